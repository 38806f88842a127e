#include "s3_storage.h"

#include "ascii_case.h"
#include "content_type.h"
#include "listing_json.h"
#include "path_rules.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

    // Every page is read before a line of the answer is written: a client deletes its
    // copies of files that a listing leaves out, so a page that fails fails the listing.
    std::vector<ObjectStore::Object> objects;
    std::string token;
    size_t left_out = 0;
    do {
        ObjectStore::Page page;
        const ObjectStore::Outcome outcome = store_.list_page(prefix, token, &page);
        if (!outcome.ok())
            return fail(outcome.status == 404 ? 502 : outcome.status, outcome.reason);
        if (page.truncated && page.next_token == token)
            return fail(502, "listing: the storage repeated a continuation token");
        for (ObjectStore::Object& object : page.objects) {
            if (object.key.compare(0, prefix.size(), prefix) != 0)
                return fail(502, "listing: the storage sent a key outside the prefix asked for");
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
            objects.push_back(std::move(object));
        }
        token = page.truncated ? page.next_token : std::string();
    } while (!token.empty());

    // A bucket has no folders: a folder is there when an object is below it. Answering an
    // absent one with an empty listing would tell a client to delete its copies.
    if (objects.empty() && folder != "/")
        return fail(404, "no such folder");

    size_t path_bytes = 0;
    for (const ObjectStore::Object& object : objects)
        path_bytes += object.key.size();
    ListingJson body(ListingJson::estimate(objects.size(), path_bytes));
    for (const ObjectStore::Object& object : objects) {
        std::string md5;
        ObjectStore::Outcome outcome;
        if (with_md5 && !md5_of(object, &md5, &outcome))
            return fail(outcome.status == 404 || outcome.status == 409 ? 503 : outcome.status, outcome.reason);
        body.add("/" + object.key.substr(key_prefix_.size()), object.size, object.mtime, md5);
    }
    listed.body = std::make_shared<const std::string>(body.finish());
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
    UploadResult result;
    auto refuse = [&](int status, const std::string& message) {
        result.status = status;
        result.message = message;
        return result;
    };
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
    return result;
}
