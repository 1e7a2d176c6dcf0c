/*
 * Turns the messages between instances into bytes and back, with no state kept between calls. On
 * the way out an encoder builds a payload and EncodeCopyDataFrame puts the 8-byte header before
 * it. On the way in ParseCopyDataFrame cuts one frame off the received bytes, PayloadKind chooses
 * by the first bytes, and the parser for that kind checks the lengths.
 */
#include "platform/instancemessages.h"

#include "platform/paths.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Holds no terminating zero, so each use passes the length 4 itself.
constexpr char imzSignature[4] = {'\x49', '\x4D', '\x5A', '\xFF'};

// The caller must have checked that four bytes are there from at; nothing is checked here.
int32_t ReadInt32(QByteArrayView bytes, qsizetype at)
{
    return qFromLittleEndian<int32_t>(bytes.data() + at);
}

void AppendInt32(QByteArray &out, int32_t value)
{
    char b[4];
    qToLittleEndian<int32_t>(value, b);
    out.append(b, 4);
}

void AppendInt16(QByteArray &out, int16_t value)
{
    char b[2];
    qToLittleEndian<int16_t>(value, b);
    out.append(b, 2);
}

} // namespace

QByteArray EncodeCopyDataFrame(uint32_t dwData, QByteArrayView data)
{
    QByteArray frame(8 + data.size(), Qt::Uninitialized);
    qToLittleEndian<uint32_t>(dwData, frame.data());
    qToLittleEndian<uint32_t>(uint32_t(data.size()), frame.data() + 4);
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (!data.isEmpty())
        memcpy(frame.data() + 8, data.data(), size_t(data.size()));
    return frame;
}

TFrameStatus ParseCopyDataFrame(QByteArrayView bytes, TCopyData &out, qsizetype &consumed)
{
    consumed = 0;
    if (bytes.size() < 8)
        return TFrameStatus::Incomplete;
    const uint32_t dwData = qFromLittleEndian<uint32_t>(bytes.data());
    const uint32_t cbData = qFromLittleEndian<uint32_t>(bytes.data() + 4);
    // Tested before the wait for more bytes, so an oversized length is refused from the header
    // alone.
    if (cbData > MaxCopyDataBytes)
        return TFrameStatus::Malformed;
    // With cbData 5 and 11 bytes received, 3 of 5 have come: Incomplete, and consumed stays 0. At
    // 13 bytes the frame is complete and consumed is 13; bytes after that are left for the caller.
    if (bytes.size() - 8 < qsizetype(cbData))
        return TFrameStatus::Incomplete;
    out.dwData = dwData;
    out.data = bytes.sliced(8, cbData).toByteArray();
    consumed = 8 + qsizetype(cbData);
    return TFrameStatus::Complete;
}

// Looks at the leading bytes only; whatever matches neither mark, an empty payload included,
// counts as a path and is left to ParseFilePath to refuse.
TPayloadKind PayloadKind(QByteArrayView payload)
{
    if (!payload.isEmpty() && payload[0] == 1)
        return TPayloadKind::ArchivePicture;
    if (payload.size() >= 4 && memcmp(payload.data(), imzSignature, 4) == 0)
        return TPayloadKind::ImzPicture;
    return TPayloadKind::FilePath;
}

bool ParseArchivePicture(QByteArrayView payload, QByteArray &picture)
{
    if (payload.size() < 5 || payload[0] != 1)
        return false;
    const int32_t n = ReadInt32(payload, 1);
    // The mark and the length take 5 bytes, so n = 3 needs a payload of exactly 8.
    if (n < 0 || payload.size() - 5 != qsizetype(n))
        return false;
    picture = payload.sliced(5).toByteArray();
    return true;
}

bool ParseImzPicture(QByteArrayView payload, TImzPictureMessage &picture)
{
    if (payload.size() < 16 || memcmp(payload.data(), imzSignature, 4) != 0)
        return false;
    // Filled locally and moved out at the end, so a refusal halfway leaves the caller's picture as
    // it was.
    TImzPictureMessage p;
    p.len = ReadInt32(payload, 4);
    p.x = qFromLittleEndian<int16_t>(payload.data() + 8);
    p.y = qFromLittleEndian<int16_t>(payload.data() + 10);
    // A negative count becomes 0, which then passes only if the payload ends right after the
    // 16-byte header.
    p.frame = std::max<int32_t>(ReadInt32(payload, 12), 0);
    // Each frame record takes at least its 4-byte length: a count that cannot
    // fit is refused before anything is sized by it.
    if (qsizetype(p.frame) > (payload.size() - 16) / 4)
        return false;
    p.framelen.reserve(size_t(p.frame));
    p.framedata.reserve(size_t(p.frame));
    qsizetype at = 16;
    // at stands on the next unread byte. Two frames of 3 and 0 bytes move it from 16 to 23 and
    // then 27, so that payload must be 27 bytes long.
    for (int32_t i = 0; i < p.frame; ++i) {
        if (payload.size() - at < 4)
            return false;
        const int32_t len = std::max<int32_t>(ReadInt32(payload, at), 0);
        at += 4;
        if (payload.size() - at < qsizetype(len))
            return false;
        p.framelen.push_back(len);
        p.framedata.push_back(payload.sliced(at, len).toByteArray());
        at += len;
    }
    if (at != payload.size())
        return false;
    picture = std::move(p);
    return true;
}

bool ParseFilePath(QByteArrayView payload, QString &path)
{
    const qsizetype end = payload.indexOf('\0');
    if (end < 0)
        return false;
    QString name;
    if (!FileNameFromBytes(payload.first(end).toByteArray(), name))
        return false;
    path = std::move(name);
    return true;
}

QByteArray EncodeArchivePicture(QByteArrayView picture)
{
    QByteArray out;
    out.reserve(5 + picture.size());
    out.append('\x01');
    AppendInt32(out, int32_t(picture.size()));
    out.append(picture.data(), picture.size());
    return out;
}

QByteArray EncodeImzPicture(const TImzPictureMessage &picture)
{
    QByteArray out(imzSignature, 4);
    AppendInt32(out, picture.len);
    AppendInt16(out, picture.x);
    AppendInt16(out, picture.y);
    const int32_t frames = std::max<int32_t>(picture.frame, 0);
    AppendInt32(out, frames);
    for (int32_t i = 0; i < frames; ++i) {
        // The length written comes from the data itself, not from framelen; a frame without an
        // entry in framedata goes out as length 0, so the count in the header still holds.
        const QByteArray data =
            size_t(i) < picture.framedata.size() ? picture.framedata[size_t(i)] : QByteArray();
        AppendInt32(out, int32_t(data.size()));
        out.append(data);
    }
    return out;
}

QByteArray EncodeFilePath(const QString &path)
{
    QByteArray out = QFile::encodeName(path);
    // Appended explicitly because the terminator QByteArray keeps for itself is not part of its
    // size.
    out.append('\0');
    return out;
}
