/*
 * Turns byte counts into ConfigProblem entries and joins such entries into one message.
 * IndexedDataProblems takes a TIndexedDataFit the caller has already filled; dataSize must be set
 * before the first Item call, because Item compares each end with it. Nothing here opens a file:
 * the sizes are taken as given.
 */
#include "core/filefit.h"

#include <QDir>

ConfigProblem ShortFileProblem(const QString &path, qint64 have, qint64 need, const QString &what)
{
    // The empty section makes text() print the path without brackets. With have 90 and need 100,
    // the reason gives 10 missing bytes.
    return {QString(), QDir::toNativeSeparators(path),
            QStringLiteral("文件长 %1 字节，少于应有的 %2 字节，%3缺少的 %4 字节按 0 读取")
                .arg(have)
                .arg(need)
                .arg(what.isEmpty() ? QString() : what + QLatin1Char(' '))
                .arg(need - have)};
}

ConfigProblem LongFileProblem(const QString &path, qint64 have, qint64 used, TExtraBytes fate,
                              const QString &what)
{
    const QString rest = fate == TExtraBytes::Kept ? QStringLiteral("保存时原样保留")
                                                   : QStringLiteral("未读取，保存时不写回");
    return {QString(), QDir::toNativeSeparators(path),
            QStringLiteral("文件长 %1 字节，多于应有的 %2 字节，多出的 %3 字节%4%5")
                .arg(have)
                .arg(used)
                .arg(have - used)
                .arg(what.isEmpty() ? QString() : what + QStringLiteral("，"))
                .arg(rest)};
}

QString NumberedItems(const QString &word, qint64 first, qint64 last)
{
    if (first == last)
        return QStringLiteral("%1 %2").arg(word).arg(first);
    return QStringLiteral("%1 %2 至 %3").arg(word).arg(first).arg(last);
}

ConfigProblems IndexedDataProblems(const QString &idxPath, const QString &dataPath, const TIndexedDataFit &fit,
                                   const QString &word)
{
    ConfigProblems problems;
    // Integer division drops the partial entry: an idxSize of 10 counts 8 bytes as used and 2 as
    // extra.
    if (fit.idxSize % 4 != 0)
        problems.push_back(LongFileProblem(idxPath, fit.idxSize, fit.idxSize / 4 * 4, TExtraBytes::Dropped,
                                           QStringLiteral("不足一项")));
    // An item noted as short has pushed reach past dataSize, so the data file is reported as short
    // or long, not both.
    if (fit.firstShort >= 0)
        problems.push_back(ShortFileProblem(dataPath, fit.dataSize, fit.reach,
                                            NumberedItems(word, fit.firstShort, fit.lastShort)));
    else if (fit.dataSize > fit.reach)
        problems.push_back(LongFileProblem(dataPath, fit.dataSize, fit.reach, TExtraBytes::Dropped,
                                           QStringLiteral("在最后一个%1之后").arg(word)));
    return problems;
}

QString FileProblemsText(const QString &heading, const ConfigProblems &problems)
{
    // Without this, a clean read would still return the heading alone.
    if (problems.empty())
        return QString();
    QStringList lines{heading};
    lines += ProblemTexts(problems);
    return lines.join(QLatin1Char('\n'));
}
