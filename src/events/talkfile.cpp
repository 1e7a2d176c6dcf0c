/*
 * Turns index/data file pairs into lists of encoded texts and back. Reading settles an interrupted
 * save, loads both files whole and lets ParseTalkPair cut the data at the end offsets of the
 * index; writing runs the other way, TalkPairBytes building both files in memory before the safe
 * pair writer gets them. Dialogues and names share this path and differ in file names, wording and
 * what a missing pair means. TalkInvert decides in both directions whether bytes are inverted, so
 * it must hold the same value when a pair is read and when it is saved.
 */
#include "events/talkfile.h"

#include "core/filefit.h"
#include "events/eventset.h"
#include "head/codecs.h"
#include "head/globals.h"
#include "platform/fileread.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

std::vector<TTalkStr> TalkList;
std::vector<TTalkStr> NameList;
std::vector<TTalkStr> SavedNameList;

// Length and bytes are both compared, because len can differ from the number of bytes held and
// decides how much TalkPairBytes writes.
bool SameTalkTexts(const std::vector<TTalkStr> &a, const std::vector<TTalkStr> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].len != b[i].len || a[i].str != b[i].str)
            return false;
    return true;
}

namespace {

// The most bytes an index may claim beyond its data file before the pair counts as
// damaged: the reader never holds more than the data file's bytes and this much.
constexpr qint64 MaxMissingTalkBytes = 64 * 1024;

} // namespace

void InvertTalkBytes(QByteArray &bytes)
{
    for (char &b : bytes)
        b = InvertTalkByte(b);
}

bool ParseTalkPair(const QByteArray &idx, const QByteArray &grp, bool invert, std::vector<TTalkStr> &list,
                   ConfigProblems *problems, const QString &idxName, const QString &grpName,
                   const QString &word)
{
    // Each index entry is a four-byte end offset; leftover bytes make no entry, so an index of 10
    // bytes gives 2.
    const qsizetype count = idx.size() / 4;
    const uchar *ends = reinterpret_cast<const uchar *>(idx.constData());
    // Everything the index asks for, checked before anything is allocated.
    qint64 claimed = 0;
    int32_t begin = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int32_t end = qFromLittleEndian<int32_t>(ends + 4 * i);
        // An entry runs from the previous end to its own. Ends 10, 4, 20 give lengths 10, 0 and
        // 16, so 26 bytes are claimed although the last offset is 20. The subtraction is done in
        // 64 bits because two int32 offsets can lie further apart than an int32 holds.
        claimed += std::max<qint64>(0, qint64(end) - begin);
        begin = end;
    }
    if (claimed - grp.size() > MaxMissingTalkBytes)
        return false;
    std::vector<TTalkStr> out(static_cast<size_t>(count));
    TIndexedDataFit fit;
    fit.idxSize = idx.size();
    fit.dataSize = grp.size();
    begin = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const int32_t end = qFromLittleEndian<int32_t>(ends + 4 * i);
        TTalkStr &e = out[size_t(i)];
        const qint64 len = std::max<qint64>(0, qint64(end) - begin);
        // Empty entries are left out of the fit, since they ask for no data whatever their offset
        // says.
        if (len > 0)
            fit.Item(i, end);
        e.len = int32_t(len);
        e.str = QByteArray(qsizetype(len), '\0');
        // Only the bytes that lie inside the data file are copied; the rest stay zero.
        const qint64 from = std::max<qint64>(begin, 0);
        // With 8 data bytes, an entry from 6 to 12 copies bytes 6 and 7 and keeps four zeros
        // behind them. After a negative offset the zeros come first: from -4 to 3, bytes 0 to 2
        // land at position 4 of the entry.
        const qint64 to = std::min<qint64>(qint64(begin) + len, grp.size());
        if (to > from)
            std::copy(grp.constData() + from, grp.constData() + to, e.str.data() + (from - begin));
        // The zeros that stand for lacking bytes survive this, because 0x00 inverts to itself.
        if (invert)
            InvertTalkBytes(e.str);
        begin = end;
    }
    // The caller's list is replaced only here, after the size check, so a refused pair leaves it
    // untouched.
    list = std::move(out);
    if (problems)
        *problems = IndexedDataProblems(idxName, grpName, fit, word);
    return true;
}

TalkReadStatus ReadTalkPair(const QString &idxPath, const QString &grpPath, std::vector<TTalkStr> &list,
                            QString *why, ConfigProblems *problems, const QString &word)
{
    // The game folder's dialogue pair is saved with the event pair as one set:
    // an interrupted save of it is settled first. No save of the pair starts
    // while it is read.
    SafeReadLock hold;
    QString reason;
    const auto failed = [&](const QString &said) {
        if (why)
            *why = said;
        return TalkReadStatus::Failed;
    };
    // The event set is settled before the pair on its own, and both under the same lock that stays
    // held through the reading below. If the first step fails, the second is not tried.
    SaveResult settled = RecoverEventSetOf(idxPath, grpPath, hold);
    if (settled)
        settled = RecoverPair(idxPath, grpPath, hold);
    if (!settled)
        return failed(settled.error);
    // Asked only after recovery, so the answer concerns the settled pair. One absent file is
    // enough for Missing.
    if (!QFileInfo::exists(idxPath) || !QFileInfo::exists(grpPath))
        return TalkReadStatus::Missing;
    QFile idxFile(idxPath), grpFile(grpPath);
    // The index is opened first and a failure stops there, so an open idxFile in the message
    // choice means that the data file was the one that failed.
    if (!OpenFileToRead(idxFile, reason) || !OpenFileToRead(grpFile, reason))
        return failed(OpenFailureText(idxFile.isOpen() ? grpPath : idxPath, reason));
    const QByteArray idx = idxFile.readAll();
    const QByteArray grp = grpFile.readAll();
    // readAll reports no failure itself and may return fewer bytes, which would otherwise be
    // parsed as a shorter pair.
    for (const QFile *file : {&idxFile, &grpFile})
        if (file->error() != QFileDevice::NoError)
            return failed(OpenFailureText(file->fileName(), file->errorString()));
    if (!ParseTalkPair(idx, grp, TalkInvert == 0, list, problems, idxPath, grpPath, word))
        return failed(ConfigProblem{QString(), QDir::toNativeSeparators(idxPath),
                                    QStringLiteral("文件长 %1 字节，所列的%2需要的字节远超 %3 的 %4 字节")
                                        .arg(idx.size())
                                        .arg(word)
                                        .arg(QDir::toNativeSeparators(grpPath))
                                        .arg(grp.size())}
                          .text());
    return TalkReadStatus::Ok;
}

