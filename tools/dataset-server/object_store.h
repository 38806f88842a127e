#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The requests the S3 storage makes of a bucket, behind an interface so that the storage's
// own rules (which keys are published, when a digest must be computed, that no listing is
// answered from an incomplete set of pages) can be tested against a double as well as a
// real server. Keys are the bucket's own, with any prefix; every method may be called from
// many threads at once.
class ObjectStore {
public:
    virtual ~ObjectStore() = default;

    // How a request ended: 200, or the status to answer the client with and a short reason
    // fit for a log line and an error message (never a credential).
    struct Outcome {
        int status = 200;
        std::string reason;
        bool ok() const { return status == 200; }
    };

    struct Object {
        std::string key;
        std::uintmax_t size = 0;
        std::string etag; // without its quotes
        std::int64_t mtime = 0;
    };

    // One page of the keys starting with `prefix`, in the bucket's order (by UTF-8 bytes).
    struct Page {
        std::vector<Object> objects;
        bool truncated = false;
        std::string next_token; // for the next page when truncated
    };
    virtual Outcome list_page(const std::string& prefix, const std::string& token, Page* page) = 0;

    // The object's size, ETag and time; status 404 when there is none.
    virtual Outcome head(const std::string& key, Object* object) = 0;

    // Passes the object's bytes to `receive` as they arrive, only while its ETag is still
    // `etag`. Not ok when the bytes did not all arrive, or `receive` returned false.
    using Receiver = std::function<bool(const char* data, size_t length)>;
    virtual Outcome get(const std::string& key, const std::string& etag, const Receiver& receive) = 0;

    // Stores `size` bytes read from the open file `fd` (from its start) as the object `key`,
    // whole or not at all; the storage checks them against `md5_base64`.
    virtual Outcome put(const std::string& key, int fd, std::uintmax_t size, const std::string& md5_base64,
                        const std::string& sha256_hex) = 0;

    // A URL that fetches the object for the next `expires_s` seconds without credentials.
    virtual std::string presigned_get(const std::string& key, int expires_s) = 0;
};
