#include "http_service.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using json = nlohmann::json;

static const char* const JSON_TYPE = "application/json";

// Files up to this size are sent in one piece; larger ones are streamed.
static constexpr std::uintmax_t WHOLE_FILE_LIMIT = 1 << 20;

void send_error(httplib::Response& res, int status, const std::string& message)
{
    res.status = status;
    res.set_content(json{{"error", message}}.dump(-1, ' ', false, json::error_handler_t::replace), JSON_TYPE);
}

static void send_json(httplib::Response& res, const json& value)
{
    res.status = 200;
    // Names that are not valid UTF-8 cannot travel in JSON; they are replaced rather than
    // failing the whole answer.
    res.set_content(value.dump(-1, ' ', false, json::error_handler_t::replace), JSON_TYPE);
}

static std::string content_type_of(const fs::path& file)
{
    std::string ext = file.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<const char*, const char*> types[] = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},     {".png", "image/png"},  {".bmp", "image/bmp"},
        {".gif", "image/gif"},  {".webp", "image/webp"},     {".tif", "image/tiff"}, {".tiff", "image/tiff"},
        {".txt", "text/plain"}, {".xml", "application/xml"},
    };
    for (const auto& t : types) {
        if (ext == t.first)
            return t.second;
    }
    return "application/octet-stream";
}

DatasetService::DatasetService(DatasetTree& tree, std::vector<FaultRule> faults, const std::atomic<bool>& stopping,
                               std::uintmax_t max_upload_bytes, ConnectionGuard* guard)
    : tree_(tree), faults_(std::move(faults)), stopping_(stopping), max_upload_bytes_(max_upload_bytes), guard_(guard)
{
}

static bool all_digits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

static std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

namespace {

// What the headers of an upload say about its body.
struct BodyCheck {
    int status = 200; // or the status of the refusal
    std::string message;
    std::uintmax_t length = 0;
};

} // namespace

// An upload's body is the file's bytes, announced by exactly one Content-Length (or
// several equal ones). Anything else is refused before a byte of the body is read: a
// length that is not a number once counted as 0 and emptied the stored file, a form
// upload stored nothing of the file, and differing lengths left the rest of the body to
// be read as a next request.
static BodyCheck check_upload_headers(const httplib::Request& req, std::uintmax_t max_bytes)
{
    BodyCheck check;
    auto refuse = [&check](int status, const char* message) {
        check.status = status;
        check.message = message;
        return check;
    };
    if (req.has_header("Transfer-Encoding"))
        return refuse(411, "send the file with a Content-Length, not in chunks");
    const size_t count = req.get_header_value_count("Content-Length");
    if (count == 0)
        return refuse(411, "a Content-Length is required");
    const std::string first = req.get_header_value("Content-Length", 0);
    for (size_t i = 0; i < count; ++i) {
        const std::string value = req.get_header_value("Content-Length", i);
        if (!all_digits(value))
            return refuse(400, "the Content-Length is not a number");
        if (value != first)
            return refuse(400, "differing Content-Length headers");
    }
    size_t start = first.find_first_not_of('0');
    const std::string digits = start == std::string::npos ? "0" : first.substr(start);
    if (digits.size() > 18)
        return refuse(413, "the upload is too large");
    check.length = std::stoull(digits);
    if (check.length > max_bytes)
        return refuse(413, "the upload is too large");
    const std::string encoding = lower(req.get_header_value("Content-Encoding"));
    if (!encoding.empty() && encoding != "identity")
        return refuse(415, "send the file's bytes unencoded");
    if (lower(req.get_header_value("Content-Type")).rfind("multipart/", 0) == 0)
        return refuse(400, "send the file's bytes as the body, not as a form");
    return check;
}

// Ends the connection once the answer is sent. What is left of the request is not read,
// and must not be taken for the start of a next request.
void DatasetService::close_after_answer(const httplib::Request& req, httplib::Response& res)
{
    res.set_header("Connection", "close");
    if (guard_)
        guard_->close_after_answer(req.ssl);
}

