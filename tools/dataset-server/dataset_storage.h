#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Where the published files are kept: the HTTP layer (dataset_service.h) answers every request
// through this interface, so that limits, deadlines, error statuses and the refusal of
// malformed requests are the same whatever the storage is. Implementations: a local folder
// tree (local_storage.h) and an S3 bucket (s3_storage.h).
//
// Paths are decoded URL paths ("/uploads/dataset/a.jpg"). Every method may be called from
// many request threads at once.
class DatasetStorage {
public:
    virtual ~DatasetStorage() = default;

    // The answer to a listing: a status and its JSON body. A listing that could not be made
    // completely is never answered with 200: a client deletes its copies of files a listing
    // leaves out, so a partial or empty one in place of an error loses data.
    struct Listed {
        int status = 200;
        std::shared_ptr<const std::string> body;
    };
    // Every file below the folder `folder` at any depth, as {"items":[{"md5","mtime","path",
    // "size"}]} (see listing_json.h), md5 only when asked for.
    virtual Listed list(const std::string& folder, bool with_md5) = 0;

    struct Info {
        int status = 200; // or the failure's status, with `message`
        std::string message;
        std::string path;
        std::uintmax_t size = 0;
        std::int64_t mtime = 0;
        std::string md5;
    };
    virtual Info info(const std::string& path) = 0;

    // Writes bytes to the client; false when the client is gone.
    using Writer = std::function<bool(const char* data, size_t length)>;
    struct Download {
        int status = 200; // or the failure's status, with `message`
        std::string message;
        std::string content_type;
        std::uintmax_t size = 0;
        std::string redirect; // when set, the answer is a redirect there
        bool whole = false;   // `body` holds all the bytes (small files)
        std::string body;
        // Otherwise: writes the `size` bytes in order, false when they could not all be
        // written. Called once, on the request's thread, after the headers are sent.
        std::function<bool(const Writer&)> stream;
    };
    virtual Download download(const std::string& path) = 0;

    struct UploadResult {
        int status = 200;    // 200, or the HTTP status of the refusal / failure
        std::string message; // the reason of a refusal
        std::string path;    // the stored file, relative to the published root
        std::uintmax_t size = 0;

        static UploadResult refused(int status, std::string message)
        {
            UploadResult result;
            result.status = status;
            result.message = std::move(message);
            return result;
        }
    };
    // An upload being received. The stored file appears whole on commit(), or not at all:
    // dropped without commit(), nothing of it is left and an older file stays as it was.
    class Upload {
    public:
        virtual ~Upload() = default;
        virtual bool write(const char* data, size_t length) = 0;
        virtual std::uintmax_t written() const = 0;
        virtual UploadResult commit() = 0;
    };
    // Checks the names and prepares uploads/<subdir>/<filename> for `length` bytes. On a
    // refusal the result's status is not 200 and `upload` stays empty.
    virtual UploadResult begin_upload(const std::string& filename, const std::string& subdir, std::uintmax_t length,
                                      std::unique_ptr<Upload>* upload) = 0;
};
