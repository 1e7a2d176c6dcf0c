#include "platform/childprocess.h"

#include "platform/safewriteinternal.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

TChildProcess::~TChildProcess()
{
    Kill();
}

bool TChildProcess::Start(const QString &program, QString &why)
{
    Kill();
    program_ = program;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why = safewrite::ErrnoText(errno);
        return false;
    }
    // Room in the socket for what the child hands back in one go (the files a
    // script wrote), so that it flows without a wait at every few pages; the
    // system keeps it within its own limit.
    for (int end : ends) {
        const int room = 4 << 20;
        ::setsockopt(end, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(end, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    }
    // The child's end must not be the descriptor it is put at: a dup2 onto
    // itself would keep its close-on-exec flag.
    if (ends[1] == ChildChannelDescriptor) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, ChildChannelDescriptor + 1);
        ::close(ends[1]);
        ends[1] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], ChildChannelDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, ChildChannelDescriptor + 1);
    const QByteArray path = QFile::encodeName(program);
    const QByteArray owner = QByteArray::number(qint64(::getpid()));
    char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(owner.constData()), nullptr};
    pid_t pid = -1;
    const int failed = ends[1] < 0 ? errno : ::posix_spawn(&pid, path.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] >= 0)
        ::close(ends[1]);
    if (failed != 0) {
        ::close(ends[0]);
        why = safewrite::ErrnoText(failed);
        return false;
    }
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    pid_ = pid;
    channel_ = ends[0];
    reaped_ = false;
    signalled_ = false;
    return true;
}

void TChildProcess::reap(bool kill)
{
    if (pid_ > 0 && !reaped_) {
        // The id is ours until it is reaped, so the signal reaches only our child.
        if (kill && !signalled_)
            ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
    }
    if (channel_ >= 0) {
        ::close(channel_);
        channel_ = -1;
    }
}

void TChildProcess::Kill()
{
    reap(true);
}

void TChildProcess::Stop()
{
    if (pid_ > 0 && !reaped_ && !signalled_) {
        ::kill(pid_, SIGKILL);
        signalled_ = true;
    }
    if (channel_ >= 0) {
        ::close(channel_);
        channel_ = -1;
    }
}

bool TChildProcess::Running()
{
    if (pid_ <= 0 || reaped_ || signalled_)
        return false;
    pid_t got;
    while ((got = ::waitpid(pid_, &status_, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got == 0)
        return true;
    reaped_ = true;
    return false;
}

void TChildProcess::Wait()
{
    reap(false);
}

QString TChildProcess::EndText() const
{
    if (!reaped_)
        return QString();
    if (WIFSIGNALED(status_)) {
        const int signal = WTERMSIG(status_);
        const char *name = ::sigabbrev_np(signal);
        return name ? QStringLiteral("信号 %1（SIG%2）").arg(signal).arg(QLatin1String(name))
                    : QStringLiteral("信号 %1").arg(signal);
    }
    return QStringLiteral("退出码 %1").arg(WEXITSTATUS(status_));
}

uint64_t RaiseOpenFileLimit()
{
    struct rlimit open = {};
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0)
        return 0;
    if (open.rlim_cur < open.rlim_max) {
        const struct rlimit raised = {open.rlim_max, open.rlim_max};
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            open = raised;
    }
    return open.rlim_cur == RLIM_INFINITY ? UINT64_MAX : uint64_t(open.rlim_cur);
}

bool BindChildToOwner(const char *ownerArgument)
{
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // An owner that died before the line above left the child to another parent.
    return ownerArgument && std::strtoll(ownerArgument, nullptr, 10) == qint64(::getppid());
}
