#include "events/scriptimport.h"

#include "core/scriptset.h"
#include "events/eventset.h"
#include "events/scripthost/scriptchannel.h"
#include "head/globals.h"
#include "head/rdata.h"
#include "platform/childprocess.h"
#include "platform/fileread.h"
#include "platform/heldfolders.h"
#include "platform/memoryfile.h"
#include "platform/paths.h"
#include "platform/safewrite.h"
#include "platform/safewriteat.h"
#include "platform/safewritefiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

QString leadintxtname;

using namespace leadin;

namespace {

// A lua.txt far larger than this is no script.
constexpr qint64 MaxScriptBytes = qint64(64) << 20;
// The head of a staged file (a canonical path of the system's longest, as
// UTF-16 units, its stamp and the counts); its bytes come beside the frame.
constexpr uint64_t MaxStagedHead = 16 + 2 * 8192;
constexpr uint64_t MaxTextFrame = 64 + 4 * uint64_t(MaxReportedText + 64);

// Names of the records of a type, as getRname gives them.
TNames NamesOf(const TRtype &type)
{
    TNames names;
    const int64_t count = std::max<int64_t>(0, std::min<int64_t>(type.datanum, int64_t(type.Rdata.size())));
    names.reserve(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
        const std::optional<TRconstsingle> value = RecordNameValue(type, i);
        names.push_back(value ? std::optional<QString>(RdataToText(*value)) : std::nullopt);
    }
    return names;
}

// The event, dialogue and name pairs of the game folder, canonical.
std::array<std::pair<QString, QString>, 3> ScriptPairs()
{
    return {{
        {CanonicalTarget(GameFile(KdefIdxFile)), CanonicalTarget(GameFile(KdefGrpFile))},
        {CanonicalTarget(GameFile(TalkIdxFile)), CanonicalTarget(GameFile(TalkGrpFile))},
        {CanonicalTarget(GameFile(NameIdxFile)), CanonicalTarget(GameFile(NameGrpFile))},
    }};
}

// What the child handed back.
struct TReceived {
    std::optional<TBuildIdentity> hello;  // what the child said it is, when it said so
    std::vector<TSealedBytes> mapped;     // the bytes of the staged files, as the child handed them over
    std::map<QString, QByteArray> staged; // each staged file's bytes, in mapped
    std::map<QString, TFileStamp> stamps; // of each staged file, as the run first opened it
    std::vector<std::pair<QString, QString>> refused;
    TEnd end;