bool DatasetService::refuse_early(const httplib::Request& req, httplib::Response& res, Roles roles)
{
    if (guard_) {
        const std::string length = req.get_header_value("Content-Length");
        const bool counted = all_digits(length) && length.size() <= 18;
        guard_->headers_received(req.ssl, counted ? std::stoull(length) : 0);
    }
    const bool takes_no_body = req.method == "GET" || req.method == "HEAD";
    if (takes_no_body) {
        const std::string length = req.get_header_value("Content-Length");
        if (req.has_header("Transfer-Encoding") ||
            (req.has_header("Content-Length") && length.find_first_not_of('0') != std::string::npos)) {
            send_error(res, 400, "this request takes no body");
            close_after_answer(req, res);
            return true;
        }
        return false;
    }
    if (req.method == "POST" && req.path == "/api/upload/simple" && roles.upload)
        return false;
    // The body is not read: it could be of any length.
    send_error(res, 404, "not found");
    close_after_answer(req, res);
    return true;
}

void DatasetService::install(httplib::Server& server, Roles roles)
{
    server.set_pre_routing_handler([this, roles](const httplib::Request& req, httplib::Response& res) {
        return refuse_early(req, res, roles) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
    });
    // A client that waits before sending its body learns at once that it would be refused.
    server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "POST")
            return 100;
        const BodyCheck check = check_upload_headers(req, max_upload_bytes_);
        if (check.status == 200)
            return 100;
        send_error(res, check.status, check.message);
        close_after_answer(req, res);
        return check.status;
    });
    if (roles.index || roles.download) {
        server.Get(R"(/.*)", [this, roles](const httplib::Request& req, httplib::Response& res) {
            try {
                handle_get(req, res, roles);
            } catch (const std::exception& e) {
                send_error(res, 500, e.what());
            }
        });
    }
    if (roles.upload) {
        server.Post("/api/upload/simple",
                    [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
                        try {
                            handle_upload(req, res, reader);
                        } catch (const std::exception& e) {
                            send_error(res, 500, e.what());
                        }
                    });
    }
}

bool DatasetService::apply_fault(const char* role, const httplib::Request& req, httplib::Response& res)
{
    const FaultRule* rule = find_fault(faults_, role, req.path);
    if (!rule)
        return false;
    switch (rule->kind) {
    case FaultRule::Status:
        res.status = rule->status;
        res.set_content("injected failure\n", "text/plain");
        return true;
    case FaultRule::Stall: {
        // Hold the request; the client's time-out has to end it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send_error(res, 503, "stalled");
        return true;
    }
    case FaultRule::Drop: {
        const size_t length = 64 * 1024;
        res.set_content_provider(length, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0)
                                         return false; // hang up with half the body sent
                                     const std::string half(length / 2, 'x');
                                     sink.write(half.data(), half.size());
                                     return true;
                                 });
        return true;
    }
    case FaultRule::Redirect:
        res.set_redirect(rule->location, 302);
        res.set_content("moved to " + rule->location + "\n", "text/plain");
        return true;
    case FaultRule::Body:
        res.status = 200;
        res.set_content(rule->body, rule->content_type.c_str());
        return true;
    }
    return false;
}

void DatasetService::handle_get(const httplib::Request& req, httplib::Response& res, Roles roles)
{
    const std::string t = req.get_param_value("t");
    const bool index_request = t == "json" || t == "info";
    if (index_request ? !roles.index : !roles.download)
        return send_error(res, 404, "not found");
    if (apply_fault(index_request ? "index" : "download", req, res))
        return;

    const auto path = tree_.resolve(req.path);
    if (!path)
        return send_error(res, 400, "invalid path");
    std::error_code ec;
    if (t == "json") {
        if (!fs::is_directory(*path, ec))
            return send_error(res, 404, "no such folder");
        return handle_listing(*path, req.get_param_value("md5") == "true", res);
    }
    if (t == "info")
        return handle_info(*path, res);
    return handle_download(*path, res);
}

// Appends `text` as a JSON string. The names are valid UTF-8 (the walk leaves out others).
static void append_json_string(std::string* out, const std::string& text)
{
    *out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            *out += "\\\"";
            break;
        case '\\':
            *out += "\\\\";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                *out += escaped;
            } else {
                *out += c;
            }
        }
    }
    *out += '"';
}

