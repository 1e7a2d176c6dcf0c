// Single files: the old file stays whole until the new one is, whatever way
// its bytes come (given whole, streamed, or written by a library by name).
// The bytes go to a temporary beside the file under the file's lock, are
// synced, and the temporary is renamed over the file; a temporary a kill
// left goes with the next save or RecoverFile.
#include "platform/safewriteinternal.h"

#include "platform/filechanges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace safewrite;

SafeFileHookFn SafeFileHook = nullptr;

QString SafeTemporaryName(const QString &target)
{
    return target + QStringLiteral(".~save");
}

namespace {

bool FileStep(SafeFileStep step, const QString &path)
{
    return !SafeFileHook || SafeFileHook(step, path);
}

// The file as a set of one, for what the sets' rules ask of its save: what
// other saves left that names it (RecordsNaming), and whether its saver may
// replace it.
SaveSet OneFileSet(const QString &path, const QString &target, const QString &temp)
{
    SaveSet s;
    s.named = path;
    s.items = {SaveItem{path, Place(target), Place(temp), Place()}};
    s.record = Place(temp); // no record of its own, no pointer of its own
    return s;
}

// A file that another save's record, plan or pointer still names, or at
// whose name another save's temporary still stands, is that save's to
// settle first: its settling would put its own version back over this one.
SaveResult NotNamedByOthers(const SaveSet &one)
{
    std::vector<OtherRecord> found;
    QString why;
    if (!RecordsNaming(one, found, why, true))
        return Failed(why);
    if (!found.empty())
        return Failed(KeptForAnotherText(one.named, found.front()));
    return Succeeded();
}

// Removes the temporary a killed save of the file left, or says what keeps
// it there.
SaveResult RemoveLeftTemporary(const QString &path, const QString &temp)
{
    if (Remove(temp))
        return Succeeded();
    const int error = errno;
    return Failed(CannotClearText(path) + QStringLiteral("（%1）").arg(NotRemovedText(Place(temp), error)));
}

// The common part of the single-file saves: under the file's lock, a killed
// save's temporary is removed, `make` writes the new one (mode: the old
// file's, or -1 for a new file), which is then synced and renamed over the
// target.
SaveResult SaveOneFile(const QString &path,
                       const std::function<bool(const QString &temp, int mode, QString &reason)> &make)
{
    if (QFileInfo(path).isDir())
        return Failed(WriteFailure(path, QStringLiteral("该名称是一个文件夹")));
    const QString target = TargetOf(path), temp = SafeTemporaryName(target);
    LockSet locks;
    QString reason;
    if (!locks.take({target}, LockUse::Save, reason, path))
        return Failed(WriteFailure(path, reason));
    if (SaveResult settled =
            locks.settle([&temp] { return Exists(temp); }, [&] { return RemoveLeftTemporary(path, temp); });
        !settled)
        return settled;
    const SaveSet one = OneFileSet(path, target, temp);
    if (SaveResult kept = NotNamedByOthers(one); !kept)
        return kept;
    if (SaveResult expected = CheckExpected({target}); !expected)
        return expected;
    if (SaveResult may = MayReplace(one); !may)
        return may;
    if (!make(temp, ModeFor(target), reason)) {
        Remove(temp);
        return Failed(WriteFailure(path, reason));
    }
    if (!FileStep(SafeFileStep::TemporaryWritten, path))
        return Failed();
    if (!Exists(temp))
        return Failed(WriteFailure(path, TemporaryGoneText()));
    if (SaveResult may = MayRenameOver(path, Place(temp), Place(target)); !may) {
        Remove(temp);
        return may;
    }
    NoteLeaving({{target, temp}});
    if (!Rename(temp, target, &reason)) {
        Remove(temp);
        return Failed(WriteFailure(path, reason));
    }
    // The file holds the new bytes from here, whether or not its folder's
    // sync fails: windows holding it hear of it either way.
    const bool synced = SyncFolderOf(target, &reason);
    NoteWritten({target});
    if (!FileStep(SafeFileStep::Renamed, path))
        return Failed();
    AnnounceFilesWritten({path});
    return synced ? Succeeded() : Failed(WrittenUnsyncedText(path, reason));
}

// Makes durable a file that another writer wrote by name.
bool SyncByName(const QString &path, QString &reason)
{
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        reason = ErrnoText(errno);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        reason = ErrnoText(errno);
    ::close(fd);
    return ok;
}

// The temporary as a QIODevice for a writer that streams: the bytes go out
// through the sink, and a write the system refuses (a full disk) fails with
// the system's reason as the device's error string.
class SinkDevice : public QIODevice {
  public:
    explicit SinkDevice(PairDataSink &sink) : sink_(sink)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

  protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 n) override
    {
        if (sink_.put(QByteArrayView(data, qsizetype(n))))
            return n;
        setErrorString(ErrnoText(PairSinkAccess::error(sink_)));
        return -1;
    }

  private:
    PairDataSink &sink_;
};

// Writes the temporary through a QIODevice on a new file of the given mode
// (-1: a new file's usual mode), synced before it returns.
bool WriteStreamedTemporary(const QString &temp, int mode, const SafeStreamFn &write, QString &reason)
{
    return WriteSyncedBy(temp, mode, reason, [&write](PairDataSink &sink, QString &said) {
        SinkDevice out(sink);
        return write(out, said);
    });
}

SaveResult RecoverOneFile(const QString &path, SafeReadLock *hold)
{
    if (path.isEmpty())
        return Succeeded();
    if (QString error; UnusableName({path}, error))
        return Failed(error);
    const QString target = TargetOf(path), temp = SafeTemporaryName(target);
    if (!hold && !Exists(temp) && !Exists(SafeLockName(target)))
        return Succeeded();
    LockSet locks;
    if (QString error; !locks.take({target}, LockUse::Read, error, path))
        return Failed(error);
    const SaveResult settled =
        locks.settle([&temp] { return Exists(temp); }, [&] { return RemoveLeftTemporary(path, temp); });
    if (!settled)
        return settled;
    if (hold) {
        SafeLockAccess::give(*hold, locks);
        NoteReadStamps({path}, *hold);
    }
    return Succeeded();
}

} // namespace

SaveResult SafeWriteFile(const QString &path, const QByteArray &bytes)
{
    return SaveOneFile(path, [&bytes](const QString &temp, int mode, QString &reason) {
        return WriteSynced(temp, bytes, mode, reason);
    });
}

SaveResult SafeWriteStreamed(const QString &path, const SafeStreamFn &write)
{
    return SaveOneFile(path, [&](const QString &temp, int mode, QString &reason) {
        return WriteStreamedTemporary(temp, mode, write, reason);
    });
}

SaveResult SafeWriteNamed(const QString &path, const SafeNamedWriteFn &write)
{
    return SaveOneFile(path, [&](const QString &temp, int mode, QString &reason) {
        if (!write(temp, reason)) {
            if (reason.isEmpty())
                reason = QStringLiteral("写入中止");
            return false;
        }
        if (mode >= 0 && ::chmod(Native(temp).constData(), mode_t(mode)) != 0) {
            reason = ErrnoText(errno);
            return false;
        }
        return SyncByName(temp, reason);
    });
}

SaveResult RecoverFile(const QString &path)
{
    return RecoverOneFile(path, nullptr);
}

SaveResult RecoverFile(const QString &path, SafeReadLock &hold)
{
    return RecoverOneFile(path, &hold);
}

SaveResult SafeMakeFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (QString error; UnusableName({path}, error))
        return Failed(error);
    if (QFileInfo(path).isDir())
        return Succeeded();
    const QString parent = QFileInfo(path).absolutePath();
    auto refused = [&path](const QString &why) {
        return Failed(QStringLiteral("无法创建目录 %1：%2").arg(QDir::toNativeSeparators(path), why));
    };
    if (::mkdir(Native(path).constData(), 0777) != 0) {
        const int error = errno;
        if (error == EEXIST && QFileInfo(path).isDir())
            return Succeeded();
        if (error == ENOENT)
            return refused(QStringLiteral("上级目录 %1 不存在").arg(QDir::toNativeSeparators(parent)));
        return refused(ErrnoText(error));
    }
    if (QString why; !SyncFolderOf(path, &why))
        return refused(why);
    return Succeeded();
}