    TReceived() = default;
    TReceived(const TReceived &) = delete;
    TReceived &operator=(const TReceived &) = delete;
    // Nothing reads the staged bytes any more: their pages are freed
    // meanwhile, without the run's end waiting for that.
    ~TReceived()
    {
        staged.clear();
        ReleaseInBackground(std::move(mapped));
    }
};

enum class Ended {
    Said,    // the child said how the run ended
    Stopped, // the user stopped the run
    Died,    // the child ended without saying so
    Garbled, // the child said something it may not
    Foreign, // the child said it is of another build
    Silent,  // the child said nothing for too long after its start
};

// A file the child says the script wrote is committed only where the script
// may write: a file of the game folder by a plain path (no "." or ".." in
// it), and not by the name of what a save leaves. That each folder on its
// way is still the one the run found, and not a link, and that the file is
// still there as the script read it, is for the commit to find.
bool MayCommit(const QString &path, const QString &gameRoot)
{
    return !gameRoot.isEmpty() && path.startsWith(gameRoot) && path.size() > gameRoot.size() &&
           QDir::cleanPath(path) == path &&
           !IsSaveLeftoverName(QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

// Talks with the child until it says how the run ended, dies, says something
// it may not, or the user stops the run; never blocks for longer than pollMs.
// Nothing is sent before the child has said that it is of this build; then
// the setup goes. Each frame is taken as soon as it is whole, a staged
// file's with the descriptor that came with its first byte.
Ended Converse(int fd, const QByteArray &setup, const LeadInHooks &hooks, uint64_t cap, uint64_t maxStaged,
               const QString &gameRoot, TReceived &got)
{
    uint64_t stagedBytes = 0;
    bool helloCame = false; // the first frame's head was a Hello's
    TFrameSplitter frames([&](FrameKind kind) -> std::optional<uint64_t> {
        if (!helloCame) {
            helloCame = kind == FrameKind::Hello;
            return helloCame ? std::optional<uint64_t>(MaxHelloPayload) : std::nullopt;
        }
        switch (kind) {
        case FrameKind::Message:
        case FrameKind::Refused:
        case FrameKind::End:
            return MaxTextFrame;
        case FrameKind::Staged:
            return MaxStagedHead;
        default:
            return std::nullopt; // the owner's own frames never come back, nor a second Hello
        }
    });
    // The descriptors the child passed that no frame took yet: a Staged
    // frame takes the first, which came with its first byte.
    struct TPassed {
        std::vector<int> fds;
        bool truncated = false;
        ~TPassed()
        {
            for (int fd : fds)
                ::close(fd);
        }
    } passed;
    QByteArray out;
    qsizetype sent = 0;
    // Every whole frame read so far; how the talk ends, if a frame ends it.
    const auto take = [&]() -> std::optional<Ended> {
        FrameKind kind;
        QByteArray payload;
        while (frames.next(kind, payload)) {
            QString path, why;
            if (kind == FrameKind::Hello) {
                TBuildIdentity identity;
                if (!DecodeHello(payload, identity))
                    return Ended::Garbled;
                got.hello = identity;
                if (!(identity == BuildIdentity()))
                    return Ended::Foreign;
                out = FrameHeader(FrameKind::Setup, uint64_t(setup.size())) + setup;
                sent = 0;
            } else if (!got.hello) {
                return Ended::Garbled; // the splitter lets nothing else come first
            } else if (kind == FrameKind::Message) {
                TPayloadReader r(payload);
                if (!r.text(why) || !r.atEnd())
                    return Ended::Garbled;
                if (hooks.showMessage)
                    hooks.showMessage(why);
                out.append(FrameHeader(FrameKind::Ack, 0));
            } else if (kind == FrameKind::Staged) {
                // The bytes are taken only for a file the script may write,
                // from a memory file sealed against any change, of the size
                // the head says, within the caps of the run.
                TFileStamp stamp;
                uint64_t size = 0;
                TSealedBytes bytes;
                if (!DecodeStaged(payload, path, stamp, size) || got.staged.count(path) ||
                    got.staged.size() >= maxStaged || passed.fds.empty() ||
                    size > cap - std::min(cap, stagedBytes) || !MayCommit(path, gameRoot))
                    return Ended::Garbled;
                const int memory = passed.fds.front();
                passed.fds.erase(passed.fds.begin());
                const bool mapped = bytes.Map(memory, size, why);
                ::close(memory);
                if (!mapped)
                    return Ended::Garbled;
                stagedBytes += size;
                got.staged.emplace(path, bytes.Bytes());
                got.stamps.emplace(path, stamp);
                got.mapped.push_back(std::move(bytes));
            } else if (kind == FrameKind::Refused) {
                // No more than a child names: past that, each would be kept for nothing.
                if (!DecodeRefused(payload, path, why) || got.refused.size() >= size_t(MaxRefusedNamed))
                    return Ended::Garbled;
                got.refused.emplace_back(path, why);
            } else {
                return DecodeEnd(payload, got.end) ? Ended::Said : Ended::Garbled;
            }
        }
        return std::nullopt;
    };
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::vector<char> chunk(size_t(1) << 16);
    for (;;) {
        int wait = std::max(1, hooks.pollMs);
        if (!got.hello) {
            const qint64 left = qint64(hooks.helloWaitMs) - sinceStart.elapsed();
            if (left <= 0)
                return Ended::Silent;
            wait = int(std::min<qint64>(wait, left));
        }
        pollfd p{fd, short(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        bool gone = false;
        if (::poll(&p, 1, wait) > 0) {
            if ((p.revents & POLLOUT) && sent < out.size()) {
                const ssize_t n = ::send(fd, out.constData() + sent, size_t(out.size() - sent),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += n;
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    gone = true;
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                for (;;) {
                    const ssize_t n =
                        ReceiveSome(fd, chunk.data(), chunk.size(), passed.fds, passed.truncated);
                    if (n > 0) {
                        const bool spoilt = !frames.feed(chunk.data(), n);
                        // The frames before what spoilt the stream are taken
                        // first: they tell whether the child is of this build.
                        if (const std::optional<Ended> ended = take())
                            return *ended;
                        if (spoilt)
                            return Ended::Garbled;
                    }
                    // A child that passes descriptors no frame takes is not
                    // let to fill the owner's table of them.
                    if (passed.truncated || passed.fds.size() > size_t(MaxPassedAtOnce))
                        return Ended::Garbled;
                    if (n > 0 || (n < 0 && errno == EINTR))
                        continue;
                    gone = n == 0 || errno != EAGAIN;
                    break;
                }
            }
        }
        if (gone)
            return Ended::Died;
        if (hooks.keepGoing && !hooks.keepGoing())
            return Ended::Stopped;
    }
}

// The staged files in the order they are committed: the event and dialogue
// pairs first, as the event editor writes them, then the rest by name.
std::vector<QString> CommitOrder(const std::map<QString, QByteArray> &staged, bool &eventSet)
{
    const auto pairs = ScriptPairs();
    std::vector<QString> order;
    QSet<QString> taken;
    for (const auto &[idx, grp] : pairs)
        for (const QString &name : {idx, grp})
            if (!name.isEmpty() && staged.count(name) && !taken.contains(name)) {
                order.push_back(name);
                taken.insert(name);
            }
    for (const auto &[path, bytes] : staged)
        if (!taken.contains(path))
            order.push_back(path);
    // The event editor's own set, which its reader settles by itself.
    eventSet = order.size() == 4 && pairs[0] != pairs[1] && order[0] == pairs[0].first &&
               order[1] == pairs[0].second && order[2] == pairs[1].first && order[3] == pairs[1].second;
    return order;
}

// The files of a commit in their folders, held from the root down and each
// opened without following a link: what the commit makes, renames or
// removes stays in the folders the run found, whatever is swapped meanwhile.
struct TCommitSet {
    THeldFolders held{THeldFolders::FolderCheck::None};
    std::vector<SafeFileAt> files;
    QString gameRoot;
    bool eventSet = false;
};

LeadInOutcome Ends(LeadInStatus status, const QString &message)
{
    LeadInOutcome outcome;
    outcome.status = status;
    outcome.message = message;
    return outcome;
}

// Why the set cannot be written as the run found it: a folder of it that is
// no longer the one held (or that could not be held), a file that became a
// link or something else, files that are gone. None when it can.
std::optional<LeadInOutcome> Changed(const TCommitSet &set, const QString &moved = QString())
{
    const auto swapped = [](const QString &path) {
        struct stat st;
        const bool link = ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
        return Ends(LeadInStatus::Swapped, LeadInSwappedText(QDir::toNativeSeparators(path), link));
    };
    if (const QString folder = moved.isEmpty() ? set.held.Moved() : moved; !folder.isEmpty())
        return swapped(folder);
    QStringList gone;
    for (const SafeFileAt &file : set.files) {
        const QString path = file.folderPath + QLatin1Char('/') + file.name;
        struct stat st;
        if (::fstatat(file.folder, QFile::encodeName(file.name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            gone << QDir::toNativeSeparators(path);
        else if (!S_ISREG(st.st_mode))
            return swapped(path);
    }
    // A script never makes a file: one that is gone since it read it is not made again.
    if (!gone.isEmpty())
        return Ends(LeadInStatus::WriteFailed, LeadInGoneText(gone));
    return std::nullopt;
}

// Holds the folders of the staged files, in the commit's order.
std::optional<LeadInOutcome> Hold(TCommitSet &set, std::map<QString, QByteArray> &staged,
                                  const QString &gameRoot)
{
    set.gameRoot = gameRoot;
    for (const QString &path : CommitOrder(staged, set.eventSet)) {
        SafeFileAt file;
        if (TFolderFault fault; !HoldLeadInFile(set.held, path, file, fault)) {
            if (fault.kind == TFolderFault::Missing)
                return Ends(LeadInStatus::WriteFailed, LeadInGoneText({QDir::toNativeSeparators(path)}));
            if (fault.kind == TFolderFault::Link || fault.kind == TFolderFault::NotFolder)
                return Changed(set, fault.folder);
            return Ends(LeadInStatus::WriteFailed,
                        QStringLiteral("无法打开文件夹 %1：%2\n没有修改任何文件。")
                            .arg(QDir::toNativeSeparators(fault.folder), FolderFaultText(fault)));
        }
        file.bytes = staged[path];
        set.files.push_back(std::move(file));
    }
    return Changed(set);
}

// Every file the script staged, as one set through the held folders: the
// event and dialogue pairs as the event editor writes them, so that its
// reader settles a killed commit; any other set with its names kept beside
// it (LeadInSetNamesPath) for as long as it commits. options.beforeCommit
// has the last look at the folders.
SaveResult CommitStaged(TCommitSet &set, const SafeFilesOptions &options)
{
    if (set.eventSet)
        return SafeWriteFilesAt(set.files, options);
    return CommitLeadInSet(set.held, set.gameRoot, set.files, options);
}

// True when none of the files holds what the script wrote into it.
bool NoneWritten(const TCommitSet &set)
{
    for (const SafeFileAt &file : set.files)
        if (HoldsBytesAt(file.folder, file.name, file.bytes))
            return false;
    return true;
}

void AddRefusedNote(LeadInOutcome &outcome, const std::vector<std::pair<QString, QString>> &refused,
                    uint64_t more)
{
    QStringList outside, unopened;
    for (const auto &[path, why] : refused) {
        if (why.isEmpty())
            outside << path;
        else
            unopened << path + QStringLiteral("：") + why;
    }
    outcome.refused = outside;
    if (more > 0)
        outside << QStringLiteral("……（另有%1个）").arg(more);
    QStringList notes;
    if (!outside.isEmpty())
        notes << QStringLiteral("lua脚本要读写游戏目录和Tarnix目录以外的文件，已被拒绝：\n") +
                     outside.join(QLatin1Char('\n'));
    if (!unopened.isEmpty())
        notes << QStringLiteral("lua脚本要读写的这些文件无法打开，没有读写：\n") + unopened.join(QLatin1Char('\n'));
    if (notes.isEmpty())
        return;
    const QString note = notes.join(QStringLiteral("\n\n"));
    outcome.message = outcome.message.isEmpty() ? note : outcome.message + QStringLiteral("\n\n") + note;
}

// What a run that ended well staged, committed as one set, each file only as
// the run first opened it: a file another program changed since is asked
// about (hooks.mayOverwrite), and nothing is written unless the user agrees.
// The folders are looked at again after every question and right before
// the commit: one swapped meanwhile is named, and nothing is written.
LeadInOutcome Commit(TReceived &got, const QString &gameRoot, const LeadInHooks &hooks)
{
    TCommitSet set;
    if (std::optional<LeadInOutcome> refused = Hold(set, got.staged, gameRoot))
        return *refused;
    SafeExpectedFiles expected;
    for (const auto &[path, stamp] : got.stamps)
        expected.Expect(path, stamp);
    for (;;) {
        std::optional<LeadInOutcome> swapped;
        SafeFilesOptions options;
        options.beforeCommit = [&] {
            swapped = Changed(set);
            return swapped ? swapped->message : QString();
        };
        SaveResult saved;
        {
            const SafeExpectedScope scope(&expected);
            saved = CommitStaged(set, options);
        }
        if (saved) {
            LeadInOutcome outcome = Ends(LeadInStatus::Ok, QString());
            for (const SafeFileAt &file : set.files)
                outcome.written << file.folderPath + QLatin1Char('/') + file.name;
            outcome.message = LeadInDoneText(outcome.written);
            return outcome;
        }
        if (swapped)
            return *swapped;
        if (saved.changed.isEmpty()) {
            QString message = QStringLiteral("保存文件失败：") + saved.error;
            if (NoneWritten(set))
                message += QStringLiteral("\n没有修改任何文件。");
            return Ends(LeadInStatus::WriteFailed, message);
        }
        // What the user agrees to overwrite is what the question names: a
        // change after it is another change, and is asked about again.
        expected.AcceptFound();
        if (!hooks.mayOverwrite || !hooks.mayOverwrite(saved.changed))
            return Ends(LeadInStatus::Kept, LeadInKeptText());
        if (std::optional<LeadInOutcome> refused = Changed(set))
            return *refused;
    }
}

} // namespace

size_t LeadInStagedFilesLimit()
{
    // Each file is held open until the commit: in the child as a memory
    // file, in the commit by its lock (and a folder of its own at most).
    // The limit is the same for both (the child has its owner's).
    const uint64_t open = RaiseOpenFileLimit();
    const uint64_t room = open > 512 ? (open - 512) / 2 : 0;
    return size_t(std::min<uint64_t>(LeadInMaxStagedFiles, room));
}

QString LeadInScriptPath()
{
    return WithTrailingSeparator(BaseDir) + QStringLiteral("lua.txt");
}

QString LeadInChildProgram()
{
    // The running program's own file, also once an update has replaced the
    // file at its name (the system then adds " (deleted)" to the name).
    QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QLatin1String deleted(" (deleted)");
    if (self.endsWith(deleted) && !QFileInfo::exists(self))
        self.chop(deleted.size());
    if (!QDir::isAbsolutePath(self))
        return QString();
    return QFileInfo(self).absolutePath() + QStringLiteral("/tarnix_leadin");
}

LeadInOutcome RunLeadInScript(const QString &scriptPath, const LeadInHooks &hooks)
{
    // The script reads the files as they are: what a killed save of them left
    // is settled first (a script's own set, then the event and dialogue pairs
    // together before either).
    if (const SaveResult settled = SettleLeadInSet(); !settled)
        return Ends(LeadInStatus::WriteFailed, settled.error);
    if (const SaveResult settled = RecoverEventSet(GameEventSetFiles()); !settled)
        return Ends(LeadInStatus::WriteFailed, settled.error);
    for (const auto &[idx, grp] : ScriptPairs())
        if (const SaveResult settled = RecoverPair(idx, grp); !settled)
            return Ends(LeadInStatus::WriteFailed, settled.error);

    // A play text that is named but cannot be read is refused before anything runs.
    if (!leadintxtname.isEmpty()) {
        QString why;
        const int fd = OpenDescriptorToRead(leadintxtname, why);
        if (fd < 0)
            return Ends(LeadInStatus::Unreadable,
                        LeadInUnreadableText(QStringLiteral("剧本文件"), QDir::toNativeSeparators(leadintxtname), why));
        ::close(fd);
    }
    const QFileInfo scriptInfo(scriptPath);
    if (!scriptInfo.exists() && !scriptInfo.isSymLink())
        return Ends(LeadInStatus::NoScript, LeadInNoScriptText(scriptPath));

    TSetup setup;
    if (QString why; !ReadFileToEnd(scriptPath, setup.script, why, MaxScriptBytes))
        return Ends(LeadInStatus::Unreadable,
                    LeadInUnreadableText(QStringLiteral("lua脚本"), QDir::toNativeSeparators(scriptPath), why));
    setup.memoryLimit = hooks.memoryLimit;
    setup.dataCode = DataCode;
    setup.baseDir = BaseDir;
    for (const QString &folder : {GamePath, BaseDir}) {
        const QString root = CanonicalFolder(folder);
        if (!root.isEmpty() && !setup.roots.contains(root))
            setup.roots << root;
    }
    setup.gameRoot = CanonicalFolder(GamePath);
    if (!leadintxtname.isEmpty())
        setup.playText = CanonicalTarget(leadintxtname);
    setup.txtName = leadintxtname;
    setup.talkIdx = GameFile(TalkIdxFile);
    setup.talkGrp = GameFile(TalkGrpFile);
    setup.kdefIdx = GameFile(KdefIdxFile);
    setup.kdefGrp = GameFile(KdefGrpFile);
    setup.maxStaged = hooks.maxStagedFiles > 0 ? hooks.maxStagedFiles : LeadInStagedFilesLimit();
    for (const TRtype &type : BaseRFile.Rtype)
        setup.recordNames.push_back(NamesOf(type));
    setup.battleNames = NamesOf(BaseWFile.Wtype);
    const QByteArray setupBytes = EncodeSetup(setup);

    // The child started ahead of need, while it is still there and is of the
    // program this run would start; else one started now. Either is ended
    // once it has said how the run went, and reaped only after the commit.
    const QString program = hooks.childProgram.isEmpty() ? LeadInChildProgram() : hooks.childProgram;
    const QString shownProgram = QDir::toNativeSeparators(program);
    TChildProcess own;
    TChildProcess *child = hooks.readyChild;
    if (!child || child->Program() != program || !child->Running()) {
        child = &own;
        if (QString why; !own.Start(program, why))
            return Ends(LeadInStatus::HelperBroken,
                        LeadInHelperBrokenText(shownProgram, QStringLiteral("无法启动：") + why));
    }
    TReceived got;
    const Ended ended = Converse(child->Channel(), setupBytes, hooks, setup.memoryLimit, setup.maxStaged,
                                 setup.gameRoot, got);
    child->Stop();

    // Until it has said which build it is, all that goes wrong with the
    // child is the helper program's: it is not the one this build installed.
    LeadInOutcome outcome;
    switch (ended) {
    case Ended::Stopped:
        return Ends(LeadInStatus::Stopped, LeadInStoppedText());
    case Ended::Died:
        child->Kill();
        if (!got.hello)
            return Ends(
                LeadInStatus::HelperBroken,
                LeadInHelperBrokenText(shownProgram,
                                       QStringLiteral("启动后没有应答就退出了，%1").arg(child->EndText())));
        return Ends(LeadInStatus::Crashed, LeadInCrashedText(child->EndText()));
    case Ended::Garbled:
        if (!got.hello)
            return Ends(LeadInStatus::HelperBroken,
                        LeadInHelperBrokenText(shownProgram, QStringLiteral("它的应答无法识别")));
        return Ends(LeadInStatus::Crashed, LeadInGarbledText());
    case Ended::Silent:
        return Ends(LeadInStatus::HelperBroken,
                    LeadInHelperBrokenText(
                        shownProgram,
                        QStringLiteral("启动后%1秒内没有应答").arg(double(hooks.helloWaitMs) / 1000.0)));
    case Ended::Foreign:
        // The version it says, where that is not this one's.
        return Ends(LeadInStatus::WrongHelper,
                    LeadInWrongHelperText(shownProgram, got.hello->version != BuildIdentity().version
                                                            ? got.hello->version
                                                            : QString()));
    case Ended::Said:
        break;
    }
    switch (got.end.kind) {
    case EndKind::LoadFailed:
        outcome = Ends(LeadInStatus::LoadFailed, LuaLoadFailedText() + QLatin1Char('\n') + got.end.first);
        break;
    case EndKind::RegisterFailed:
        outcome = Ends(LeadInStatus::RegisterFailed, LuaRegisterFailedText());
        break;
    case EndKind::HostError:
        outcome = Ends(LeadInStatus::HostError, HostErrorText(got.end.first, got.end.second));
        break;
    case EndKind::MemoryLimit:
        outcome = Ends(LeadInStatus::MemoryLimit, LeadInMemoryText(setup.memoryLimit));
        break;
    case EndKind::LuaError:
        outcome = Ends(LeadInStatus::LuaError, QStringLiteral("lua脚本运行出错，没有修改任何文件：\n") + got.end.first);
        break;
    case EndKind::TooManyFiles:
        outcome = Ends(LeadInStatus::TooManyFiles, LeadInTooManyFilesText(setup.maxStaged));
        break;
    case EndKind::Swapped:
        outcome = Ends(LeadInStatus::Swapped, LeadInSwappedText(got.end.first, !got.end.second.isEmpty()));
        break;
    case EndKind::Ok:
        outcome = Commit(got, setup.gameRoot, hooks);
        break;
    }
    AddRefusedNote(outcome, got.refused, got.end.moreRefused);
    return outcome;
}
