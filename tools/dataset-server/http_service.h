#pragma once

#include "connection_guard.h"
#include "dataset_tree.h"
#include "faults.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <httplib.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Which of the three servers a listening port plays; one port may play several.
struct Roles {
    bool index = false;
    bool download = false;
    bool upload = false;
};

// The request handlers of the index, download and upload servers over one tree.
class DatasetService {
public:
    DatasetService(DatasetTree& tree, std::vector<FaultRule> faults, const std::atomic<bool>& stopping,
                   std::uintmax_t max_upload_bytes, ConnectionGuard* guard = nullptr);

    // Installs the handlers of `roles` on `server`.
    void install(httplib::Server& server, Roles roles);

private:
    void handle_get(const httplib::Request& req, httplib::Response& res, Roles roles);
    void handle_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void handle_listing(const std::filesystem::path& dir, bool with_md5, httplib::Response& res);
    // Refuses what no handler may see: bodies on requests that take none, bodies sent to
    // anything but the upload route, and requests that cannot be read safely.
    bool refuse_early(const httplib::Request& req, httplib::Response& res, Roles roles);
    void close_after_answer(const httplib::Request& req, httplib::Response& res);
    void handle_info(const std::filesystem::path& file, httplib::Response& res);
    void handle_download(const std::filesystem::path& file, httplib::Response& res);
    // Applies a test fault to the request; true when the fault produced the answer.
    bool apply_fault(const char* role, const httplib::Request& req, httplib::Response& res);

    // One walk for all the requests that ask for the same listing at the same time: they
    // share its answer rather than each walking the tree and holding a copy of it.
    struct ListingJob {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        int status = 0;
        std::shared_ptr<const std::string> body;
    };
    std::shared_ptr<ListingJob> run_listing(const std::filesystem::path& dir, bool with_md5);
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
    std::vector<FaultRule> faults_;
    const std::atomic<bool>& stopping_;
    std::uintmax_t max_upload_bytes_;
    ConnectionGuard* guard_;
    std::mutex listings_mutex_;
    std::map<std::pair<std::string, bool>, std::shared_ptr<ListingJob>> listings_;
    std::mutex kept_mutex_;
    std::map<std::pair<std::string, bool>, KeptListing> kept_;
    std::uint64_t kept_clock_ = 0;
};

// Answers with a small JSON object {"error": message}.
void send_error(httplib::Response& res, int status, const std::string& message);
