#include "dataset_tree.h"

#include "path_rules.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <set>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

static const char* const TEMP_MARK = ".upload-tmp-";

DatasetTree::DatasetTree(const fs::path& root) : root_(fs::canonical(root))
{
    // umask() can only be read by setting it; do that once, before any thread exists.
    umask_ = ::umask(0);
    ::umask(umask_);
}

static bool is_temp_name(const char* name, size_t length)
{
    return length > 0 && name[0] == '.' && std::string_view(name, length).find(TEMP_MARK) != std::string_view::npos;
}

bool DatasetTree::is_temp_name(const std::string& name)
{
    return ::is_temp_name(name.data(), name.size());
}

bool DatasetTree::inside_root(const fs::path& p) const
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(p, ec);
    if (ec)
        return false;
    auto r = root_.begin();
    auto c = canonical.begin();
    for (; r != root_.end(); ++r, ++c) {
        if (c == canonical.end() || *r != *c)
            return false;
    }
    return true;
}

std::optional<fs::path> DatasetTree::resolve(const std::string& url_path) const
{
    const auto segments = safe_segments(url_path);
    if (!segments)
        return std::nullopt;
    fs::path p = root_;
    for (const std::string& s : *segments) {
        // What is never listed is never served either, as from a bucket.
        if (!is_publishable_name(s))
            return std::nullopt;
        p /= s;
    }
    if (!inside_root(p))
        return std::nullopt;
    return p;
}

std::string DatasetTree::item_path(const fs::path& file) const
{
    return "/" + file.lexically_relative(root_).generic_string();
}

static std::int64_t mtime_ns_of(const struct stat& st)
{
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

static FileStamp stamp_of(const struct stat& st)
{
    return FileStamp{std::uint64_t(st.st_size), mtime_ns_of(st),
                     std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, std::uint64_t(st.st_ino)};
}

static std::int64_t steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string DatasetTree::md5(const fs::path& file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return std::string();
    Digest result;
    int error = 0;
    return digest(file.native(), stamp_of(st), &result, &error) ? hex(result) : std::string();
}

bool DatasetTree::digest(const std::string& file, const FileStamp& stamp, Digest* md5, int* error)
{
    if (cache_.find(file, stamp, md5))
        return true;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const bool ok = md5_of_fd(fd, md5, error);
    ::close(fd);
    if (!ok)
        return false;
    cache_.store(file, stamp, *md5);
    return true;
}

void DatasetTree::set_cache_file(const fs::path& file)
{
    cache_.load(file);
}

namespace {

// A log line for each name that cannot be listed, once per run rather than per listing.
void report_unlistable_name(const std::string& path)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(path).second)
        return;
    std::string shown;
    for (const unsigned char c : path) {
        if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        } else {
            shown += char(c);
        }
    }
    std::fprintf(stderr, "not listed (not a name a client can use): %s\n", shown.c_str());
}

// Two 64-bit hashes of an item path, taken a byte at a time so that a folder's path is
// hashed once and each of its names goes on from there.
struct PathHash {
    std::uint64_t a = 0xcbf29ce484222325ULL;
    std::uint64_t b = 0x6c62272e07bb0142ULL;

    void add(const char* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(p[i]);
            a = (a ^ c) * 0x100000001b3ULL;
            b = (b ^ c) * 0xff51afd7ed558ccdULL;
        }
    }
};

