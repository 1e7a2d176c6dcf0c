// What the test programs share for reading files back (a file's bytes), for
// writing as another program does, and for a FIFO a reader must not wait on.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The whole file; empty when it cannot be read.
inline QByteArray FileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Another program's save, announced to nobody and taking no lock: a temporary
// beside the file renamed over it. False when it could not be written.
inline bool RenameOverAsAnotherProgram(const QString &path, const QByteArray &bytes)
{
    const QString temp = path + QStringLiteral(".other");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    return std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) == 0;
}

// Sets the file's modification time (nanoseconds since the epoch) where it
// stands, as a program that touches a file or puts its old time back does.
// False when the system refused.
inline bool SetModificationTime(const QString &path, int64_t ns)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ns / 1000000000), long(ns % 1000000000)}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Keeps opening the FIFO's writing end (from a second after it starts), so
// that a reader that waits for a writer, as a blocking open of a FIFO does,
// is let go and the test fails instead of hanging.
class FifoWatch {
  public:
    explicit FifoWatch(const QString &fifo)
        : thread_([this, name = QFile::encodeName(fifo)] {
              const auto start = std::chrono::steady_clock::now();
              while (!done_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  if (std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
                      continue;
                  const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0)
                      ::close(fd);
              }
          })
    {
    }
    ~FifoWatch()
    {
        done_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};
