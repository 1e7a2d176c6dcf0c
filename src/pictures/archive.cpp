#include "pictures/archive.h"

#include "core/filefit.h"
#include "platform/fileread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>

namespace {

int32_t readLe32(const char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return int32_t(qFromLittleEndian(v));
}

void writeLe32(char *p, int32_t v)
{
    const uint32_t le = qToLittleEndian(uint32_t(v));
    std::memcpy(p, &le, 4);
}

TGrpArchive failed(const QString &message)
{
    TGrpArchive a;
    a.error = message;
    return a;
}

// Item sizes from the index. Sizes are differences of int32 offsets and wrap as
// the format's own 32-bit arithmetic does; the data file is read on from where
// the previous item stopped, whatever the offsets say. False when the items
// would need more invented zero bytes than the limit allows; `fit` is filled
// either way (its reach: the bytes the items ask for).
bool planItems(QByteArrayView idx, qint64 grpSize, std::vector<int32_t> &sizes, TIndexedDataFit &fit)
{
    const qsizetype count = idx.size() / 4;
    sizes.assign(static_cast<size_t>(count), 0);
    fit = TIndexedDataFit{};
    fit.idxSize = idx.size();
    fit.dataSize = grpSize;
    qint64 pos = 0;
    qint64 missing = 0;
    int32_t prev = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int32_t end = readLe32(idx.data() + 4 * i);
        int32_t size = int32_t(uint32_t(end) - uint32_t(prev));
        prev = end;
        if (size < 1)
            size = 0;
        sizes[size_t(i)] = size;
        const qint64 present = std::clamp<qint64>(grpSize - pos, 0, size);
        missing += size - present;
        pos += size;
        if (size > 0)
            fit.Item(i, pos);
    }
    return missing <= grpSize + GrpMissingSlack;
}

TGrpArchive withProblems(TGrpArchive a, const TIndexedDataFit &fit, const QString &idxName, const QString &grpName)
{
    if (a.ok())
        a.problems = IndexedDataProblems(idxName, grpName, fit, QStringLiteral("图片"));
    return a;
}

// Fills the items one after another from a source that hands out the data
// file's bytes in order; `read` returns how many it gave (0 at the end).
template <class Read> TGrpArchive readItems(const std::vector<int32_t> &sizes, Read &&read)
{
    TGrpArchive a;
    try {
        a.items.resize(sizes.size());
        bool atEnd = false;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const int32_t size = sizes[i];
            if (size == 0)
                continue;
            Tgrppic &item = a.items[i];
            item.size = size;
            item.data = QByteArray(size, Qt::Uninitialized);
            qint64 got = 0;
            while (!atEnd && got < size) {
                const qint64 n = read(item.data.data() + got, size - got);
                if (n < 0)
                    return failed(GrpDataErrorText());
                if (n == 0)
                    atEnd = true;
                got += n;
            }
            if (got < size)
                std::memset(item.data.data() + got, 0, size_t(size - got));
        }
    } catch (const std::bad_alloc &) {
        return failed(GrpDataErrorText());
    }
    return a;
}

} // namespace

ConfigProblem GrpIdxCutProblem(const QString &idxPath, qint64 size)
{
    return {QString(), QDir::toNativeSeparators(idxPath),
            QStringLiteral("文件长 %1 字节，不是 4 的整数倍，最后一项只有 %2 字节").arg(size).arg(size % 4)};
}

QString GrpIdxCutText(const QString &idxPath, qint64 size)
{
    return GrpIdxErrorText() + QLatin1Char('\n') + GrpIdxCutProblem(idxPath, size).text();
}

QString GrpDataShortText(const QString &grpPath, qint64 size, qint64 need)
{
    return GrpDataErrorText() + QLatin1Char('\n') +
           ConfigProblem{
               QString(), QDir::toNativeSeparators(grpPath),
               QStringLiteral("文件长 %1 字节，索引所列的图片需要 %2 字节，远超文件所有").arg(size).arg(need)}
               .text();
}

TGrpArchive ReadGrpArchiveBytes(QByteArrayView idx, QByteArrayView grp, const QString &idxName,
                                const QString &grpName)
{
    if (idx.size() % 4 != 0)
        return failed(GrpIdxCutText(idxName, idx.size()));
    std::vector<int32_t> sizes;
    TIndexedDataFit fit;
    if (!planItems(idx, grp.size(), sizes, fit))
        return failed(GrpDataShortText(grpName, grp.size(), fit.reach));
    qint64 pos = 0;
    return withProblems(readItems(sizes,
                                  [&](char *dst, qint64 n) {
                                      n = std::min<qint64>(n, grp.size() - pos);
                                      if (n > 0)
                                          std::memcpy(dst, grp.data() + pos, size_t(n));
                                      pos += std::max<qint64>(n, 0);
                                      return std::max<qint64>(n, 0);
                                  }),
                        fit, idxName, grpName);
}

