/*
 * Converts between the index and data file pair and the list of events, in both directions.
 * Reading settles an interrupted save, loads both files under one lock and hands the bytes to
 * ParseEventPair, which works in memory only. Writing runs the other way: EventPairBytes builds
 * both files in memory, then earlier saves are settled and the pair is written together.
 */
#include "events/eventfile.h"

#include "core/filefit.h"
#include "events/eventset.h"
#include "head/globals.h"
#include "platform/fileread.h"
#include "platform/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <limits>

bool ParseEventPair(const QByteArray &idx, const QByteArray &grp, std::vector<TEventData> &events,
                    QString &error, ConfigProblems *problems, const QString &idxName, const QString &grpName)
{
    const qsizetype count = idx.size() / 4; // trailing bytes beyond the last whole entry are ignored
    const uchar *ends = reinterpret_cast<const uchar *>(idx.constData());
    // All lengths first: a negative one is damage, and the last end offset bounds
    // what the list will hold.
    int32_t previous = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int32_t end = qFromLittleEndian<int32_t>(ends + 4 * i);
        // Equal offsets are allowed and mean an empty event: ends 10, 10, 24 give lengths 10, 0
        // and 14. As the offsets never fall, the last is the largest.
        if (end < previous) {
            error = EventFileReadFailedText();
            return false;
        }
        previous = end;
    }
    // With 1000 data bytes a last offset of 66536 still passes and 66537 is refused. The 64-bit
    // subtraction cannot overflow.
    if (qint64(previous) - qint64(grp.size()) > MaxMissingEventBytes) {
        error = EventFileReadFailedText();
        return false;
    }
    // Filled apart from events, which is replaced only when everything has been read.
    std::vector<TEventData> list(static_cast<size_t>(count));
    TIndexedDataFit fit;
    fit.idxSize = idx.size();
    fit.dataSize = grp.size();
    int32_t begin = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int32_t end = qFromLittleEndian<int32_t>(ends + 4 * i);
        if (end > begin)
            fit.Item(i, end);
        TEventData &e = list[size_t(i)];
        e.datalen = end - begin;
        e.data = QByteArray(e.datalen, '\0');
        // Bytes the data file does not have stay zero.
        const qint64 present = std::clamp<qint64>(qint64(grp.size()) - begin, 0, e.datalen);
        // With 20 data bytes, an event from 16 to 28 gets 4 bytes and keeps 8 zeros. An event
        // starting beyond the data has present 0, and the test keeps the source pointer from being
        // formed out of range.
        if (present > 0)
            std::copy_n(grp.constData() + begin, present, e.data.data());
        begin = end;
    }
    events = std::move(list);
    if (problems)
        *problems = IndexedDataProblems(idxName, grpName, fit, QStringLiteral("事件"));
    return true;
}

bool readkdef(const QString &idxPath, const QString &grpPath, std::vector<TEventData> &events, QString &error,
              ConfigProblems *problems)
{
    // When the pair is the game folder's event pair, an interrupted save of it
    // with the dialogue pair ("保存文件") is settled first; no save of the
    // pair starts while it is read.
    SafeReadLock hold;
    // The lock passed to both recoveries lives until the function returns, so it also covers the
    // reads below. The pair's own recovery runs only when that of the event set succeeded.
    SaveResult settled = RecoverEventSetOf(idxPath, grpPath, hold);
    if (settled)
        settled = RecoverPair(idxPath, grpPath, hold);
    if (!settled) {
        error = settled.error;
        return false;
    }
    if (!QFileInfo::exists(idxPath) || !QFileInfo::exists(grpPath)) {
        error = EventFileMissingText();
        return false;
    }
    QFile idxFile(idxPath), grpFile(grpPath);
    if (QString why; !OpenFileToRead(idxFile, why) || !OpenFileToRead(grpFile, why)) {
        // The data file is opened only after the index file was, so an open index file means that
        // the data file failed.
        error = EventFileReadFailedText() + QLatin1Char('\n') + OpenFailureText(idxFile.isOpen() ? grpPath : idxPath, why);
        return false;
    }
    const QByteArray idx = idxFile.readAll();
    const QByteArray grp = grpFile.readAll();
    // readAll returns what it got before an error. Without this test a broken read could pass as a
    // short data file and fill events with zeros.
    if (idxFile.error() != QFileDevice::NoError || grpFile.error() != QFileDevice::NoError) {
        error = EventFileReadFailedText();
        return false;
    }
    return ParseEventPair(idx, grp, events, error, problems, idxPath, grpPath);
}

bool readkdef(std::vector<TEventData> &events, QString &error)
{
    // No problem list is passed, so misfits between index and data that do not stop the reading go
    // unreported here.
    return readkdef(GameFile(KdefIdxFile), GameFile(KdefGrpFile), events, error);
}

bool EventPairBytes(const std::vector<TEventData> &events, QByteArray &idx, QByteArray &grp)
{
    qint64 total = 0;
    // A negative length counts as 0 here and in the loop below; both must agree, or the copy would
    // run past the buffer sized from this total.
    for (const TEventData &e : events)
        total += std::max<int32_t>(0, e.datalen);
    if (total > std::numeric_limits<int32_t>::max())
        return false;
    idx = QByteArray(qsizetype(events.size()) * 4, Qt::Uninitialized);
    grp = QByteArray(qsizetype(total), '\0');
    uchar *out = reinterpret_cast<uchar *>(idx.data());
    int32_t end = 0;
    for (const TEventData &e : events) {
        const int32_t len = std::max<int32_t>(0, e.datalen);
        // datalen is what the index says; bytes the buffer lacks are written as zeros.
        const qsizetype present = std::min<qsizetype>(len, e.data.size());
        if (present > 0)
            std::copy_n(e.data.constData(), present, grp.data() + end);
        // Advances by the stated length, not by the bytes copied: a length of 6 with 4 bytes
        // present writes 4 bytes and 2 zeros and moves the end by 6.
        end += len;
        qToLittleEndian<int32_t>(end, out);
        out += 4;
    }
    return true;
}

SaveResult WriteEventFile(const QString &idxPath, const QString &grpPath,
                          const std::vector<TEventData> &events)
{
    QByteArray idx, grp;
    // Encoding comes before the lock and the recovery, so a list that is too large returns with no
    // file touched.
    if (!EventPairBytes(events, idx, grp))
        return SaveResult{false, QStringLiteral("事件数据超过 2GB，无法写入")};
    SafeReadLock hold;
    if (const SaveResult settled = RecoverEventSetOf(idxPath, grpPath, hold); !settled)
        return settled;
    return SafeWritePair(idxPath, idx, grpPath, grp);
}

SaveResult WriteEventFile(const std::vector<TEventData> &events)
{
    return WriteEventFile(GameFile(KdefIdxFile), GameFile(KdefGrpFile), events);
}