std::shared_ptr<const std::string> DatasetService::listing_body(const fs::path& dir, DatasetTree::Walk walk,
                                                                bool with_md5, int* status, bool* as_walked)
{
    DatasetTree::Listing listing = tree_.list(std::move(walk), with_md5);
    *as_walked = listing.as_walked;
    auto body = std::make_shared<std::string>();
    if (!listing.error.empty()) {
        std::fprintf(stderr, "listing of %s refused: %s\n", dir.c_str(), listing.error.c_str());
        *status = 500;
        *body = json{{"error", "the folder could not be read completely"}}.dump();
        return body;
    }
    *status = 200;
    size_t estimate = 16;
    for (const DatasetTree::Item& item : listing.items)
        estimate += item.path.size() + 96;
    body->reserve(estimate);
    *body += "{\"items\":[";
    for (size_t i = 0; i < listing.items.size(); ++i) {
        const DatasetTree::Item& item = listing.items[i];
        *body += i == 0 ? "{" : ",{";
        if (with_md5)
            *body += "\"md5\":\"" + DatasetTree::hex(listing.digests[i]) + "\",";
        *body += "\"mtime\":" + std::to_string(item.mtime) + ",\"path\":";
        append_json_string(body.get(), item.path);
        *body += ",\"size\":" + std::to_string(item.size) + '}';
    }
    *body += "]}";
    return body;
}

std::shared_ptr<const std::string> DatasetService::unchanged_listing(const ListingKey& key, const fs::path& dir)
{
    std::lock_guard<std::mutex> lock(kept_mutex_);
    auto it = kept_.find(key);
    if (it == kept_.end() || !tree_.unchanged(dir, it->second.watched))
        return nullptr;
    it->second.last_used = ++kept_clock_;
    return it->second.body;
}

std::shared_ptr<const std::string> DatasetService::kept_listing(const ListingKey& key, const DatasetTree::Walk& walk)
{
    std::lock_guard<std::mutex> lock(kept_mutex_);
    auto it = kept_.find(key);
    if (it == kept_.end() || it->second.fingerprint != walk.fingerprint)
        return nullptr;
    it->second.watched = walk.watched; // the answer stands for this later walk too
    it->second.last_used = ++kept_clock_;
    return it->second.body;
}

void DatasetService::keep_listing(const ListingKey& key, const DatasetTree::Fingerprint& fingerprint,
                                  DatasetTree::Watched watched, std::shared_ptr<const std::string> body)
{
    std::lock_guard<std::mutex> lock(kept_mutex_);
    KeptListing& kept = kept_[key];
    kept.fingerprint = fingerprint;
    kept.watched = std::move(watched);
    kept.body = std::move(body);
    kept.last_used = ++kept_clock_;
    if (kept_.size() > KEPT_LISTINGS) {
        auto oldest = kept_.begin();
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->second.last_used < oldest->second.last_used)
                oldest = it;
        }
        kept_.erase(oldest);
    }
}

std::shared_ptr<DatasetService::ListingJob> DatasetService::run_listing(const fs::path& dir, bool with_md5)
{
    const auto key = std::make_pair(dir.string(), with_md5);
    std::shared_ptr<ListingJob> job;
    bool runs_it = false;
    {
        std::lock_guard<std::mutex> lock(listings_mutex_);
        auto it = listings_.find(key);
        if (it != listings_.end()) {
            job = it->second;
        } else {
            job = std::make_shared<ListingJob>();
            listings_.emplace(key, job);
            runs_it = true;
        }
    }
    if (!runs_it) {
        std::unique_lock<std::mutex> lock(job->mutex);
        job->done_signal.wait(lock, [&job] { return job->done; });
        return job;
    }

    int status = 200;
    std::shared_ptr<const std::string> body;
    try {
        body = unchanged_listing(key, dir);
        if (!body) {
            DatasetTree::Walk walk = tree_.walk(dir);
            if (walk.error.empty())
                body = kept_listing(key, walk);
            if (!body) {
                const DatasetTree::Fingerprint fingerprint = walk.fingerprint;
                DatasetTree::Watched watched = std::move(walk.watched);
                bool as_walked = false;
                body = listing_body(dir, std::move(walk), with_md5, &status, &as_walked);
                if (status == 200 && as_walked)
                    keep_listing(key, fingerprint, std::move(watched), body);
            }
        }
    } catch (const std::exception& e) {
        status = 500;
        body = std::make_shared<const std::string>(
            json{{"error", e.what()}}.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    {
        std::lock_guard<std::mutex> lock(listings_mutex_);
        listings_.erase(key);
    }
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->status = status;
        job->body = std::move(body);
        job->done = true;
    }
    job->done_signal.notify_all();
    return job;
}

void DatasetService::handle_listing(const fs::path& dir, bool with_md5, httplib::Response& res)
{
    const std::shared_ptr<ListingJob> job = run_listing(dir, with_md5);
    res.status = job->status;
    std::shared_ptr<const std::string> body = job->body;
    if (body->size() <= WHOLE_FILE_LIMIT) {
        res.set_content(*body, JSON_TYPE);
        return;
    }
    // Every request that shared the walk sends from the one text.
    res.set_content_provider(body->size(), JSON_TYPE, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min<size_t>(length, 256 * 1024));
    });
}

