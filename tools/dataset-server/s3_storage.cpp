#include "s3_storage.h"

#include "ascii_lower.h"
#include "content_type.h"
#include "listing_json.h"
#include "path_rules.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unordered_set>
#include <unistd.h>

using json = nlohmann::json;

static std::shared_ptr<const std::string> error_body(const std::string& message)
{
    return std::make_shared<const std::string>(
        json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A key as a log line may hold it: bytes outside printable ASCII as \xNN.
static std::string printable(const std::string& key)
{
    std::string out;
    for (const char c : key.substr(0, 300)) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7f || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

// A listing cap for a message: "256 MB", or bytes when it is not whole megabytes.
static std::string bytes_text(std::uint64_t bytes)
{
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes) + " bytes";
}

static bool is_plain_md5(const std::string& etag)
{
    if (etag.size() != 32)
        return false;
    for (const char c : etag) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

static std::string hex(const unsigned char* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

namespace {

struct MdFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdFree>;

MdContext start_digest(const EVP_MD* md)
{
    MdContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
        throw std::runtime_error("cannot compute digests");
    return context;
}

std::string finish_digest(EVP_MD_CTX* context)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// An upload waits in an unnamed temporary file until it is complete; only then is it sent
// to the bucket in one PutObject, which stores the object whole or not at all.
class S3Upload : public DatasetStorage::Upload {
public:
    S3Upload(ObjectStore& store, std::string key, std::string relative, int fd)
        : store_(store), key_(std::move(key)), relative_(std::move(relative)), fd_(fd), md5_(start_digest(EVP_md5())),
          sha256_(start_digest(EVP_sha256()))
    {
    }
    ~S3Upload() override { ::close(fd_); }
    S3Upload(const S3Upload&) = delete;
    S3Upload& operator=(const S3Upload&) = delete;

    bool write(const char* data, size_t length) override
    {
        EVP_DigestUpdate(md5_.get(), data, length);
        EVP_DigestUpdate(sha256_.get(), data, length);
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd_, data + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        written_ += length;
        return true;
    }

    std::uintmax_t written() const override { return written_; }

    DatasetStorage::UploadResult commit() override
    {
        const std::string md5 = finish_digest(md5_.get());
        const std::string sha256 = finish_digest(sha256_.get());
        unsigned char md5_base64[32] = {};
        EVP_EncodeBlock(md5_base64, reinterpret_cast<const unsigned char*>(md5.data()), int(md5.size()));
        const ObjectStore::Outcome outcome = store_.put(
            key_, fd_, written_, reinterpret_cast<const char*>(md5_base64),
            hex(reinterpret_cast<const unsigned char*>(sha256.data()), sha256.size()));
        DatasetStorage::UploadResult result;
        if (!outcome.ok()) {
            std::fprintf(stderr, "upload of %s failed: %s\n", printable(relative_).c_str(), outcome.reason.c_str());
            result.status = outcome.status == 404 ? 502 : outcome.status;
            result.message = outcome.reason;
            return result;
        }
        result.path = relative_;
        result.size = written_;
        return result;
    }

private:
    ObjectStore& store_;
    std::string key_;
    std::string relative_;
    int fd_;
    MdContext md5_;
    MdContext sha256_;
    std::uintmax_t written_ = 0;
};

} // namespace

S3Storage::S3Storage(ObjectStore& store, Options options) : store_(store), options_(std::move(options))
{
    if (!options_.prefix.empty())
        key_prefix_ = options_.prefix + "/";
    if (options_.upload_dir.empty())
        options_.upload_dir = "/tmp";
}

std::string S3Storage::key_of(const std::string& path) const
{
    const std::string relative = path.empty() || path[0] != '/' ? path : path.substr(1);
    return is_publishable_path(relative) ? key_prefix_ + relative : std::string();
}

bool S3Storage::md5_of(const ObjectStore::Object& object, std::string* md5, ObjectStore::Outcome* outcome)
{
    if (is_plain_md5(object.etag)) {
        *md5 = ascii_lower(object.etag);
        return true;
    }
    *md5 = digests_.find(object.key, object.size, object.etag);
    if (!md5->empty())
        return true;
    // An object uploaded in parts has an ETag made from its parts' digests, not the MD5 of
    // its bytes: read it once.
    MdContext context = start_digest(EVP_md5());
    std::uintmax_t read = 0;
    *outcome = store_.get(object.key, object.etag, [&](const char* data, size_t length) {
        read += length;
        return EVP_DigestUpdate(context.get(), data, length) == 1;
    });
    if (outcome->ok() && read != object.size) {
        outcome->status = 502;
        outcome->reason = "digest: the storage sent a file of another length than it listed";
    }
    if (!outcome->ok())
        return false;
    const std::string digest = finish_digest(context.get());
    *md5 = hex(reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
    digests_.remember(object.key, object.size, object.etag, *md5);
    return true;
}

DatasetStorage::Listed S3Storage::list(const std::string& folder, bool with_md5)
{
    Listed listed;
    auto fail = [&](int status, const std::string& reason) {
        std::fprintf(stderr, "listing of %s refused: %s\n", printable(folder).c_str(), reason.c_str());
        listed.status = status;
        listed.body = error_body(reason);
        return listed;
    };
    std::string prefix = key_prefix_;
    if (folder != "/") {
        const std::string key = key_of(folder);
        if (key.empty())
            return fail(400, "invalid path");
        prefix = key + "/";
    }

    // The answer is written as the pages come, so that a listing holds no more than its
    // answer and one page, and it is handed out only when every page was read: a client
    // deletes its copies of files that a listing leaves out, so a page that fails fails the
    // listing.
    const ListingCaps& caps = options_.listing_caps;
    ListingJson body;
    size_t items = 0;
    ObjectStore::Outcome failed;
    auto write = [&](const ObjectStore::Object& object) {
        std::string md5;
        if (with_md5 && !md5_of(object, &md5, &failed)) {
            if (failed.status == 404 || failed.status == 409)
                failed.status = 503;
            return false;
        }
        body.add("/" + object.key.substr(key_prefix_.size()), object.size, object.mtime, md5);
        ++items;
        return true;
    };

    // A name cannot be a file and a folder at once on a client's disk: of a key that is also
    // a folder ("a/b" beside "a/b/c"), the folder's files are listed and the file is left
    // out. Keys come in byte order, so the keys below "a/b/" follow "a/b" with at most keys
    // between that extend "a/b" with a byte before "/" ("a/b-2", "a/b.txt"). Each file is
    // held until a later key shows whether it is a folder too, and written in key order.
    struct Held {
        ObjectStore::Object object;
        bool open = true;    // may still turn out to be a folder
        bool folder = false; // is one: left out
    };
    size_t left_out = 0; // keys left out: only the first few are logged
    std::deque<Held> held;
    std::vector<size_t> open; // the open ones, by number, each a beginning of the next
    size_t first_held = 0;    // the number of held.front()
    size_t held_bytes = 0;
    auto write_settled = [&] {
        while (!held.empty() && !held.front().open) {
            if (!held.front().folder && !write(held.front().object))
                return false;
            held_bytes -= held.front().object.key.size();
            held.pop_front();
            ++first_held;
        }
        return true;
    };
    auto take = [&](ObjectStore::Object object) {
        const std::string& key = object.key;
        while (!open.empty()) {
            Held& file = held[open.back() - first_held];
            const std::string& name = file.object.key;
            if (key.size() > name.size() && key.compare(0, name.size(), name) == 0) {
                const auto next = static_cast<unsigned char>(key[name.size()]);
                if (next < '/')
                    break; // keys below it as a folder may yet come
                if (next == '/') {
                    file.folder = true;
                    if (left_out++ < 20)
                        std::fprintf(stderr,
                                     "left out of the listing: \"%s\" is a file and a folder; the folder is listed\n",
                                     printable(name).c_str());
                }
            }
            file.open = false;
            open.pop_back();
        }
        held_bytes += key.size();
        held.push_back(Held{std::move(object)});
        open.push_back(first_held + held.size() - 1);
        return write_settled();
    };

    std::string token;
    std::string last_key;
    bool any_key = false;
    // The tokens already followed: one that comes again would lead round in a circle.
    std::unordered_set<std::string> tokens;
    std::uint64_t pages = 0;
    std::uint64_t keys = 0;
    do {
        if (++pages > caps.pages)
            return fail(502, "listing: more than " + std::to_string(caps.pages) + " pages");
        ObjectStore::Page page;
        const ObjectStore::Outcome outcome = store_.list_page(prefix, token, &page);
        if (!outcome.ok())
            return fail(outcome.status == 404 ? 502 : outcome.status, outcome.reason);
        keys += page.objects.size();
        if (keys > caps.keys)
            return fail(502, "listing: more than " + std::to_string(caps.keys) + " keys");
        for (ObjectStore::Object& object : page.objects) {
            if (object.key.compare(0, prefix.size(), prefix) != 0)
                return fail(502, "listing: the storage sent a key outside the prefix asked for");
            // Each key comes after the one before, once: one that does not means the pages
            // went wrong (a token that led back, a page sent again), and the listing would
            // have some files twice and miss others.
            if (any_key && object.key <= last_key)
                return fail(502, "listing: the storage sent its keys out of order");
            last_key = object.key;
            any_key = true;
            const std::string relative = object.key.substr(key_prefix_.size());
            if (!relative.empty() && relative.back() == '/')
                continue; // a folder marker, not a file
            if (!is_publishable_path(relative)) {
                if (left_out++ < 20)
                    std::fprintf(stderr,
                                 "left out of the listing: the key \"%s\" is not a file path a client can use\n",
                                 printable(object.key).c_str());
                continue;
            }
            if (!take(std::move(object)))
                return fail(failed.status, failed.reason);
        }
        if (body.size() + held_bytes > caps.bytes)
            return fail(502,
                        "listing: larger than " + bytes_text(caps.bytes) + ", more than a client takes as one listing");
        if (page.truncated && !tokens.insert(page.next_token).second)
            return fail(502, "listing: the storage repeated a continuation token");
        token = page.truncated ? page.next_token : std::string();
    } while (!token.empty());
    for (const size_t number : open)
        held[number - first_held].open = false;
    open.clear();
    if (!write_settled())
        return fail(failed.status, failed.reason);

    // A bucket has no folders: a folder is there when an object is below it. Answering an
    // absent one with an empty listing would tell a client to delete its copies.
    if (items == 0 && folder != "/")
        return fail(404, "no such folder");
    listed.body = std::make_shared<const std::string>(body.finish());
    if (listed.body->size() > caps.bytes)
        return fail(502,
                    "listing: larger than " + bytes_text(caps.bytes) + ", more than a client takes as one listing");
    return listed;
}

ObjectStore::Outcome S3Storage::head_of(const std::string& path, std::string* key, ObjectStore::Object* object)
{
    *key = key_of(path);
    if (key->empty()) {
        ObjectStore::Outcome outcome;
        outcome.status = 404;
        outcome.reason = "no such file";
        return outcome;
    }
    return store_.head(*key, object);
}

DatasetStorage::Info S3Storage::info(const std::string& path)
{
    Info info;
    std::string key;
    ObjectStore::Object object;
    ObjectStore::Outcome outcome = head_of(path, &key, &object);
    if (outcome.ok() && md5_of(object, &info.md5, &outcome)) {
        info.path = "/" + key.substr(key_prefix_.size());
        info.size = object.size;
        info.mtime = object.mtime;
        return info;
    }
    if (outcome.status != 404)
        std::fprintf(stderr, "information on %s refused: %s\n", printable(path).c_str(), outcome.reason.c_str());
    info.status = outcome.status;
    info.message = outcome.reason;
    return info;
}

DatasetStorage::Download S3Storage::download(const std::string& path)
{
    Download d;
    std::string key;
    ObjectStore::Object object;
    ObjectStore::Outcome outcome = head_of(path, &key, &object);
    if (!outcome.ok()) {
        if (outcome.status != 404)
            std::fprintf(stderr, "download of %s refused: %s\n", printable(path).c_str(), outcome.reason.c_str());
        d.status = outcome.status;
        d.message = outcome.reason;
        return d;
    }
    d.size = object.size;
    d.content_type = content_type_of(key);
    if (options_.redirect) {
        d.redirect = store_.presigned_get(key, options_.redirect_expires_s);
        return d;
    }
    if (object.size == 0) {
        d.whole = true;
        return d;
    }
    ObjectStore& store = store_;
    const std::string logged = printable(path);
    d.stream = [&store, object, logged](const Writer& write) {
        std::uintmax_t sent = 0;
        const ObjectStore::Outcome got = store.get(object.key, object.etag, [&](const char* data, size_t length) {
            if (sent + length > object.size)
                return false;
            sent += length;
            return write(data, length);
        });
        if (!got.ok() && got.status != 499)
            std::fprintf(stderr, "download of %s cut off: %s\n", logged.c_str(), got.reason.c_str());
        return got.ok() && sent == object.size;
    };
    return d;
}

DatasetStorage::UploadResult S3Storage::begin_upload(const std::string& filename, const std::string& subdir,
                                                     std::uintmax_t, std::unique_ptr<Upload>* upload)
{
    const auto refuse = &UploadResult::refused;
    if (const auto problem = upload_name_problem(filename, subdir))
        return refuse(400, *problem);
    std::string relative = "uploads";
    const std::vector<std::string> segments = safe_segments(subdir).value_or(std::vector<std::string>());
    for (const std::string& segment : segments)
        relative += "/" + segment;
    relative += "/" + filename;
    if (!is_publishable_path(relative))
        return refuse(400, "invalid filename");
    int fd = ::open(options_.upload_dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, removed at once.
        std::string name = options_.upload_dir + "/boxwright-upload-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    if (fd < 0)
        return refuse(500, std::string("cannot keep the upload: ") + std::strerror(errno));
    *upload = std::make_unique<S3Upload>(store_, key_prefix_ + relative, relative, fd);
    return UploadResult();
}
