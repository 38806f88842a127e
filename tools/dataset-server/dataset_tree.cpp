#include "dataset_tree.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

static const char* const TEMP_MARK = ".upload-tmp-";

std::string md5_of_path(const fs::path& file)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return std::string();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<unsigned char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
        if (n > 0)
            EVP_DigestUpdate(ctx, buffer.data(), n);
        if (n < buffer.size()) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return std::string();
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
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

std::string DatasetTree::md5(const fs::path& file)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return std::string();
    const std::int64_t mtime_ns = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    const std::string key = file.string();
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        auto it = cache_.find(key);
        if (it != cache_.end() && it->second.size == std::uintmax_t(st.st_size) && it->second.mtime_ns == mtime_ns &&
            it->second.inode == std::uintmax_t(st.st_ino))
            return it->second.md5;
    }
    const std::string digest = md5_of_path(file);
    if (!digest.empty()) {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        cache_[key] = CacheEntry{std::uintmax_t(st.st_size), mtime_ns, std::uintmax_t(st.st_ino), digest};
    }
    return digest;
}

std::vector<DatasetTree::Item> DatasetTree::list(const fs::path& dir, bool with_md5)
{
    std::vector<Item> items;
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status))
            continue;
        if (is_temp_name(it->path().filename().string()))
            continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    items.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        struct stat st;
        items[i].path = item_path(files[i]);
        if (::stat(files[i].c_str(), &st) == 0) {
            items[i].size = std::uintmax_t(st.st_size);
            items[i].mtime = std::int64_t(st.st_mtim.tv_sec);
        }
    }
    if (with_md5 && !files.empty()) {
        // Digests not in the cache are computed on a few threads: the first listing of a
        // large tree is bounded by the disk rather than by one core.
        std::atomic<size_t> next{0};
        auto work = [&]() {
            for (size_t i = next++; i < files.size(); i = next++)
                items[i].md5 = md5(files[i]);
        };
        const unsigned n = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()),
                                              unsigned(std::min<size_t>(files.size(), 4)));
        std::vector<std::thread> threads;
        for (unsigned t = 1; t < n; ++t)
            threads.emplace_back(work);
        work();
        for (auto& t : threads)
            t.join();
    }
    return items;
}

std::optional<DatasetTree::Item> DatasetTree::info(const fs::path& file, bool with_md5)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || !fs::is_regular_file(status) || is_temp_name(file.filename().string()))
        return std::nullopt;
    Item item;
    item.path = item_path(file);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    item.size = std::uintmax_t(st.st_size);
    item.mtime = std::int64_t(st.st_mtim.tv_sec);
    if (with_md5) {
        item.md5 = md5(file);
        if (item.md5.empty())
            return std::nullopt;
    }
    return item;
}

static bool has_forbidden(const std::string& text)
{
    return text.find("..") != std::string::npos || text.find('\\') != std::string::npos ||
           text.find('\0') != std::string::npos || (!text.empty() && text[0] == '/');
}

DatasetTree::UploadResult DatasetTree::store_upload(const std::string& filename, const std::string& subdir,
                                                    const std::string& body)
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

    std::string temp = (dir / ("." + filename.substr(0, 150) + TEMP_MARK + "XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return refuse(500, std::string("cannot write: ") + std::strerror(errno));
    ::fchmod(fd, 0666 & ~umask_); // mkstemp makes it private; uploads are ordinary files
    size_t written = 0;
    bool ok = true;
    while (written < body.size()) {
        const ssize_t n = ::write(fd, body.data() + written, body.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        written += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temp.c_str());
        return refuse(500, "cannot write: " + reason);
    }
    result.path = target.lexically_relative(root_).generic_string();
    result.size = body.size();
    return result;
}
