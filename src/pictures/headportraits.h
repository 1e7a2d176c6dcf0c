// The head-portrait archive as the new-dialogue dialog reads it: an int32
// little-endian count n, then n int32 little-endian absolute end offsets, then
// the entries back to back (entry 0 right after the table, entry i after the
// end of entry i - 1). Each entry is three int32 values of its own, which the
// dialog skips, followed by the picture bytes. Only the count, the two offsets
// around one entry and that entry's bytes are read; the file is never written.
//
// The archive comes from outside, so nothing in it is trusted: a count the file
// cannot hold reads as an empty archive, an entry must lie inside the file with
// room for its 12 bytes, and the picture is decoded by the format its bytes
// show, under the image reader's allocation limit. A bad entry gives no picture.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>
#include <QString>

// The bytes in front of each entry's picture.
constexpr int HeadPortraitEntryHeader = 12;
// The portrait area of the new-dialogue dialog.
constexpr QSize HeadPortraitAreaSize(105, 97);
// A portrait is drawn into an area of about 100 x 100; a picture of more pixels than
// this is taken for damage rather than decoded (the reader's own limit still holds).
// The .pic editor shows its entries through the same decode.
constexpr qint64 HeadPortraitMaxPixels = qint64(1) << 22;

// The number of entries; 0 when the device holds no readable count or the count
// needs more offsets than the file has room for ((size - 4) / 4 at most).
int HeadPortraitCount(QIODevice &archive);
// The picture bytes of entry num (the 12 leading bytes skipped); empty when num is
// no entry or its offsets do not lie inside the file (start after the offset table,
// start + 12 <= end <= file size).
QByteArray HeadPortraitBytes(QIODevice &archive, int num);
// The picture in whatever format its bytes show; null when they are none.
QImage DecodeHeadPortrait(const QByteArray &bytes);

// The same on a file, opened without waiting; a missing or unreadable file
// has no entries. why (when given) gets a message naming the file when
// something stands at path that cannot be read (no regular file, say).
int HeadPortraitCount(const QString &path, QString *why = nullptr);
QImage ReadHeadPortrait(const QString &path, int num, QString *why = nullptr);

// The portrait area: white, with portrait num at its own size at the top left;
// all white when num is -1 or the entry cannot be read.
QImage HeadPortraitArea(const QString &path, int num, QSize size = HeadPortraitAreaSize,
                        QString *why = nullptr);
