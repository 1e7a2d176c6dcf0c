// Saves over files as they were read: the expectation a window puts in force
// around its save, compared by every save of the safe writer once it holds the
// locks of its files, so that another program's save that ran meanwhile
// (even one that held the lock while this save waited for it) is never
// overwritten unasked.
#include "platform/filechanges.h"
#include "platform/safewriteinternal.h"

#include <QDir>

#include <map>
#include <utility>

namespace {

thread_local SafeExpectedFiles *inForce = nullptr;
// What the save under way leaves at each target, by target (NoteLeaving).
thread_local std::map<QString, TFileStamp> leaving;

QString ChangedText(const QStringList &files)
{
    QStringList shown;
    for (const QString &file : files)
        shown << QDir::toNativeSeparators(file);
    return QStringLiteral("文件\n%1\n在读取后已被其他程序修改，未保存").arg(shown.join(QLatin1Char('\n')));
}

} // namespace

struct SafeExpectAccess {
    static std::map<QString, SafeExpectedFiles::TEntry> &entries(SafeExpectedFiles &e) { return e.byTarget_; }
    static std::vector<SafeExpectedFiles::TFound> &found(SafeExpectedFiles &e) { return e.found_; }
};

void SafeExpectedFiles::Expect(const QString &path, const TFileStamp &stamp)
{
    if (!path.isEmpty())
        byTarget_[safewrite::TargetOf(path)] = TEntry{path, stamp};
}

TFileStamps SafeExpectedFiles::Stamps() const
{
    TFileStamps stamps;
    stamps.reserve(byTarget_.size());
    for (const auto &[target, entry] : byTarget_)
        stamps.emplace_back(HeldFileName(entry.path), entry.stamp);
    return stamps;
}

void SafeExpectedFiles::AcceptFound()
{
    for (const TFound &f : found_)
        Expect(f.path, f.stamp);
    found_.clear();
}

SafeExpectedScope::SafeExpectedScope(SafeExpectedFiles *files) : outer_(std::exchange(inForce, files)) {}

SafeExpectedScope::~SafeExpectedScope()
{
    inForce = outer_;
}

SafeExpectedFiles *SafeExpectedScope::Current()
{
    return inForce;
}

namespace safewrite {

SaveResult CheckExpected(const QStringList &targets)
{
    if (!inForce)
        return Succeeded();
    auto &found = SafeExpectAccess::found(*inForce);
    if (found.empty()) {
        const auto &entries = SafeExpectAccess::entries(*inForce);
        for (const QString &target : targets) {
            const auto it = entries.find(target);
            if (it == entries.end())
                continue;
            // A new stamp over the bytes the window read (a touch, the same
            // bytes renamed over the file) is no change.
            TFileStamp now;
            if (!StillAsStamped(target, it->second.stamp, now))
                found.push_back({it->second.path, now.hasDigest ? now : TFileStamp::WithContent(target)});
        }
    }
    if (found.empty())
        return Succeeded();
    SaveResult refused(false, QString());
    for (const SafeExpectedFiles::TFound &f : found)
        refused.changed << f.path;
    refused.error = ChangedText(refused.changed);
    return refused;
}

void NoteLeaving(const std::vector<std::pair<QString, QString>> &renames)
{
    leaving.clear();
    if (!inForce)
        return;
    for (const auto &[target, temporary] : renames)
        leaving[target] = TFileStamp::WithContent(temporary);
}

void NoteWritten(const QStringList &targets)
{
    const std::map<QString, TFileStamp> left = std::exchange(leaving, {});
    if (!inForce)
        return;
    // A file written that was not expected (a new one) is expected as written too.
    auto &entries = SafeExpectAccess::entries(*inForce);
    for (const QString &target : targets) {
        const auto [it, added] = entries.try_emplace(target);
        if (added)
            it->second.path = target;
        // Only a stamp with its digest tells the save's own bytes under the
        // change time the rename gave them; a file too large for one is
        // stamped as it stands.
        const auto stamped = left.find(target);
        it->second.stamp = stamped != left.end() && stamped->second.hasDigest ? stamped->second
                                                                              : TFileStamp::WithContent(target);
    }
}

} // namespace safewrite
