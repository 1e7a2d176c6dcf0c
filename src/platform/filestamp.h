// What identifies one content of a file: the stamp a window takes of each file
// it reads, and the safe writer compares before it replaces one.
#pragma once

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

// Size, modification time and file number. A file replaced by the safe writer
// gets a new file number even when its size and time happen to stay the same.
struct TFileStamp {
    bool exists = false;
    int64_t size = -1;
    int64_t mtimeNs = 0;
    uint64_t device = 0;
    uint64_t inode = 0;

    static TFileStamp Of(const QString &path);
    bool operator==(const TFileStamp &other) const = default;
};

// Files with a stamp each, by name.
using TFileStamps = std::vector<std::pair<QString, TFileStamp>>;
