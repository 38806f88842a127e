#pragma once

#include "dataset_storage.h"
#include "etag_digests.h"
#include "object_store.h"

#include <string>

// The published files as the objects of an S3 bucket below a prefix: the key
// "<prefix>/images/a.jpg" is the file "/images/a.jpg". Nothing is kept between requests
// but the digests of objects uploaded in parts, so any number of servers over one bucket
// give the same answers.
class S3Storage : public DatasetStorage {
public:
    struct Options {
        std::string prefix;    // without slashes at either end; may be empty
        bool redirect = false; // downloads answer with a presigned URL
        int redirect_expires_s = 300;
        std::string upload_dir; // where uploads wait until they are complete
    };
    S3Storage(ObjectStore& store, Options options);

    Listed list(const std::string& folder, bool with_md5) override;
    Info info(const std::string& path) override;
    Download download(const std::string& path) override;
    UploadResult begin_upload(const std::string& filename, const std::string& subdir, std::uintmax_t length,
                              std::unique_ptr<Upload>* upload) override;

private:
    // The key of a request path ("/a/b.jpg"), or empty when it is not one that is published.
    std::string key_of(const std::string& path) const;
    // Looks up the object that the request path names, in `key` and `object`; a 404 when
    // the path is not one that is published, as when there is no such object.
    ObjectStore::Outcome head_of(const std::string& path, std::string* key, ObjectStore::Object* object);
    // The object's MD5 in hex: its ETag when that is one, else remembered or computed by
    // reading the object. False with `outcome` set when it cannot be had.
    bool md5_of(const ObjectStore::Object& object, std::string* md5, ObjectStore::Outcome* outcome);

    ObjectStore& store_;
    Options options_;
    std::string key_prefix_; // options_.prefix + "/", or empty
    EtagDigests digests_;
};
