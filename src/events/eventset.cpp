#include "events/eventset.h"

#include "core/scriptset.h"
#include "events/eventfile.h"
#include "events/talkfile.h"
#include "head/globals.h"
#include "platform/paths.h"
#include "platform/safewritefiles.h"

#include <QFileInfo>

namespace {

// One file whatever way it is named.
QString SameFileKey(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

bool SamePair(const QString &idx, const QString &grp, const QString &setIdx, const QString &setGrp)
{
    return !setIdx.isEmpty() && !setGrp.isEmpty() && SameFileKey(idx) == SameFileKey(setIdx) &&
           SameFileKey(grp) == SameFileKey(setGrp);
}

bool Complete(const TEventSetFiles &f)
{
    return !f.kdefIdx.isEmpty() && !f.kdefGrp.isEmpty() && !f.talkIdx.isEmpty() && !f.talkGrp.isEmpty();
}

SaveResult Recover(const TEventSetFiles &files, SafeReadLock *hold)
{
    if (!Complete(files))
        return SaveResult{true, QString()};
    SafeReadLock local;
    SafeReadLock &held = hold ? *hold : local;
    // What a killed commit of a play script's files left first: its set may
    // hold these files. Then the set: a pair's recovery would take the set's
    // temporaries for leftovers of its own. Then what saves of one pair alone left.
    if (SaveResult r = SettleLeadInSet(); !r)
        return r;
    if (SaveResult r = RecoverFiles(EventSetPaths(files), held); !r)
        return r;
    if (SaveResult r = RecoverPair(files.kdefIdx, files.kdefGrp, held); !r)
        return r;
    return RecoverPair(files.talkIdx, files.talkGrp, held);
}

} // namespace

TEventSetFiles GameEventSetFiles()
{
    auto named = [](const QString &name) { return name.isEmpty() ? QString() : GameFile(name); };
    return {named(KdefIdxFile), named(KdefGrpFile), named(TalkIdxFile), named(TalkGrpFile)};
}

std::vector<QString> EventSetPaths(const TEventSetFiles &files)
{
    return {files.kdefIdx, files.kdefGrp, files.talkIdx, files.talkGrp};
}

SaveResult RecoverEventSet(const TEventSetFiles &files)
{
    return Recover(files, nullptr);
}

SaveResult RecoverEventSet(const TEventSetFiles &files, SafeReadLock &hold)
{
    return Recover(files, &hold);
}

SaveResult RecoverEventSetOf(const QString &idx, const QString &grp, SafeReadLock &hold)
{
    const TEventSetFiles set = GameEventSetFiles();
    if (SamePair(idx, grp, set.kdefIdx, set.kdefGrp) || SamePair(idx, grp, set.talkIdx, set.talkGrp))
        return Recover(set, &hold);
    return SaveResult{true, QString()};
}

SaveResult RecoverEventSetOf(const QString &idx, const QString &grp)
{
    SafeReadLock hold;
    return RecoverEventSetOf(idx, grp, hold);
}

SaveResult WriteEventSet(const TEventSetFiles &files, const std::vector<TEventData> &events,
                         const std::vector<TTalkStr> &talks, QList<int> *unkept)
{
    if (!Complete(files))
        return SaveResult{false, QStringLiteral("配置中没有事件文件或对话文件的名字，无法保存。")};
    QByteArray kdefIdx, kdefGrp, talkIdx, talkGrp;
    if (!EventPairBytes(events, kdefIdx, kdefGrp))
        return SaveResult{false, QStringLiteral("事件数据超过 2GB，无法写入")};
    TalkPairBytes(talks, TalkInvert == 0, talkIdx, talkGrp, unkept);
    // The set's locks from the settling of earlier saves to the end of this one.
    SafeReadLock hold;
    if (SaveResult r = Recover(files, &hold); !r)
        return r;
    return SafeWriteFiles({{files.kdefIdx, kdefIdx},
                           {files.kdefGrp, kdefGrp},
                           {files.talkIdx, talkIdx},
                           {files.talkGrp, talkGrp}});
}
