// Picture archives: an index file of little-endian int32 END offsets (entry i
// is the sum of the sizes of items 0..i; no header, no count) beside a data
// file that holds the items back to back. Each item is an RLE8 picture or a
// whole PNG file. The reader refuses what it cannot trust with the viewer's
// messages; the writer builds both files and commits them as one pair.
#pragma once

#include "core/problems.h"
#include "platform/safewrite.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

// One archive item in memory: `size` bytes of `data` are in use.
struct Tgrppic {
    int32_t size = 0;
    QByteArray data;
};

// The messages of the reader, as the viewer shows them.
inline QString GrpMissingText()
{
    return QStringLiteral("idx或grp文件不存在！");
}
inline QString GrpIdxErrorText()
{
    return QStringLiteral("idx文件错误！");
}
inline QString GrpDataErrorText()
{
    return QStringLiteral("grp文件错误！");
}
// The refusals of an index whose length is no whole number of entries and of a
// data file far shorter than its index claims, under the messages above: the
// file by its whole path, its length and what is wrong.
QString GrpIdxCutText(const QString &idxPath, qint64 size);
// What is wrong with such an index, for a reader that goes on with its whole entries.
ConfigProblem GrpIdxCutProblem(const QString &idxPath, qint64 size);
QString GrpDataShortText(const QString &grpPath, qint64 size, qint64 need);
// The heading of what reading found in a pair that does not fit its index.
inline QString GrpReadProblemsText()
{
    return QStringLiteral("读取贴图文件时发现以下问题：");
}

// Zero bytes beyond the data file's own that a reader may add for a data file
// shorter than its index claims: a cut-off archive still opens, but a few index
// bytes cannot make it allocate without limit.
constexpr qint64 GrpMissingSlack = 64 * 1024;

struct TGrpArchive {
    std::vector<Tgrppic> items; // empty after a failure
    QString error;              // empty when read
    // When read: a data file shorter than its index (the pictures short of bytes
    // read as zero) or with bytes past its last picture (not read, not saved).
    ConfigProblems problems;
    bool ok() const { return error.isEmpty(); }
};

// Reads both files whole. Items are cut from the data file one after another
// from its start (an index whose offsets go down still reads on sequentially);
// a size below 1 gives an empty item; bytes the data file lacks read as zero.
// An index that would make the reader invent more zero bytes than the data file
// holds (plus 64 KiB) is refused as a damaged data file before anything is
// allocated.
TGrpArchive ReadGrpArchive(const QString &idxPath, const QString &grpPath);
TGrpArchive ReadGrpArchiveBytes(QByteArrayView idx, QByteArrayView grp, const QString &idxName = QStringLiteral("idx"),
                                const QString &grpName = QStringLiteral("grp"));

// The two files' bytes for the items (each item's size clamped to 0 .. its bytes).
// False, with a message, when the data would not fit the int32 offsets.
bool EncodeGrpArchive(const std::vector<Tgrppic> &items, QByteArray &idx, QByteArray &grp,
                      QString *error = nullptr);
// Writes both files through the pair writer: either both are replaced whole or
// neither changes. The data file is streamed from the items, never built whole
// in memory. The result says whether it wrote.
SaveResult WriteGrpArchive(const std::vector<Tgrppic> &items, const QString &idxPath, const QString &grpPath);

// An item's bytes as a picture record (size = bytes).
inline Tgrppic MakeGrppic(QByteArray bytes)
{
    Tgrppic p;
    p.size = int32_t(bytes.size());
    p.data = std::move(bytes);
    return p;
}