void DatasetService::handle_info(const fs::path& file, httplib::Response& res)
{
    const auto item = tree_.info(file, true);
    if (!item)
        return send_error(res, 404, "no such file");
    send_json(res, json{{"path", item->path}, {"size", item->size}, {"mtime", item->mtime}, {"md5", item->md5}});
}

void DatasetService::handle_download(const fs::path& file, httplib::Response& res)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || DatasetTree::is_temp_name(file.filename().string()))
        return send_error(res, 404, "no such file");
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*in)
        return send_error(res, 403, "cannot read the file");
    in->seekg(0, std::ios::end);
    const std::uintmax_t size = std::uintmax_t(in->tellg());
    in->seekg(0);
    const std::string type = content_type_of(file);
    if (size <= WHOLE_FILE_LIMIT) {
        std::string body(size, '\0');
        if (!in->read(body.data(), std::streamsize(size)))
            return send_error(res, 500, "cannot read the file");
        res.status = 200;
        res.set_content(std::move(body), type.c_str());
        return;
    }
    res.status = 200;
    res.set_content_provider(size, type.c_str(), [in](size_t offset, size_t length, httplib::DataSink& sink) {
        std::vector<char> buffer(std::min<size_t>(length, 256 * 1024));
        in->seekg(std::streamoff(offset));
        in->read(buffer.data(), std::streamsize(buffer.size()));
        const std::streamsize n = in->gcount();
        if (n <= 0)
            return false; // the file shrank under us: hang up rather than send garbage
        return sink.write(buffer.data(), size_t(n));
    });
}

void DatasetService::handle_upload(const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader)
{
    const BodyCheck check = check_upload_headers(req, max_upload_bytes_);
    if (check.status != 200) {
        send_error(res, check.status, check.message);
        close_after_answer(req, res);
        return;
    }
    // A refusal after good headers reads a small body first, so that the client, still
    // sending, is not cut off before it can read the answer.
    auto refuse = [&](int status, const std::string& message) {
        send_error(res, status, message);
        if (check.length > 1024 * 1024 || !reader([](const char*, size_t) { return true; }))
            close_after_answer(req, res);
    };
    if (find_fault(faults_, "upload", req.path)) {
        // A test fault answers as if after a whole upload: the body is read first.
        const bool drained = reader([](const char*, size_t) { return true; });
        apply_fault("upload", req, res);
        if (!drained)
            close_after_answer(req, res);
        return;
    }
    if (!req.has_param("filename"))
        return refuse(400, "missing filename");
    std::unique_ptr<DatasetTree::PendingUpload> pending;
    const DatasetTree::UploadResult prepared = tree_.begin_upload(req.get_param_value("filename"),
                                                                  req.get_param_value("subdir"), &pending);
    if (prepared.status != 200)
        return refuse(prepared.status, prepared.message);

    // The body goes to the temporary file as it arrives; only a complete one replaces the
    // stored file.
    bool write_failed = false;
    const bool received = reader([&](const char* data, size_t length) {
        if (pending->written() + length > check.length || !pending->write(data, length)) {
            write_failed = true;
            return false;
        }
        return true;
    });
    if (!received || pending->written() != check.length) {
        if (write_failed)
            send_error(res, 500, "cannot write the upload");
        else if (guard_ && guard_->timed_out(req.ssl))
            send_error(res, 408, "the upload came too slowly");
        else
            send_error(res, 400, "the body ended before its announced length");
        close_after_answer(req, res);
        return; // `pending` removes its temporary file
    }
    const DatasetTree::UploadResult result = pending->commit();
    if (result.status != 200)
        return send_error(res, result.status, result.message);
    send_json(res, json{{"ok", true}, {"path", result.path}, {"size", result.size}});
}
