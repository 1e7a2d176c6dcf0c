// A file that lives in memory only (memfd), for bytes one process makes and
// another takes without copying them through a pipe: the maker fills it,
// seals it against every change and passes its descriptor; the taker maps
// it read-only only once it has checked the seals and the size, so that
// nothing the maker does afterwards can change or cut what the taker reads.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class TMemoryFile {
  public:
    TMemoryFile() = default;
    ~TMemoryFile();
    TMemoryFile(TMemoryFile &&other) noexcept;
    TMemoryFile &operator=(TMemoryFile &&other) noexcept;
    TMemoryFile(const TMemoryFile &) = delete;
    TMemoryFile &operator=(const TMemoryFile &) = delete;

    // A new file holding the first size bytes of the file open at from; false
    // with why. Fewer when from has fewer.
    bool Fill(int from, int64_t size, QString &why);
    int64_t Size() const { return size_; }
    // Up to n bytes from offset (none past the end); the count read.
    int64_t Read(int64_t offset, unsigned char *out, int64_t n) const;
    // The n bytes at offset; the file grows with zeros up to there. False with why.
    bool Write(int64_t offset, const unsigned char *in, int64_t n, QString &why);
    // No change of any kind from here on, by anyone; false with why.
    bool Seal(QString &why);
    int Descriptor() const { return fd_; }

  private:
    int fd_ = -1;
    int64_t size_ = 0;
};

// The bytes of a sealed memory file, mapped read-only for as long as this
// lives; the descriptor is the caller's (it may close it at once).
class TSealedBytes {
  public:
    TSealedBytes() = default;
    ~TSealedBytes();
    TSealedBytes(TSealedBytes &&other) noexcept;
    TSealedBytes &operator=(TSealedBytes &&other) noexcept;
    TSealedBytes(const TSealedBytes &) = delete;
    TSealedBytes &operator=(const TSealedBytes &) = delete;

    // Maps the file open at fd when it is a memory file sealed against
    // writing, growing and shrinking, of exactly size bytes; false with why.
    bool Map(int fd, uint64_t size, QString &why);
    // The bytes, without a copy: valid while this lives.
    QByteArray Bytes() const;

  private:
    void *data_ = nullptr;
    size_t size_ = 0;
};

// Lets the bytes go on a thread of their own: the system takes a while to
// free a large memory file's pages, and nothing need wait for it.
void ReleaseInBackground(std::vector<TSealedBytes> &&bytes);