// Spreads every bit of `k` over the whole result, so that close stamps give far hashes.
std::uint64_t mix64(std::uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

std::string errno_text(const char* what, const std::string& p, int error)
{
    return std::string(what) + " " + p + ": " + std::strerror(error);
}

// A folder being walked. Its descriptor stays open while its entries are examined and its
// subfolders opened, relative to it: nothing above it is looked up again, and a folder
// moved meanwhile cannot lead the walk out of the tree.
struct OpenFolder {
    DIR* dir = nullptr;
    std::uint32_t index = 0;
    DatasetTree::Walk::Folder* folder = nullptr;
    std::string path;                                             // in the file system, for error messages
    PathHash hash;                                                // of the folder's item path
    std::vector<std::pair<std::uint32_t, unsigned char>> entries; // name offset, d_type

    OpenFolder() = default;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder()
    {
        if (dir)
            ::closedir(dir);
    }
    int fd() const { return ::dirfd(dir); }
};

// A piece of the walk's work: a folder to open and read (`name` in `folder`, or the top
// folder when `folder` is empty), or entries [begin, end) of a read folder to examine.
struct WalkTask {
    std::shared_ptr<OpenFolder> folder;
    bool read = false;
    std::uint32_t name = 0;
    std::uint32_t begin = 0, end = 0;
};

// Entries are examined in pieces of this many, so that a single large folder is shared
// out between the threads too, with one lock taken per piece rather than per file.
constexpr std::uint32_t ENTRIES_PER_TASK = 256;

// Walks a tree on several threads: on an unchanged tree the listing costs little more
// than one stat() per entry, and those are shared out between the cores.
class TreeWalker {
public:
    // `watch` (when not null) is asked to watch every folder the walk reads, so that a
    // later listing can learn from it that nothing changed.
    TreeWalker(const fs::path& top, const std::string& top_item_path, DatasetTree::Walk* out, TreeWatch* watch)
        : top_(top), top_item_path_(top_item_path), out_(out), watch_(watch)
    {
    }

    void run()
    {
        if (watch_)
            out_->watched.cover.since = watch_->now();
        stack_.push_back(WalkTask{nullptr, true, 0, 0, 0});
        const unsigned n = std::min(std::max(1u, std::thread::hardware_concurrency()), 8u);
        std::vector<std::thread> threads;
        for (unsigned t = 1; t < n; ++t)
            threads.emplace_back([this] { work(); });
        work();
        for (auto& t : threads)
            t.join();
        out_->watched.cover.whole = watch_ && watching_ && !unwatched_ && !failed_;
        if (failed_) {
            out_->error = error_;
            out_->folders.clear();
            out_->files.clear();
        }
    }

private:
    // What one thread found; merged into the walk when it is done.
    struct Local {
        std::vector<DatasetTree::Walk::File> files;
        std::uint64_t sum_a = 0, sum_b = 0;
        std::vector<WalkTask> new_tasks;
        std::vector<TreeWatch::Watch> watches;
        bool unwatched = false; // something was found that the watches cannot vouch for
    };

    void work()
    {
        Local local;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return failed_ || !stack_.empty() || active_ == 0; });
            if (failed_ || stack_.empty())
                break;
            WalkTask task = std::move(stack_.back());
            stack_.pop_back();
            ++active_;
            lock.unlock();
            std::string error;
            const bool ok = task.read ? read_folder(task, &local, &error) : examine(task, &local, &error);
            task.folder.reset();
            lock.lock();
            --active_;
            if (!ok && !failed_) {
                failed_ = true;
                error_ = std::move(error);
            }
            for (WalkTask& t : local.new_tasks)
                stack_.push_back(std::move(t));
            if (!local.new_tasks.empty() || active_ == 0 || failed_)
                wake_.notify_all();
            local.new_tasks.clear();
        }
        if (out_->files.empty())
            out_->files = std::move(local.files);
        else
            out_->files.insert(out_->files.end(), local.files.begin(), local.files.end());
        out_->fingerprint.sum_a += local.sum_a;
        out_->fingerprint.sum_b += local.sum_b;
        out_->fingerprint.files = out_->files.size();
        std::vector<TreeWatch::Watch>& watches = out_->watched.cover.watches;
        watches.insert(watches.end(), local.watches.begin(), local.watches.end());
        unwatched_ = unwatched_ || local.unwatched;
    }

    bool read_folder(const WalkTask& task, Local* local, std::string* error)
    {
        const OpenFolder* parent = task.folder.get();
        const char* name = parent ? parent->folder->names.data() + task.name : nullptr;
        auto open = std::make_shared<OpenFolder>();
        open->path = parent ? parent->path + "/" + name : top_.string();
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        const int fd = parent ? ::openat(parent->fd(), name, flags) : ::open(top_.c_str(), flags);
        if (fd < 0) {
            if (errno == ENOENT && parent)
                return true; // removed since its parent was read
            *error = errno_text("cannot open the folder", open->path, errno);
            return false;
        }
        open->dir = ::fdopendir(fd);
        if (!open->dir) {
            *error = errno_text("cannot read the folder", open->path, errno);
            ::close(fd);
            return false;
        }
        if (watch_)
            watch_folder(fd, parent == nullptr, local);
        auto folder = std::make_unique<DatasetTree::Walk::Folder>();
        if (parent) {
            folder->item_path = parent->folder->item_path + "/" + name;
            open->hash = parent->hash;
            open->hash.add("/", 1);
            open->hash.add(name, std::strlen(name));
        } else {
            folder->item_path = top_item_path_;
            open->hash.add(top_item_path_.data(), top_item_path_.size());
        }
        std::string& names = folder->names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(open->dir);
            if (!entry) {
                if (errno != 0) {
                    *error = errno_text("cannot read the folder", open->path, errno);
                    return false;
                }
                break;
            }
            const char* entry_name = entry->d_name;
            if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0)
                continue;
            const unsigned char type = entry->d_type;
            if (type == DT_LNK || (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR))
                continue;
            const size_t length = std::strlen(entry_name);
            if (type == DT_REG && is_temp_name(entry_name, length))
                continue;
            open->entries.emplace_back(std::uint32_t(names.size()), type);
            names.append(entry_name, length + 1);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open->index = std::uint32_t(out_->folders.size());
            open->folder = folder.get();
            out_->folders.push_back(std::move(folder));
        }
        const auto count = std::uint32_t(open->entries.size());
        for (std::uint32_t begin = 0; begin < count; begin += ENTRIES_PER_TASK)
            local->new_tasks.push_back(WalkTask{open, false, 0, begin, std::min(count, begin + ENTRIES_PER_TASK)});
        return true;
    }

    bool examine(const WalkTask& task, Local* local, std::string* error)
    {
        const OpenFolder& open = *task.folder;
        const std::string& names = open.folder->names;
        const int fd = open.fd();
        for (std::uint32_t i = task.begin; i < task.end; ++i) {
            const std::uint32_t offset = open.entries[i].first;
            const char* name = names.data() + offset;
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue; // removed since the folder was read
                *error = errno_text("cannot examine", open.path + "/" + name, errno);
                return false;
            }
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
                continue;
            // A write through another link, from outside the watched folders, is not
            // noticed in them. (A link made after this is not noticed either: the age limit
            // on a kept answer is what catches writes through it.)
            if (S_ISREG(st.st_mode) && st.st_nlink != 1)
                local->unwatched = true;
            const size_t length = std::strlen(name);
            if (S_ISREG(st.st_mode) && is_temp_name(name, length))
                continue;
            // A client could neither show nor ask for such a name again; listing it under
            // another name would only make its sync fail on a file that does not exist.
            // The same names are left out of a bucket's listings.
            if (!is_publishable_name(std::string_view(name, length))) {
                report_unlistable_name(open.folder->item_path + "/" + name);
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                local->new_tasks.push_back(WalkTask{task.folder, true, offset, 0, 0});
                continue;
            }
            const FileStamp stamp = stamp_of(st);
            local->files.push_back(DatasetTree::Walk::File{open.index, offset, stamp});
            PathHash h = open.hash;
            h.add("/", 1);
            h.add(name, length);
            // The change time too: a rewrite can keep the size and put the modification
            // time back, never the change time.
            local->sum_a += mix64(
                mix64(mix64(mix64(h.a ^ stamp.size) ^ std::uint64_t(stamp.mtime_ns)) ^ std::uint64_t(stamp.ctime_ns)) ^
                stamp.inode);
            const std::uint64_t k = 0x9e3779b97f4a7c15ULL;
            local->sum_b += mix64(mix64(mix64(mix64(h.b + stamp.size * k) + std::uint64_t(stamp.mtime_ns) * k) +
                                        std::uint64_t(stamp.ctime_ns) * k) +
                                  stamp.inode * k);
        }
        return true;
    }

    // Watches the folder before its entries are read: a change after this is noticed, and
    // one before it is seen by the walk. Only local file systems that report every change
    // are trusted, and only the walked folder's own: another one mounted inside may not.
    void watch_folder(int fd, bool top, Local* local)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            local->unwatched = true;
            return;
        }
        if (top) {
            // Read before any other task exists: the other threads see it through the lock.
            struct statfs fs_info;
            watching_ = ::fstatfs(fd, &fs_info) == 0 && reports_every_change(fs_info);
            out_->watched.device = std::uint64_t(st.st_dev);
            out_->watched.inode = std::uint64_t(st.st_ino);
        } else if (std::uint64_t(st.st_dev) != out_->watched.device) {
            local->unwatched = true;
            return;
        }
        TreeWatch::Watch watch;
        if (watching_ && watch_->watch(fd, &watch))
            local->watches.push_back(watch);
        else
            local->unwatched = true;
    }

    static bool reports_every_change(const struct statfs& fs_info)
    {
        switch (static_cast<unsigned long>(fs_info.f_type)) {
        case 0xEF53UL:     // ext2, ext3, ext4
        case 0x58465342UL: // XFS
        case 0x9123683EUL: // Btrfs
        case 0x01021994UL: // tmpfs
            return true;
        default: // network file systems change under other machines' hands, and the rest is untried
            return false;
        }
    }

    const fs::path top_;
    const std::string top_item_path_;
    DatasetTree::Walk* out_;
    TreeWatch* const watch_;
    bool watching_ = false;
    bool unwatched_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<WalkTask> stack_;
    unsigned active_ = 0;
    bool failed_ = false;
    std::string error_;
};

