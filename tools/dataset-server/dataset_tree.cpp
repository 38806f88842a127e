#include "dataset_tree.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

static const char* const TEMP_MARK = ".upload-tmp-";

bool is_valid_utf8(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        static const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

DatasetTree::DatasetTree(const fs::path& root) : root_(fs::canonical(root))
{
    // umask() can only be read by setting it; do that once, before any thread exists.
    umask_ = ::umask(0);
    ::umask(umask_);
}

bool DatasetTree::is_temp_name(const std::string& name)
{
    return !name.empty() && name[0] == '.' && name.find(TEMP_MARK) != std::string::npos;
}

// Splits a "/"-separated path into segments, refusing anything that could climb out or
// that means different things on different systems.
static std::optional<std::vector<std::string>> safe_segments(const std::string& text)
{
    std::vector<std::string> segments;
    if (text.find('\0') != std::string::npos || text.find('\\') != std::string::npos)
        return std::nullopt;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string segment = text.substr(start, end - start);
        if (segment == "." || segment == "..")
            return std::nullopt;
        if (!segment.empty())
            segments.push_back(segment);
        start = end + 1;
    }
    return segments;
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
    for (const std::string& s : *segments)
        p /= s;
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
    return FileStamp{std::uint64_t(st.st_size), mtime_ns_of(st), std::uint64_t(st.st_ino)};
}

std::string DatasetTree::md5(const fs::path& file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return std::string();
    Digest result;
    int error = 0;
    return digest(file, stamp_of(st), &result, &error) ? hex(result) : std::string();
}

bool DatasetTree::digest(const fs::path& file, const FileStamp& stamp, Digest* md5, int* error)
{
    if (cache_.find(file.native(), stamp, md5))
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
    cache_.store(file.native(), stamp, *md5);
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
    std::fprintf(stderr, "not listed (the name is not valid UTF-8): %s\n", shown.c_str());
}

// Kept small: a listing of a large tree holds one of these per file.
struct FoundFile {
    std::string item_path;
    std::uint64_t size;
    std::int64_t mtime_ns;
    std::uint64_t inode;
};

std::string errno_text(const char* what, const fs::path& p, int error)
{
    return std::string(what) + " " + p.string() + ": " + std::strerror(error);
}

// Every plain file below `top`. Any error on the way (a folder that cannot be opened or
// read, an entry that cannot be examined, running out of file descriptors) ends the walk
// with `error` set; only entries that vanish while the walk runs are passed over, since
// they are gone and a listing without them is true.
bool walk_tree(const fs::path& top, const std::string& top_item_path, std::vector<FoundFile>* found, std::string* error)
{
    std::vector<std::pair<fs::path, std::string>> pending{{top, top_item_path}};
    while (!pending.empty()) {
        const auto [dir, dir_item_path] = std::move(pending.back());
        pending.pop_back();
        const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (dir_fd < 0) {
            if (errno == ENOENT && dir != top)
                continue;
            *error = errno_text("cannot open the folder", dir, errno);
            return false;
        }
        DIR* d = ::fdopendir(dir_fd);
        if (!d) {
            *error = errno_text("cannot read the folder", dir, errno);
            ::close(dir_fd);
            return false;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(d);
            if (!entry) {
                if (errno != 0) {
                    *error = errno_text("cannot read the folder", dir, errno);
                    ::closedir(d);
                    return false;
                }
                break;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const unsigned char type = entry->d_type;
            if (type == DT_LNK || (type != DT_UNKNOWN && type != DT_REG && type != DT_DIR))
                continue;
            if (type == DT_REG && DatasetTree::is_temp_name(name))
                continue;
            const std::string item_path = dir_item_path + "/" + name;
            struct stat st;
            if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                *error = errno_text("cannot examine", dir / name, errno);
                ::closedir(d);
                return false;
            }
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
                continue;
            if (S_ISREG(st.st_mode) && DatasetTree::is_temp_name(name))
                continue;
            // A client could neither show nor ask for such a name again; listing it under
            // another name would only make its sync fail on a file that does not exist.
            if (!is_valid_utf8(name)) {
                report_unlistable_name(item_path);
                continue;
            }
            if (S_ISDIR(st.st_mode))
                pending.emplace_back(dir / name, item_path);
            else
                found->push_back(
                    FoundFile{item_path, std::uint64_t(st.st_size), mtime_ns_of(st), std::uint64_t(st.st_ino)});
        }
        ::closedir(d);
    }
    return true;
}

} // namespace

