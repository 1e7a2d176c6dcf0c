#include "pictures/archive.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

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

// Zero bytes the reader may add for a data file shorter than its index claims:
// a cut-off archive still opens, but a few index bytes cannot make it allocate
// without limit.
constexpr qint64 kMissingSlack = 64 * 1024;

}  // namespace

TGrpArchive ReadGrpArchiveBytes(QByteArrayView idx, QByteArrayView grp)
{
    if (idx.size() % 4 != 0)
        return failed(GrpIdxErrorText());
    const qsizetype count = idx.size() / 4;
    const qint64 grpSize = grp.size();

    // Sizes are differences of int32 offsets and wrap as the format's own
    // 32-bit arithmetic does; the data file is read on from where the previous
    // item stopped, whatever the offsets say.
    std::vector<int32_t> sizes(static_cast<size_t>(count));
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
    }
    if (missing > grpSize + kMissingSlack)
        return failed(GrpDataErrorText());

    TGrpArchive a;
    try {
        a.items.resize(size_t(count));
        pos = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const int32_t size = sizes[size_t(i)];
            if (size == 0)
                continue;
            Tgrppic &item = a.items[size_t(i)];
            item.size = size;
            item.data = QByteArray(size, Qt::Uninitialized);
            const qint64 present = std::clamp<qint64>(grpSize - pos, 0, size);
            if (present > 0)
                std::memcpy(item.data.data(), grp.data() + pos, size_t(present));
            if (present < size)
                std::memset(item.data.data() + present, 0, size_t(size - present));
            pos += size;
        }
    } catch (const std::bad_alloc &) {
        return failed(GrpDataErrorText());
    }
    return a;
}

TGrpArchive ReadGrpArchive(const QString &idxPath, const QString &grpPath)
{
    const QFileInfo idxInfo(idxPath), grpInfo(grpPath);
    if (!idxInfo.exists() || !grpInfo.exists() || idxInfo.isDir() || grpInfo.isDir())
        return failed(GrpMissingText());
    QFile idxFile(idxPath);
    if (!idxFile.open(QIODevice::ReadOnly))
        return failed(GrpIdxErrorText());
    const QByteArray idx = idxFile.readAll();
    if (idx.size() % 4 != 0)
        return failed(GrpIdxErrorText());
    QFile grpFile(grpPath);
    if (!grpFile.open(QIODevice::ReadOnly))
        return failed(GrpDataErrorText());
    QByteArray grp;
    try {
        grp = grpFile.readAll();
    } catch (const std::bad_alloc &) {
        return failed(GrpDataErrorText());
    }
    if (grpFile.error() != QFileDevice::NoError)
        return failed(GrpDataErrorText());
    return ReadGrpArchiveBytes(idx, grp);
}

bool EncodeGrpArchive(const std::vector<Tgrppic> &items, QByteArray &idx, QByteArray &grp, QString *error)
{
    qint64 total = 0;
    for (const Tgrppic &p : items)
        total += std::clamp<qint64>(p.size, 0, p.data.size());
    if (total > std::numeric_limits<int32_t>::max()) {
        if (error)
            *error = QStringLiteral("grp文件超过2GB，索引无法记录！");
        return false;
    }
    idx = QByteArray(qsizetype(items.size()) * 4, Qt::Uninitialized);
    grp = QByteArray(qsizetype(total), Qt::Uninitialized);
    qint64 t = 0;
    char *out = grp.data();
    for (size_t i = 0; i < items.size(); ++i) {
        const Tgrppic &p = items[i];
        const qint64 size = std::clamp<qint64>(p.size, 0, p.data.size());
        if (size > 0)
            std::memcpy(out + t, p.data.constData(), size_t(size));
        t += size;
        writeLe32(idx.data() + 4 * i, int32_t(t));
    }
    return true;
}

SaveResult WriteGrpArchive(const std::vector<Tgrppic> &items, const QString &idxPath, const QString &grpPath)
{
    QByteArray idx, grp;
    SaveResult r;
    if (!EncodeGrpArchive(items, idx, grp, &r.error))
        return r;
    return SafeWritePair(idxPath, idx, grpPath, grp);
}