// Kept small: a listing of a large tree holds one of these per file.
struct FoundFile {
    std::string item_path;
    FileStamp stamp;
};

} // namespace

DatasetTree::Walk DatasetTree::walk(const fs::path& dir)
{
    Walk walk;
    const std::string rel = dir.lexically_relative(root_).generic_string();
    const std::string top_item_path = rel.empty() || rel == "." ? std::string() : "/" + rel;
    if (!is_valid_utf8(top_item_path)) {
        walk.error = "the folder name is not valid UTF-8";
        return walk;
    }
    walk.item_path = top_item_path;
    walk.cache_mark = cache_.mark();
    TreeWalker(dir, top_item_path, &walk, watch_.usable() ? &watch_ : nullptr).run();
    walk.answered = std::make_shared<std::atomic<std::int64_t>>(steady_ns());
    walk.watched.ready = walk.answered;
    return walk;
}

bool DatasetTree::unchanged(const fs::path& dir, const Watched& watched)
{
    if (!watched.ready || steady_ns() - watched.ready->load() >= std::chrono::nanoseconds(TRUSTED_FOR).count())
        return false;
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || std::uint64_t(st.st_dev) != watched.device ||
        std::uint64_t(st.st_ino) != watched.inode)
        return false;
    return watch_.unchanged(watched.cover);
}

