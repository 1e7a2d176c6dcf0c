// A helper program of ours run as a child process that its owner can end at
// any moment: it talks over a socket that it finds at descriptor 3, reads
// nothing from its standard input, inherits no other descriptor, and dies
// with its owner. Ended by its id alone (SIGKILL), and reaped, by Kill or by
// the destructor; Stop ends it without waiting for the system to take it
// down, and the reaping comes later (by Kill, the next Start or the
// destructor). Once reaped it may be started again.
#pragma once

#include <QString>

#include <sys/types.h>

#include <cstdint>

class TChildProcess {
  public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess &) = delete;
    TChildProcess &operator=(const TChildProcess &) = delete;

    // Starts program, with the owner's process id as its one argument; false,
    // nothing running, with why. A child started before is ended first.
    bool Start(const QString &program, QString &why);
    // The program last started.
    const QString &Program() const { return program_; }
    // The owner's end of the socket, non-blocking; -1 before Start and once stopped.
    int Channel() const { return channel_; }
    // True while the child started has neither ended nor been stopped.
    bool Running();
    // Ends the child (if it still runs) and reaps it; how it ended stays for EndText.
    void Kill();
    // Ends the child (if it still runs) and closes the socket, leaving the
    // reaping for later: what the system does to take the child down goes on
    // meanwhile, beside the owner's work.
    void Stop();
    // Waits for the child to end by itself and reaps it.
    void Wait();
    // How the reaped child ended: "退出码 N" or "信号 N（name）"; empty while it runs.
    QString EndText() const;

  private:
    void reap(bool kill);
    QString program_;
    pid_t pid_ = -1;
    bool signalled_ = false;
    int channel_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Raises this process's limit of open files to the most it may have (its
// soft limit to its hard one), as a process that holds a file open for
// each of thousands needs; the limit then.
uint64_t RaiseOpenFileLimit();

// The descriptor at which the child finds its socket.
constexpr int ChildChannelDescriptor = 3;
// Called first by the child with its argument: it dies when its owner does,
// even while it never reads from the socket, and a crash of it leaves no core
// file behind. False when the owner is gone already.
bool BindChildToOwner(const char *ownerArgument);
