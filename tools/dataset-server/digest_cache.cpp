#include "digest_cache.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

std::string md5_hex(const Md5& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string text(32, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    return text;
}

bool md5_of_fd(int fd, Md5* md5, int* error)
{
    // One buffer per thread: the digests of a large tree are thousands of small files, and
    // a fresh large buffer for each would cost more than reading the file.
    thread_local std::vector<unsigned char> buffer(256 * 1024);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx, buffer.data(), size_t(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (!ok || length != md5->size())
        return false;
    std::copy(digest, digest + length, md5->begin());
    return true;
}

std::string md5_of_path(const fs::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    Md5 md5;
    int error = 0;
    const bool ok = md5_of_fd(fd, &md5, &error);
    ::close(fd);
    return ok ? md5_hex(md5) : std::string();
}

bool DigestCache::find(const std::string& path, const FileStamp& stamp, Md5* md5)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !(it->second.stamp == stamp))
        return false;
    *md5 = it->second.md5;
    it->second.used = mark_;
    return true;
}

void DigestCache::store(const std::string& path, const FileStamp& stamp, const Md5& md5)
{
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[path] = Entry{stamp, md5, mark_};
    changed_ = true;
}

std::uint64_t DigestCache::mark()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ++mark_;
}

void DigestCache::drop_unused_below(const std::string& folder, std::uint64_t mark)
{
    const std::string prefix = folder + '/';
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        // Used since the mark (by this pass or by another one started later) or outside
        // the folder: kept.
        if (it->second.used >= mark || it->first.compare(0, prefix.size(), prefix) != 0) {
            ++it;
            continue;
        }
        it = entries_.erase(it);
        changed_ = true;
    }
}

// The first line of the file, naming what the lines after it hold. A file without it was
// written before the change time was kept: its stamps cannot tell every rewrite, so it is
// not read and the digests are computed again.
static const char* const FILE_HEADER = "boxwright-digests 2";

// After the header, one line per file: md5 size mtime_ns ctime_ns inode path. Names with a
// line break are not kept.
void DigestCache::load(const fs::path& file)
{
    file_ = file;
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = 0;
    bool header = true;
    while ((length = ::getline(&line, &capacity, in)) > 0) {
        if (line[length - 1] == '\n')
            line[--length] = '\0';
        if (header) {
            if (std::strcmp(line, FILE_HEADER) != 0) {
                changed_ = true; // written anew in the current form by the next save()
                break;
            }
            header = false;
            continue;
        }
        char md5_text[33];
        unsigned long long size = 0, inode = 0;
        long long mtime_ns = 0, ctime_ns = 0;
        int used = 0;
        if (std::sscanf(line, "%32s %llu %lld %lld %llu %n", md5_text, &size, &mtime_ns, &ctime_ns, &inode, &used) !=
                5 ||
            used <= 0 || std::strlen(md5_text) != 32)
            continue;
        Entry entry{FileStamp{size, mtime_ns, ctime_ns, inode}, {}, 0};
        bool good = true;
        for (size_t i = 0; i < 16 && good; ++i) {
            unsigned int byte = 0;
            good = std::sscanf(md5_text + 2 * i, "%2x", &byte) == 1;
            entry.md5[i] = static_cast<unsigned char>(byte);
        }
        if (good && md5_hex(entry.md5) == md5_text)
            entries_[std::string(line + used, size_t(length - used))] = entry;
    }
    std::free(line);
    std::fclose(in);
}

void DigestCache::save()
{
    if (file_.empty() || !changed_.exchange(false))
        return;
    std::lock_guard<std::mutex> file_lock(file_mutex_);
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    std::string temp = file_.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        ::unlink(temp.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(out, "%s\n", FILE_HEADER);
        for (const auto& [path, entry] : entries_) {
            if (path.find('\n') != std::string::npos)
                continue;
            std::fprintf(out, "%s %llu %lld %lld %llu %s\n", md5_hex(entry.md5).c_str(),
                         (unsigned long long)entry.stamp.size, (long long)entry.stamp.mtime_ns,
                         (long long)entry.stamp.ctime_ns, (unsigned long long)entry.stamp.inode, path.c_str());
        }
    }
    // A cache lost in a crash is computed again; no need to wait for the disk.
    if (std::fclose(out) != 0 || ::rename(temp.c_str(), file_.c_str()) != 0)
        ::unlink(temp.c_str());
}
