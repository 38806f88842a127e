#pragma once

#include "dataset_storage.h"
#include "digest_cache.h"
#include "path_rules.h"
#include "tree_watch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The folder tree the server publishes. Every path that comes from a request is
// resolved here, and nothing outside the tree is ever read or written: segments "." and
// "..", backslashes and NUL characters are refused, and a path that leaves the tree
// through a symbolic link is refused too.
class DatasetTree {
public:
    explicit DatasetTree(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path uploads_root() const { return root_ / "uploads"; }

    // A decoded URL path ("/uploads/dataset/a.jpg") as a path in the tree, or nothing when
    // the path is not acceptable. The result need not exist.
    std::optional<std::filesystem::path> resolve(const std::string& url_path) const;

    struct Item {
        std::string path; // "/" + path relative to the root, "/"-separated
        std::uintmax_t size = 0;
        std::int64_t mtime = 0; // seconds since the epoch
        std::string md5;        // empty when not asked for
    };

    using Digest = Md5;
    static std::string hex(const Digest& digest) { return md5_hex(digest); }

    struct Listing {
        std::vector<Item> items;     // without their md5: see digests
        std::vector<Digest> digests; // the items' MD5s, in the same order, when asked for
        // Set when any part of the walk failed. Such a listing is not used at all: a client
        // deletes its copies of files a listing leaves out, so a partial one loses data.
        std::string error;
        // False when files the walk found were gone by the time their digests were read:
        // the listing is then true but not what the walk's fingerprint stands for.
        bool as_walked = true;
    };

    // What a walk saw, cheap to keep and compare: equal fingerprints mean the same files at
    // the same paths with the same stamps (short of a collision of 128-bit hashes).
    struct Fingerprint {
        std::uint64_t files = 0;
        // Sums of a hash of each file, so that the order in which the threads of the walk
        // came upon the files does not count.
        std::uint64_t sum_a = 0, sum_b = 0;

        bool operator==(const Fingerprint& o) const { return files == o.files && sum_a == o.sum_a && sum_b == o.sum_b; }
        bool operator!=(const Fingerprint& o) const { return !(*this == o); }
    };

    // What a walk can vouch for later without walking again: the watches on every folder it
    // read, and which folder the walked path named (a folder above it may be swapped).
    struct Watched {
        TreeWatch::Cover cover;
        std::uint64_t device = 0, inode = 0;
        // When the answer made from the walk was ready, on the steady clock (ns): set as the
        // walk ends, and again as list() ends when the answer is made from this walk. Shared
        // with the walk's own `answered`, as the walk goes to list() without this.
        std::shared_ptr<std::atomic<std::int64_t>> ready;
    };

    // Every plain file below a folder, as one walk found them, unsorted. Kept compact: the
    // item paths are put together only by list(), when the listing is built.
    struct Walk {
        struct Folder {
            std::string item_path;
            std::string names; // of its entries, each ended by a NUL
        };
        struct File {
            std::uint32_t folder; // index in `folders`
            std::uint32_t name;   // offset in its folder's `names`
            FileStamp stamp;
        };
        std::vector<std::unique_ptr<Folder>> folders;
        std::vector<File> files;
        Fingerprint fingerprint;
        std::string item_path;        // of the walked folder
        std::uint64_t cache_mark = 0; // taken as the walk started
        Watched watched;
        std::shared_ptr<std::atomic<std::int64_t>> answered; // the same as watched.ready
        // Set when any part of the walk failed: the walk is then of no use.
        std::string error;
    };

    // Every plain file below `dir` at any depth (links are not followed and not listed,
    // unfinished uploads and names that are not valid UTF-8 are left out). Any error on the
    // way (a folder that cannot be opened or read, an entry that cannot be examined, running
    // out of file descriptors) ends the walk with its error set; only entries that vanish
    // while it runs are passed over, since they are gone and a listing without them is true.
    Walk walk(const std::filesystem::path& dir);
    // True when `dir` is still the folder that `watched`'s walk read, no change below it
    // has been noticed since that walk began, nothing was mounted or unmounted since, and
    // the answer made from it is younger than TRUSTED_FOR: a listing made from that walk is
    // still true. Past that age only a walk can tell, since some changes are never noticed
    // in the tree's folders (writes through a name of the file outside them).
    bool unchanged(const std::filesystem::path& dir, const Watched& watched);
    static constexpr std::chrono::milliseconds TRUSTED_FOR{2000};
    // The listing of what `walk` found, sorted by path, with the digests when asked for.
    Listing list(Walk walk, bool with_md5);
    // The item of one plain file, or nothing when it is not one.
    std::optional<Item> info(const std::filesystem::path& file, bool with_md5);

    // The file's MD5, from the cache when path, size, modification time and inode are
    // unchanged since it was last computed. Empty when the file cannot be read.
    std::string md5(const std::filesystem::path& file);

    // Keeps the digests in `file` across runs: read now, and written (atomically) after a
    // listing that computed new ones. A file that cannot be read starts an empty cache.
    void set_cache_file(const std::filesystem::path& file);

    using UploadResult = DatasetStorage::UploadResult;

    // An upload being received: its bytes go to a temporary file beside the destination,
    // which replaces the destination only when commit() is called. Dropped without
    // commit(), the temporary file is removed and the destination stays as it was.
    class PendingUpload : public DatasetStorage::Upload {
    public:
        ~PendingUpload() override;
        PendingUpload(const PendingUpload&) = delete;
        PendingUpload& operator=(const PendingUpload&) = delete;

        bool write(const char* data, size_t length) override;
        std::uintmax_t written() const override { return written_; }
        UploadResult commit() override;

    private:
        friend class DatasetTree;
        PendingUpload() = default;
        int fd_ = -1;
        bool failed_ = false;
        int error_ = 0;
        std::uintmax_t written_ = 0;
        std::string temp_;
        std::filesystem::path target_;
        std::string relative_;
    };

    // Checks the names and prepares uploads/<subdir>/<filename> for writing. On a refusal
    // the result's status is not 200 and `pending` stays empty.
    UploadResult begin_upload(const std::string& filename, const std::string& subdir,
                              std::unique_ptr<PendingUpload>* pending);
    // Stores `body` as uploads/<subdir>/<filename>, atomically.
    UploadResult store_upload(const std::string& filename, const std::string& subdir, const std::string& body);

    // Names of the temporary files of uploads in progress.
    static bool is_temp_name(const std::string& name);

private:
    std::string item_path(const std::filesystem::path& file) const;
    // The digest of a file of that stamp (as stat() gave it); false with `error` (an errno
    // value) set when it cannot be read.
    bool digest(const std::string& file, const FileStamp& stamp, Digest* md5, int* error);
    bool inside_root(const std::filesystem::path& p) const;

    std::filesystem::path root_; // canonical
    unsigned umask_ = 022;
    DigestCache cache_;
    TreeWatch watch_;
};
