#include "platform/filestamp.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TFileStamp FromStat(const struct stat &st)
{
    TFileStamp stamp;
    stamp.exists = true;
    stamp.size = int64_t(st.st_size);
    stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + int64_t(st.st_mtim.tv_nsec);
    stamp.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + int64_t(st.st_ctim.tv_nsec);
    stamp.device = uint64_t(st.st_dev);
    stamp.inode = uint64_t(st.st_ino);
    return stamp;
}

// A 64-bit digest of a run of bytes given in pieces, each but the last a
// whole number of steps long. It tells one content from another that happens
// to have the same size and times; it is no defence against bytes made to
// collide (whoever can write the file can write anything into it anyway).
// A step feeds four lanes of 16 bytes each, so that their multiplications do
// not wait for one another.
class ContentDigest {
  public:
    static constexpr qsizetype Lanes = 4, Step = 16 * Lanes;
    void add(const char *p, qsizetype n)
    {
        total_ += uint64_t(n);
        for (; n >= Step; p += Step, n -= Step)
            step(p);
        if (n > 0) { // the tail of the last piece
            char tail[Step] = {};
            std::memcpy(tail, p, size_t(n));
            step(tail);
        }
    }
    uint64_t result() const
    {
        uint64_t h = total_;
        for (const uint64_t lane : state_)
            h = Mix(h ^ lane ^ K1, K2 ^ 0x9e3779b97f4a7c15ull);
        return h;
    }

  private:
    static constexpr uint64_t K1 = 0xa0761d6478bd642full, K2 = 0xe7037ed1a0b428dbull;
    static uint64_t Mix(uint64_t a, uint64_t b)
    {
        const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
        return uint64_t(r) ^ uint64_t(r >> 64);
    }
    void step(const char *p)
    {
        for (int lane = 0; lane < Lanes; ++lane, p += 16) {
            uint64_t a, b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            state_[lane] = Mix(a ^ K1, b ^ state_[lane] ^ K2);
        }
    }
    // A different start in each lane: the same bytes in two lanes differ.
    uint64_t state_[Lanes] = {0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull, 0x1d8e4e27c47d124full,
                              0xeb44accab455d165ull};
    uint64_t total_ = 0;
};

// Reads fd to its end into the digest; false on a read error.
bool DigestOf(int fd, uint64_t &digest, int64_t &read)
{
    constexpr qsizetype Piece = qsizetype(1) << 15; // a whole number of steps
    QByteArray buffer(Piece, Qt::Uninitialized);
    ContentDigest d;
    read = 0;
    for (;;) {
        qsizetype got = 0;
        while (got < Piece) { // each piece but the last is whole
            const ssize_t n = ::read(fd, buffer.data() + got, size_t(Piece - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            got += n;
        }
        d.add(buffer.constData(), got);
        read += got;
        if (got < Piece)
            break;
    }
    digest = d.result();
    return true;
}

} // namespace

TFileStamp TFileStamp::Of(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return TFileStamp();
    return FromStat(st);
}

TFileStamp TFileStamp::OfDescriptor(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return TFileStamp();
    return FromStat(st);
}

TFileStamp TFileStamp::WithContent(const QString &path)
{
    if (path.isEmpty())
        return TFileStamp();
    // Without blocking: whatever stands at the name (a FIFO) is only stamped.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return Of(path);
    struct stat before {};
    struct stat after {};
    TFileStamp stamp;
    if (::fstat(fd, &before) == 0) {
        stamp = FromStat(before);
        uint64_t digest = 0;
        int64_t read = 0;
        if (S_ISREG(before.st_mode) && stamp.size <= ContentDigestLimit && DigestOf(fd, digest, read) &&
            read == stamp.size && ::fstat(fd, &after) == 0 && FromStat(after) == stamp) {
            stamp.hasDigest = true;
            stamp.digest = digest;
        }
    }
    ::close(fd);
    return stamp.exists ? stamp : Of(path);
}

bool StillAsStamped(const QString &path, const TFileStamp &was, TFileStamp &now)
{
    now = TFileStamp::Of(path);
    if (now == was) {
        now.hasDigest = was.hasDigest;
        now.digest = was.digest;
        return true;
    }
    if (!was.hasDigest || !now.exists || now.size != was.size)
        return false;
    now = TFileStamp::WithContent(path);
    return now.hasDigest && now.digest == was.digest && now.size == was.size;
}
