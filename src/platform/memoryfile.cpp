/*
 * Fills, seals and maps memfd files so that large data passes between processes by descriptor. The
 * maker calls Fill, perhaps Write, then Seal; after that the kernel refuses further writes. The
 * taker gives the descriptor to TSealedBytes::Map, which checks seals and size before mapping, and
 * reads through Bytes. Both classes are move-only owners, one of a descriptor and the other of a
 * mapping, and release it in their destructors.
 */
#include "platform/memoryfile.h"

#include "platform/fileread.h"
#include "platform/safewriteinternal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Shared by Seal and Map, so the maker sets at least what the taker demands.
constexpr int AllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Call it right after the failed call, before another one can overwrite errno.
QString Why()
{
    return safewrite::ErrnoText(errno);
}

// The rest of the copy, through a buffer, where the system cannot copy between the two.
bool CopyThrough(int from, int to, int64_t at, int64_t size, int64_t &copied)
{
    char buffer[1 << 16];
    // Both sides use explicit offsets, so the copy continues at the byte where sendfile stopped,
    // whatever the file positions are. A source that ends early is no error: copied then tells how
    // far it got.
    while (at < size) {
        const ssize_t got =
            ::pread(from, buffer, size_t(std::min<int64_t>(sizeof buffer, size - at)), off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        // pwrite may take only part of the buffer, so the rest is offered again from put.
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(to, buffer + put, size_t(got - put), off_t(at + put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            put += n;
        }
        at += got;
    }
    copied = at;
    return true;
}

} // namespace

TMemoryFile::~TMemoryFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left with -1 and size 0, so its destructor does not close the descriptor a second
// time.
TMemoryFile::TMemoryFile(TMemoryFile &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0))
{
}

TMemoryFile &TMemoryFile::operator=(TMemoryFile &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// The old file is dropped only once the new one exists, so a failed memfd_create leaves this
// object unchanged. If the copy fails later, the new descriptor stays here with size 0.
bool TMemoryFile::Fill(int from, int64_t size, QString &why)
{
    const int fd = ::memfd_create("tarnix", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        why = Why();
        return false;
    }
    *this = TMemoryFile();
    fd_ = fd;
    // The system copies from file to file where it can, without the bytes
    // passing through this process.
    off_t at = 0;
    while (at < size) {
        // Passing at makes sendfile read from that offset and advance it, without moving the
        // position of from.
        const ssize_t n = ::sendfile(fd, from, &at, size_t(size - at));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the source has ended, a negative value that sendfile failed; CopyThrough
        // sorts out both, finding the end again or carrying on with a buffer.
        if (n <= 0)
            break;
    }
    int64_t copied = int64_t(at);
    if (at < size && !CopyThrough(from, fd, int64_t(at), size, copied)) {
        why = Why();
        return false;
    }
    size_ = copied;
    return true;
}

int64_t TMemoryFile::Read(int64_t offset, unsigned char *out, int64_t n) const
{
    if (fd_ < 0 || offset < 0 || offset >= size_)
        return 0;
    // Cut to what is left: with size 10 and offset 8, a request for 5 bytes reads 2.
    return ReadAt(fd_, offset, out, std::min(n, size_ - offset));
}

bool TMemoryFile::Write(int64_t offset, const unsigned char *in, int64_t n, QString &why)
{
    if (fd_ < 0 || offset < 0) {
        why = QStringLiteral("no file");
        return false;
    }
    // A write of no bytes would not grow the file, so the growth is done here; an offset within
    // the file changes nothing.
    if (n == 0 && offset > size_) {
        if (::ftruncate(fd_, off_t(offset)) != 0) {
            why = Why();
            return false;
        }
        size_ = offset;
    }
    // A write past the end grows the file by itself, with zeros in any gap.
    for (int64_t put = 0; put < n;) {
        const ssize_t w = ::pwrite(fd_, in + put, size_t(n - put), off_t(offset + put));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            why = Why();
            return false;
        }
        put += w;
        // Kept up to date with each piece, so size_ still matches the file if a later piece fails.
        size_ = std::max(size_, offset + put);
    }
    return true;
}

bool TMemoryFile::Seal(QString &why)
{
    // F_SEAL_SEAL also fixes the set of seals itself. Seals cannot be taken off again, so Fill and
    // Write must be finished before this.
    if (fd_ < 0 || ::fcntl(fd_, F_ADD_SEALS, AllSeals | F_SEAL_SEAL) != 0) {
        why = fd_ < 0 ? QStringLiteral("no file") : Why();
        return false;
    }
    return true;
}

TSealedBytes::~TSealedBytes()
{
    if (data_)
        ::munmap(data_, size_);
}

TSealedBytes::TSealedBytes(TSealedBytes &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

TSealedBytes &TSealedBytes::operator=(TSealedBytes &&other) noexcept
{
    if (this != &other) {
        if (data_)
            ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// Whatever was mapped before is released first, even if the new mapping then fails; arrays
// obtained earlier from Bytes must be out of use by then.
bool TSealedBytes::Map(int fd, uint64_t size, QString &why)
{
    *this = TSealedBytes();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = Why();
        return false;
    }
    // A memory file only: the seals are what keeps its maker from changing
    // the bytes, or cutting them short under the mapping, once they are checked.
    const int seals = ::fcntl(fd, F_GET_SEALS);
    // The negative result needs its own test: -1 has all bits set and would pass the mask as fully
    // sealed.
    if (!S_ISREG(st.st_mode) || seals < 0 || (seals & AllSeals) != AllSeals) {
        why = QStringLiteral("not a sealed memory file");
        return false;
    }
    if (uint64_t(st.st_size) != size) {
        why = QStringLiteral("%1 bytes, not %2").arg(qint64(st.st_size)).arg(size);
        return false;
    }
    // mmap refuses a length of zero, so an empty file succeeds without a mapping and Bytes gives
    // an empty array.
    if (size == 0)
        return true;
    // MAP_POPULATE brings the pages in now rather than at the first read of each.
    void *data = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (data == MAP_FAILED) {
        why = Why();
        return false;
    }
    data_ = data;
    size_ = size_t(size);
    return true;
}

// Copies of the returned array still point into the mapping, so they too must not outlive this
// object; only a deep copy may.
QByteArray TSealedBytes::Bytes() const
{
    return data_ ? QByteArray::fromRawData(static_cast<const char *>(data_), qsizetype(size_)) : QByteArray();
}

void ReleaseInBackground(std::vector<TSealedBytes> &&bytes)
{
    if (bytes.empty())
        return;
    // The lambda takes over the vector, so the mappings no longer depend on the caller; mutable is
    // needed for clear to change it.
    auto release = [going = std::move(bytes)]() mutable { going.clear(); };
    try {
        // Detached because destroying a thread object that is still joinable ends the program.
        std::thread(std::move(release)).detach();
    } catch (const std::system_error &) {
        release(); // no thread to be had: here, then
    }
}
