#pragma once

#include "dataset_storage.h"
#include "etag_digests.h"
#include "object_store.h"

#include <cstdint>
#include <string>

// The published files as the objects of an S3 bucket below a prefix: the key
// "<prefix>/images/a.jpg" is the file "/images/a.jpg". Nothing is kept between requests
// but the digests of objects uploaded in parts, so any number of servers over one bucket
// give the same answers.
class S3Storage : public DatasetStorage {
public:
    // The most a client takes as one listing, in bytes: a longer answer fails there anyway.
    static constexpr std::uint64_t CLIENT_LISTING_BYTES = std::uint64_t(256) << 20;
    // The shortest item a listing can hold: {"mtime":0,"path":"/a","size":0} and a comma.
    static constexpr std::uint64_t SMALLEST_ITEM_BYTES = 33;
    // ListObjectsV2 sends up to 1000 keys a page.
    static constexpr std::uint64_t KEYS_PER_PAGE = 1000;

    // How far one listing may go before it is refused: with storage that sends pages
    // without end, or the keys of a folder no client could take as one listing, it would
    // otherwise grow until the server runs out of memory. Each is just past the largest
    // listing a client accepts, so that no listing a client could use is refused.
    struct ListingCaps {
        std::uint64_t bytes = CLIENT_LISTING_BYTES;
        // Every key the storage sends counts, those left out too.
        std::uint64_t keys = CLIENT_LISTING_BYTES / SMALLEST_ITEM_BYTES;
        // Room for pages half full on average.
        std::uint64_t pages = 2 * (CLIENT_LISTING_BYTES / SMALLEST_ITEM_BYTES) / KEYS_PER_PAGE;
    };

    struct Options {
        std::string prefix;    // without slashes at either end; may be empty
        bool redirect = false; // downloads answer with a presigned URL
        int redirect_expires_s = 300;
        std::string upload_dir; // where uploads wait until they are complete
        ListingCaps listing_caps;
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