DatasetTree::Listing DatasetTree::list(Walk walk, bool with_md5)
{
    Listing listing;
    if (!walk.error.empty()) {
        listing.error = std::move(walk.error);
        return listing;
    }
    std::vector<FoundFile> found;
    found.reserve(walk.files.size());
    for (const Walk::File& f : walk.files) {
        const Walk::Folder& folder = *walk.folders[f.folder];
        const char* name = folder.names.data() + f.name;
        std::string item_path;
        item_path.reserve(folder.item_path.size() + 1 + std::strlen(name));
        item_path += folder.item_path;
        item_path += '/';
        item_path += name;
        found.push_back(FoundFile{std::move(item_path), f.stamp});
    }
    const std::string walked_folder = root_.string() + walk.item_path;
    const std::uint64_t cache_mark = walk.cache_mark;
    const std::shared_ptr<std::atomic<std::int64_t>> answered = std::move(walk.answered);
    walk = Walk(); // not needed any more: a large tree's walk is megabytes
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.item_path < b.item_path; });
    std::vector<char> vanished(found.size(), 0);
    if (with_md5) {
        listing.digests.resize(found.size());
        // Digests not in the cache are computed on a thread per core: the first listing of
        // a large tree is bounded by the disk rather than by one core.
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex error_mutex;
        const std::string root_text = root_.string();
        auto work = [&]() {
            std::string file;
            for (size_t i = next++; i < found.size() && !failed; i = next++) {
                const FoundFile& f = found[i];
                file.assign(root_text).append(f.item_path);
                int error = 0;
                if (digest(file, f.stamp, &listing.digests[i], &error))
                    continue;
                if (error == ENOENT) {
                    vanished[i] = 1; // removed since the walk saw it
                    continue;
                }
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!failed.exchange(true))
                    listing.error = errno_text("cannot read", file, error);
            }
        };
        const unsigned n = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()),
                                              unsigned(std::clamp<size_t>(found.size(), 1, 8)));
        std::vector<std::thread> threads;
        for (unsigned t = 1; t < n; ++t)
            threads.emplace_back(work);
        work();
        for (auto& t : threads)
            t.join();
        // Every file of the folder has been looked up (none, when it is empty): the entries
        // below it that were not are of files deleted or renamed since.
        if (!failed)
            cache_.drop_unused_below(walked_folder, cache_mark);
        cache_.save();
        if (failed) {
            listing.digests.clear();
            return listing;
        }
    }
    listing.items.reserve(found.size());
    size_t kept = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (vanished[i]) {
            listing.as_walked = false;
            continue;
        }
        const FileStamp& stamp = found[i].stamp;
        Item item;
        item.path = std::move(found[i].item_path);
        item.size = stamp.size;
        item.mtime = stamp.mtime_ns >= 0 ? stamp.mtime_ns / 1000000000 : (stamp.mtime_ns + 1) / 1000000000 - 1;
        listing.items.push_back(std::move(item));
        if (with_md5)
            listing.digests[kept] = listing.digests[i];
        ++kept;
    }
    if (with_md5)
        listing.digests.resize(kept);
    // The answer's age counts from now: it is sent again without a walk for a short while
    // after it was made, however long its digests took (a listing asked for right after
    // the first of a large tree is not a walk).
    if (answered)
        answered->store(steady_ns());
    return listing;
}