TGrpArchive ReadGrpArchive(const QString &idxPath, const QString &grpPath)
{
    SafeReadLock hold; // no save of the pair starts while it is read
    if (const SaveResult settled = RecoverPair(idxPath, grpPath, hold); !settled)
        return failed(settled.error);
    const QFileInfo idxInfo(idxPath), grpInfo(grpPath);
    if (!idxInfo.exists() || !grpInfo.exists() || idxInfo.isDir() || grpInfo.isDir())
        return failed(GrpMissingText());
    QByteArray idx;
    QString why;
    if (!ReadFileToEnd(idxPath, idx, why))
        return failed(GrpIdxErrorText() + QLatin1Char('\n') + OpenFailureText(idxPath, why));
    if (idx.size() % 4 != 0)
        return failed(GrpIdxCutText(idxPath, idx.size()));
    QFile grpFile(grpPath);
    if (!OpenFileToRead(grpFile, why, QIODevice::Unbuffered))
        return failed(GrpDataErrorText() + QLatin1Char('\n') + OpenFailureText(grpPath, why));
    std::vector<int32_t> sizes;
    TIndexedDataFit fit;
    if (!planItems(idx, grpFile.size(), sizes, fit))
        return failed(GrpDataShortText(grpPath, grpFile.size(), fit.reach));
    // One pass through the data file in large reads; small items are served
    // from a reused chunk so that a 50 MB archive costs few system calls and no
    // second copy of the whole file.
    constexpr qint64 kChunk = 1 << 20;
    std::vector<char> chunk(static_cast<size_t>(kChunk));
    qint64 chunkPos = 0, chunkLen = 0;
    TGrpArchive read = readItems(sizes, [&](char *dst, qint64 n) -> qint64 {
        if (chunkPos == chunkLen) {
            if (n >= kChunk)
                return grpFile.read(dst, n);
            chunkLen = grpFile.read(chunk.data(), kChunk);
            chunkPos = 0;
            if (chunkLen <= 0) {
                const qint64 r = chunkLen;
                chunkLen = 0;
                return r;
            }
        }
        n = std::min(n, chunkLen - chunkPos);
        std::memcpy(dst, chunk.data() + chunkPos, size_t(n));
        chunkPos += n;
        return n;
    });
    return withProblems(std::move(read), fit, idxPath, grpPath);
}

namespace {

// A buffer of many megabytes is new memory for every write, and each of its 4 KiB
// pages costs a fault when first written: the cost per byte then grows with the
// size. Large pages make those faults few.
void UseLargePages(QByteArray &bytes)
{
    constexpr uintptr_t Large = uintptr_t(2) << 20;
    if (bytes.size() < qsizetype(4 * Large))
        return;
    const auto begin = reinterpret_cast<uintptr_t>(bytes.data());
    const uintptr_t first = (begin + Large - 1) & ~(Large - 1);
    const uintptr_t last = (begin + uintptr_t(bytes.size())) & ~(Large - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

namespace {

qint64 StoredSize(const Tgrppic &p)
{
    return std::clamp<qint64>(p.size, 0, p.data.size());
}

// The index of the items, and the size of their data file. False, with a
// message, when the data would not fit the int32 offsets.
bool GrpIndex(const std::vector<Tgrppic> &items, QByteArray &idx, qint64 &total, QString *error)
{
    total = 0;
    for (const Tgrppic &p : items)
        total += StoredSize(p);
    if (total > std::numeric_limits<int32_t>::max()) {
        if (error)
            *error = QStringLiteral("grp文件超过2GB，索引无法记录！");
        return false;
    }
    idx = QByteArray(qsizetype(items.size()) * 4, Qt::Uninitialized);
    qint64 t = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        t += StoredSize(items[i]);
        writeLe32(idx.data() + 4 * i, int32_t(t));
    }
    return true;
}

} // namespace

bool EncodeGrpArchive(const std::vector<Tgrppic> &items, QByteArray &idx, QByteArray &grp, QString *error)
{
    qint64 total = 0;
    if (!GrpIndex(items, idx, total, error))
        return false;
    grp = QByteArray(qsizetype(total), Qt::Uninitialized);
    UseLargePages(grp);
    char *out = grp.data();
    for (const Tgrppic &p : items) {
        const qint64 size = StoredSize(p);
        if (size > 0)
            std::memcpy(out, p.data.constData(), size_t(size));
        out += size;
    }
    return true;
}

SaveResult WriteGrpArchive(const std::vector<Tgrppic> &items, const QString &idxPath, const QString &grpPath)
{
    QByteArray idx;
    qint64 total = 0;
    SaveResult r;
    if (!GrpIndex(items, idx, total, &r.error))
        return r;
    // The data file is streamed item by item: no buffer the size of the archive.
    return SafeWritePairStreamed(idxPath, idx, grpPath, [&items](PairDataSink &sink, QString &) {
        for (const Tgrppic &p : items)
            if (!sink.put(QByteArrayView(p.data.constData(), StoredSize(p))))
                return false;
        return true;
    });
}
