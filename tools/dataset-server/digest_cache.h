#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

using Md5 = std::array<unsigned char, 16>;

// 32 lower-case hex digits.
std::string md5_hex(const Md5& digest);

// MD5 of an open file, read from where it stands to its end; false with `error` (an errno
// value) set when a read fails.
bool md5_of_fd(int fd, Md5* md5, int* error);

// MD5 of a file as 32 lower-case hex digits; empty when it cannot be read.
std::string md5_of_path(const std::filesystem::path& file);

// What a file looked like when its digest was computed. A file whose stat() still gives
// the same values is taken to have the same content. The change time is what makes that
// hold: a rewrite can keep the size and put the modification time back, but every write
// sets the change time to the current time, and no call sets it to another.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileStamp& o) const
    {
        return size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns && inode == o.inode;
    }
};

// The MD5s of the tree's files by path, so that a file is read again only when it changed.
// Optionally kept in a file across runs. Safe to use from several threads.
class DigestCache {
public:
    // The digest of `path` when it was computed for the same stamp.
    bool find(const std::string& path, const FileStamp& stamp, Md5* md5);
    void store(const std::string& path, const FileStamp& stamp, const Md5& md5);

    // Entries of deleted files would stay for good: the cache and its file would grow with
    // every file ever removed or renamed. A complete pass over a folder takes a mark before
    // it starts, finds or stores the digest of every file the folder holds, and then drops
    // the entries below the folder that were neither found nor stored since the mark.
    std::uint64_t mark();
    void drop_unused_below(const std::string& folder, std::uint64_t mark);

    // Reads `file` now, and from then on save() writes it. A file that cannot be read
    // starts an empty cache.
    void load(const std::filesystem::path& file);
    // Writes the file given to load() (atomically) when the cache changed since it was
    // last written.
    void save();

private:
    struct Entry {
        FileStamp stamp;
        Md5 md5;
        std::uint64_t used = 0; // the mark in force when last found or stored
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
    std::uint64_t mark_ = 0;
    std::filesystem::path file_;
    std::atomic<bool> changed_{false};
    std::mutex file_mutex_;
};
