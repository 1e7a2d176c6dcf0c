// What identifies one content of a file: the stamp a window takes of each file
// it reads, and the safe writer compares before it replaces one.
#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Size, modification and change time, and file number. A file replaced by the
// safe writer gets a new file number even when its size and time happen to
// stay the same; one rewritten in place gets a new change time even when its
// writer put the old modification time back. A stamp taken with its content
// also holds a digest of the bytes, so that a stamp that changed over the
// same bytes (a touch, the same bytes renamed over the file) can be told from
// a new content (StillAsStamped).
struct TFileStamp {
    bool exists = false;
    int64_t size = -1;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool hasDigest = false; // the digest is of the bytes this stamp saw
    uint64_t digest = 0;

    // The stamp alone: a few look-ups.
    static TFileStamp Of(const QString &path);
    // The stamp of the file open at fd (none when fd cannot be looked at).
    static TFileStamp OfDescriptor(int fd);
    // The stamp and the digest of the bytes (a regular file not larger than
    // ContentDigestLimit, whose stamp stayed the same while it was read; else
    // the stamp alone).
    static TFileStamp WithContent(const QString &path);
    // The same stamp, whether or not the digests are known.
    bool operator==(const TFileStamp &other) const
    {
        return exists == other.exists && size == other.size && mtimeNs == other.mtimeNs &&
               ctimeNs == other.ctimeNs && device == other.device && inode == other.inode;
    }
};

// Files larger than this are not read for their digest: any change of their
// stamp counts as a new content.
constexpr int64_t ContentDigestLimit = int64_t(128) << 20;

// True when the file at path holds what was stamped: the stamp is the same,
// or (for a stamp with its digest) the file has the same size and bytes.
// now gets the file's stamp as it is, with the digest when one was taken or
// the stamp is the same (was's then).
bool StillAsStamped(const QString &path, const TFileStamp &was, TFileStamp &now);

// Files with a stamp each, by name.
using TFileStamps = std::vector<std::pair<QString, TFileStamp>>;
