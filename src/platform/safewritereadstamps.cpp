// Stamps as a read saw them: the collector a window puts in force around its
// read, filled by the recoveries that hand locks to a reader's hold while
// those locks are held, so that what the window holds as read is the content
// it read and no save that committed after the reading let go.
#include "platform/filechanges.h"
#include "platform/safewriteinternal.h"

#include <algorithm>

namespace {

thread_local SafeReadStamps *inForce = nullptr;

} // namespace

SafeReadStampScope::SafeReadStampScope(SafeReadStamps *stamps) : outer_(std::exchange(inForce, stamps)) {}

SafeReadStampScope::~SafeReadStampScope()
{
    inForce = outer_;
}

SafeReadStamps *SafeReadStampScope::Current()
{
    return inForce;
}

void NoteReadStamps(const QStringList &paths, const SafeReadLock &hold)
{
    if (!inForce)
        return;
    TFileStamps &stamps = inForce->stamps_;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const QByteArray lock = safewrite::Native(SafeLockName(safewrite::TargetOf(path)));
        if (std::find(hold.held_.begin(), hold.held_.end(), lock) == hold.held_.end())
            continue; // read without its lock: nothing is known of it
        const QString name = HeldFileName(path);
        if (std::none_of(stamps.begin(), stamps.end(), [&](const auto &s) { return s.first == name; }))
            stamps.emplace_back(name, TFileStamp::WithContent(path));
    }
}
