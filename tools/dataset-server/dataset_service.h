#pragma once

#include "connection_guard.h"
#include "dataset_storage.h"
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

// The request handlers of the index, download and upload servers over one storage.
class DatasetService {
public:
    DatasetService(DatasetStorage& storage, std::vector<FaultRule> faults, const std::atomic<bool>& stopping,
                   std::uintmax_t max_upload_bytes, ConnectionGuard* guard = nullptr);

    // Installs the handlers of `roles` on `server`.
    void install(httplib::Server& server, Roles roles);

private:
    void handle_get(const httplib::Request& req, httplib::Response& res, Roles roles);
    void handle_upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void handle_listing(const std::string& folder, bool with_md5, httplib::Response& res);
    // Refuses what no handler may see: bodies on requests that take none, bodies sent to
    // anything but the upload route, and requests that cannot be read safely.
    bool refuse_early(const httplib::Request& req, httplib::Response& res, Roles roles);
    void close_after_answer(const httplib::Request& req, httplib::Response& res);
    void handle_info(const std::string& path, httplib::Response& res);
    void handle_download(const std::string& path, httplib::Response& res);
    // Applies a test fault to the request; true when the fault produced the answer.
    bool apply_fault(const char* role, const httplib::Request& req, httplib::Response& res);

    // One listing for all the requests that ask for the same one at the same time: they
    // share its answer rather than each making it and holding a copy of it.
    struct ListingJob {
        std::mutex mutex;
        std::condition_variable done_signal;
        bool done = false;
        DatasetStorage::Listed listed;
    };
    std::shared_ptr<ListingJob> run_listing(const std::string& folder, bool with_md5);

    DatasetStorage& storage_;
    std::vector<FaultRule> faults_;
    const std::atomic<bool>& stopping_;
    std::uintmax_t max_upload_bytes_;
    ConnectionGuard* guard_;
    std::mutex listings_mutex_;
    std::map<std::pair<std::string, bool>, std::shared_ptr<ListingJob>> listings_;
};