bool readtalk(std::vector<TTalkStr> &list, QString &error, ConfigProblems *problems)
{
    QString why;
    // On Missing and Failed the list keeps its former content, unlike in readname, which empties
    // it.
    switch (ReadTalkPair(GameFile(TalkIdxFile), GameFile(TalkGrpFile), list, &why, problems)) {
    case TalkReadStatus::Ok:
        return true;
    case TalkReadStatus::Missing:
        error = TalkFileMissingText();
        return false;
    case TalkReadStatus::Failed:
        break;
    }
    error = why.isEmpty() ? TalkReadFailedText() : TalkReadFailedText() + QLatin1Char('\n') + why;
    return false;
}

bool readname(std::vector<TTalkStr> &list, QString &error, ConfigProblems *problems)
{
    QString why;
    switch (ReadTalkPair(GameFile(NameIdxFile), GameFile(NameGrpFile), list, &why, problems,
                         QStringLiteral("名字"))) {
    case TalkReadStatus::Ok:
        return true;
    case TalkReadStatus::Missing:
        // No names here: none of another game's may stay to be saved into this folder.
        list.clear();
        return true;
    case TalkReadStatus::Failed:
        break;
    }
    // Nor when this folder's names cannot be read.
    list.clear();
    error = why.isEmpty() ? NameReadFailedText() : NameReadFailedText() + QLatin1Char('\n') + why;
    return false;
}

void TalkPairBytes(const std::vector<TTalkStr> &list, bool invert, QByteArray &idx, QByteArray &grp,
                   QList<int> *unkept)
{
    idx = QByteArray(qsizetype(list.size()) * 4, Qt::Uninitialized);
    grp.clear();
    uchar *out = reinterpret_cast<uchar *>(idx.data());
    int32_t running = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const TTalkStr &e = list[i];
        // A negative len is written as an empty entry; bytes held beyond len are cut off by the
        // next line.
        const qsizetype n = std::max<int32_t>(0, e.len);
        QByteArray bytes = e.str.left(n);
        bytes.append(QByteArray(n - bytes.size(), '\0')); // a len beyond the bytes held pads with zeros
        if (invert) {
            // Has to be looked for before inverting: afterwards 0xFF and 0x00 are both 0x00 and
            // cannot be told apart.
            if (unkept && bytes.contains('\xFF'))
                unkept->append(int(i));
            InvertTalkBytes(bytes);
        }
        grp.append(bytes);
        // The index stores running ends, not lengths: entries of 3, 0 and 5 bytes give 3, 3 and 8.
        running += int32_t(n);
        qToLittleEndian<int32_t>(running, out);
        out += 4;
    }
}

SaveResult WriteTalkPair(const QString &idxPath, const QString &grpPath, const std::vector<TTalkStr> &list,
                         QList<int> *unkept)
{
    QByteArray idx, grp;
    TalkPairBytes(list, TalkInvert == 0, idx, grp, unkept);
    SafeReadLock hold;
    // An interrupted save of the event set is settled before new bytes are written; if that fails,
    // its result is returned and the pair is not written.
    if (const SaveResult settled = RecoverEventSetOf(idxPath, grpPath, hold); !settled)
        return settled;
    return SafeWritePair(idxPath, idx, grpPath, grp);
}

SaveResult savetalk(const std::vector<TTalkStr> &list, QList<int> *unkept)
{
    return WriteTalkPair(GameFile(TalkIdxFile), GameFile(TalkGrpFile), list, unkept);
}

SaveResult savename(const std::vector<TTalkStr> &list, QList<int> *unkept)
{
    return WriteTalkPair(GameFile(NameIdxFile), GameFile(NameGrpFile), list, unkept);
}

QString UnkeptTalkWarning(const QList<int> &unkept)
{
    if (unkept.isEmpty())
        return QString();
    QStringList numbers;
    // These are zero-based list positions, the same numbers that TalkComboItems shows.
    for (int i : unkept)
        numbers.append(QString::number(i));
    return QStringLiteral("以下编号的文字含有字节FF，按反码规则存为00，读回后会有改变：") +
           numbers.join(QStringLiteral("，"));
}

QStringList TalkComboItems(const std::vector<TTalkStr> &list)
{
    QStringList items;
    items.reserve(qsizetype(list.size()));
    // Item i stands for entry i, empty texts included, so a row of the list box can be used
    // directly as a list index.
    for (size_t i = 0; i < list.size(); ++i)
        items.append(QString::number(i) + QLatin1Char(':') + DecodeTalkText(list[i]));
    return items;
}
