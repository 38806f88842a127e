#pragma once

#include "dataset_storage.h"
#include "dataset_tree.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

// The published files as one local folder tree (see dataset_tree.h for what is published
// and how paths are kept inside it): serves its listings, keeping the last answers while
// the tree vouches that nothing changed, and its files, and stores uploads in it, each
// written to a temporary file that replaces the destination only once complete.
class LocalStorage : public DatasetStorage {
public:
    explicit LocalStorage(DatasetTree& tree);

    Listed list(const std::string& folder, bool with_md5) override;
    Info info(const std::string& path) override;
    Download download(const std::string& path) override;
    UploadResult begin_upload(const std::string& filename, const std::string& subdir, std::uintmax_t length,
                              std::unique_ptr<Upload>* upload) override;

private:
    // The JSON of a listing, from the walk that found its files.
    std::shared_ptr<const std::string> listing_body(const std::filesystem::path& dir, DatasetTree::Walk walk,
                                                    bool with_md5, int* status, bool* as_walked);

    // The answers of the last listings, each with the fingerprint of the walk it was made
    // from and what the folder watches can vouch for. When nothing was noticed below the
    // folder since that walk began, the answer is sent again without a walk. Otherwise a
    // walk that finds the same fingerprint again sends the same answer: the walk alone
    // (one stat() per entry) is what an unchanged tree costs then, without a digest looked
    // up or a line of JSON written. A few folders are kept, the least recently listed
    // dropped first.
    struct KeptListing {
        DatasetTree::Fingerprint fingerprint;
        DatasetTree::Watched watched;
        std::shared_ptr<const std::string> body;
        std::uint64_t last_used = 0;
    };
    static constexpr size_t KEPT_LISTINGS = 8;
    using ListingKey = std::pair<std::string, bool>;
    std::shared_ptr<const std::string> unchanged_listing(const ListingKey& key, const std::filesystem::path& dir);
    std::shared_ptr<const std::string> kept_listing(const ListingKey& key, const DatasetTree::Walk& walk);
    void keep_listing(const ListingKey& key, const DatasetTree::Fingerprint& fingerprint, DatasetTree::Watched watched,
                      std::shared_ptr<const std::string> body);

    DatasetTree& tree_;
    unsigned umask_ = 022;
    std::mutex kept_mutex_;
    std::map<ListingKey, KeptListing> kept_;
    std::uint64_t kept_clock_ = 0;
};