DatasetTree::Listing DatasetTree::list(const fs::path& dir, bool with_md5)
{
    Listing listing;
    std::vector<FoundFile> found;
    const std::string rel = dir.lexically_relative(root_).generic_string();
    const std::string top_item_path = rel.empty() || rel == "." ? std::string() : "/" + rel;
    if (!is_valid_utf8(top_item_path)) {
        listing.error = "the folder name is not valid UTF-8";
        return listing;
    }
    if (!walk_tree(dir, top_item_path, &found, &listing.error))
        return listing;
    std::sort(found.begin(), found.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.item_path < b.item_path; });
    std::vector<char> vanished(found.size(), 0);
    if (with_md5 && !found.empty()) {
        listing.digests.resize(found.size());
        // Digests not in the cache are computed on a thread per core: the first listing of
        // a large tree is bounded by the disk rather than by one core.
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::mutex error_mutex;
        const std::string root_text = root_.string();
        auto work = [&]() {
            for (size_t i = next++; i < found.size() && !failed; i = next++) {
                const FoundFile& f = found[i];
                const fs::path file = root_text + f.item_path;
                int error = 0;
                if (digest(file, FileStamp{f.size, f.mtime_ns, f.inode}, &listing.digests[i], &error))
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
                                              unsigned(std::min<size_t>(found.size(), 8)));
        std::vector<std::thread> threads;
        for (unsigned t = 1; t < n; ++t)
            threads.emplace_back(work);
        work();
        for (auto& t : threads)
            t.join();
        cache_.save();
        if (failed) {
            listing.digests.clear();
            return listing;
        }
    }
    listing.items.reserve(found.size());
    size_t kept = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (vanished[i])
            continue;
        Item item;
        item.path = std::move(found[i].item_path);
        item.size = found[i].size;
        item.mtime = found[i].mtime_ns >= 0 ? found[i].mtime_ns / 1000000000 : (found[i].mtime_ns + 1) / 1000000000 - 1;
        listing.items.push_back(std::move(item));
        if (with_md5)
            listing.digests[kept] = listing.digests[i];
        ++kept;
    }
    if (with_md5)
        listing.digests.resize(kept);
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
        if (!digest(file, stamp_of(st), &md5, &error))
            return std::nullopt;
        item.md5 = hex(md5);
    }
    return item;
}

static bool has_forbidden(const std::string& text)
{
    return text.find("..") != std::string::npos || text.find('\\') != std::string::npos ||
           text.find('\0') != std::string::npos || (!text.empty() && text[0] == '/');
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
    if (filename.empty() || filename == "." || has_forbidden(filename) || filename.find('/') != std::string::npos)
        return refuse(400, "invalid filename");
    if (is_temp_name(filename))
        return refuse(400, "invalid filename");
    if (has_forbidden(subdir))
        return refuse(400, "invalid subdir");
    const auto segments = safe_segments(subdir);
    if (!segments)
        return refuse(400, "invalid subdir");

    // Walk down from "uploads", creating what is missing; a link or a file on the way is
    // refused, so the walk can never be led out of the tree.
    std::error_code ec;
    fs::path dir = uploads_root();
    fs::create_directory(dir, ec);
    if (fs::is_symlink(fs::symlink_status(dir, ec)) || !fs::is_directory(dir, ec))
        return refuse(500, "the uploads folder is not a folder");
    for (const std::string& segment : *segments) {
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