std::optional<DatasetTree::Item> DatasetTree::info(const fs::path& file, bool with_md5)
{
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || is_temp_name(file.filename().string()))
        return std::nullopt;
    Item item;
    item.path = item_path(file);
    item.size = std::uintmax_t(st.st_size);
    item.mtime = std::int64_t(st.st_mtim.tv_sec);
    if (with_md5) {
        Digest md5;
        int error = 0;
        if (!digest(file.native(), stamp_of(st), &md5, &error))
            return std::nullopt;
        item.md5 = hex(md5);
    }
    return item;
}

DatasetTree::UploadResult DatasetTree::begin_upload(const std::string& filename, const std::string& subdir,
                                                    std::unique_ptr<PendingUpload>* pending)
{
    UploadResult result;
    auto refuse = [&](int status, const std::string& message) {
        result.status = status;
        result.message = message;
        return result;
    };
    if (const auto problem = upload_name_problem(filename, subdir))
        return refuse(400, *problem);
    if (is_temp_name(filename))
        return refuse(400, "invalid filename");
    // Checked above: the sub-folder has safe segments.
    const std::vector<std::string> segments = safe_segments(subdir).value_or(std::vector<std::string>());

    // Walk down from "uploads", creating what is missing; a link or a file on the way is
    // refused, so the walk can never be led out of the tree.
    std::error_code ec;
    fs::path dir = uploads_root();
    fs::create_directory(dir, ec);
    if (fs::is_symlink(fs::symlink_status(dir, ec)) || !fs::is_directory(dir, ec))
        return refuse(500, "the uploads folder is not a folder");
    for (const std::string& segment : segments) {
        dir /= segment;
        const fs::file_status status = fs::symlink_status(dir, ec);
        if (fs::exists(status)) {
            if (fs::is_symlink(status) || !fs::is_directory(status))
                return refuse(400, "invalid subdir");
        } else if (!fs::create_directory(dir, ec) && ec) {
            return refuse(500, "cannot create folder: " + ec.message());
        }
    }
    const fs::path target = dir / filename;
    if (!inside_root(target.parent_path()))
        return refuse(400, "invalid subdir");
    const fs::file_status target_status = fs::symlink_status(target, ec);
    if (fs::exists(target_status) && fs::is_directory(target_status))
        return refuse(409, "a folder of that name exists");

    std::unique_ptr<PendingUpload> upload(new PendingUpload);
    upload->temp_ = (dir / ("." + filename.substr(0, 150) + TEMP_MARK + "XXXXXX")).string();
    upload->fd_ = ::mkostemp(upload->temp_.data(), O_CLOEXEC);
    if (upload->fd_ < 0)
        return refuse(500, std::string("cannot write: ") + std::strerror(errno));
    ::fchmod(upload->fd_, 0666 & ~umask_); // mkstemp makes it private; uploads are ordinary files
    upload->target_ = target;
    upload->relative_ = target.lexically_relative(root_).generic_string();
    *pending = std::move(upload);
    return result;
}

DatasetTree::PendingUpload::~PendingUpload()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

bool DatasetTree::PendingUpload::write(const char* data, size_t length)
{
    size_t done = 0;
    while (!failed_ && done < length) {
        const ssize_t n = ::write(fd_, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed_ = true;
            error_ = errno;
            break;
        }
        done += size_t(n);
    }
    written_ += done;
    return !failed_;
}

DatasetTree::UploadResult DatasetTree::PendingUpload::commit()
{
    UploadResult result;
    bool ok = !failed_;
    if (ok && ::fsync(fd_) != 0) {
        ok = false;
        error_ = errno;
    }
    if (::close(fd_) != 0 && ok) {
        ok = false;
        error_ = errno;
    }
    fd_ = -1;
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error_ = errno;
    }
    if (!ok) {
        result.status = 500;
        result.message = std::string("cannot write: ") + std::strerror(error_);
        return result; // the destructor removes the temporary file
    }
    temp_.clear();
    result.path = relative_;
    result.size = written_;
    return result;
}

DatasetTree::UploadResult DatasetTree::store_upload(const std::string& filename, const std::string& subdir,
                                                    const std::string& body)
{
    std::unique_ptr<PendingUpload> pending;
    UploadResult result = begin_upload(filename, subdir, &pending);
    if (result.status != 200)
        return result;
    pending->write(body.data(), body.size());
    return pending->commit();
}
