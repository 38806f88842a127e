#include "http_service.h"

#include "ascii_case.h"
#include "path_rules.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

using json = nlohmann::json;

static const char* const JSON_TYPE = "application/json";

// Answers up to this size are sent in one piece; larger ones are streamed.
static constexpr size_t WHOLE_BODY_LIMIT = 1 << 20;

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

DatasetService::DatasetService(DatasetStorage& storage, std::vector<FaultRule> faults,
                               const std::atomic<bool>& stopping, std::uintmax_t max_upload_bytes,
                               ConnectionGuard* guard)
    : storage_(storage), faults_(std::move(faults)), stopping_(stopping), max_upload_bytes_(max_upload_bytes),
      guard_(guard)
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

namespace {

// What the headers of an upload say about its body.
struct BodyCheck {
    int status = 200; // or the status of the refusal
    std::string message;
    std::uintmax_t length = 0;
    std::string md5; // the 16 bytes of the MD5 that the client sent, or empty
};

struct MdFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

static int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The 16 bytes that a Content-MD5 value stands for (base64, 22 digits and "=="), or empty
// when it is not one.
static std::string decode_content_md5(const std::string& text)
{
    if (text.size() != 24 || text.compare(22, 2, "==") != 0)
        return std::string();
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (size_t i = 0; i < 22; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0)
            return std::string();
        bits = (bits << 6) | std::uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += char((bits >> count) & 0xFF);
        }
    }
    // The 4 bits left over are padding: anything but zeros is another spelling, not base64.
    if ((bits & 0xF) != 0)
        return std::string();
    return bytes;
}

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
    const std::string encoding = ascii_lower(req.get_header_value("Content-Encoding"));
    if (!encoding.empty() && encoding != "identity")
        return refuse(415, "send the file's bytes unencoded");
    if (ascii_lower(req.get_header_value("Content-Type")).rfind("multipart/", 0) == 0)
        return refuse(400, "send the file's bytes as the body, not as a form");
    // A client that sends the body's MD5 wants it checked: the file is stored only when the
    // body that arrived is the one it sent.
    const size_t md5_count = req.get_header_value_count("Content-MD5");
    if (md5_count > 0) {
        const std::string value = req.get_header_value("Content-MD5", 0);
        for (size_t i = 1; i < md5_count; ++i) {
            if (req.get_header_value("Content-MD5", i) != value)
                return refuse(400, "differing Content-MD5 headers");
        }
        check.md5 = decode_content_md5(value);
        if (check.md5.empty())
            return refuse(400, "the Content-MD5 is not the base64 of an MD5");
    }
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

    // The storages see a path only in one spelling ("/a/b"), and never one that could climb
    // out of what they publish.
    const auto segments = safe_segments(req.path);
    if (!segments)
        return send_error(res, 400, "invalid path");
    std::string path;
    for (const std::string& segment : *segments)
        path += "/" + segment;
    if (path.empty())
        path = "/";
    if (t == "json")
        return handle_listing(path, req.get_param_value("md5") == "true", res);
    if (t == "info")
        return handle_info(path, res);
    return handle_download(path, res);
}

std::shared_ptr<DatasetService::ListingJob> DatasetService::run_listing(const std::string& folder, bool with_md5)
{
    const auto key = std::make_pair(folder, with_md5);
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

    DatasetStorage::Listed listed;
    try {
        listed = storage_.list(folder, with_md5);
    } catch (const std::exception& e) {
        listed.status = 500;
        listed.body = std::make_shared<const std::string>(
            json{{"error", e.what()}}.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    if (!listed.body)
        listed.body = std::make_shared<const std::string>(json{{"error", "no answer"}}.dump());
    {
        std::lock_guard<std::mutex> lock(listings_mutex_);
        listings_.erase(key);
    }
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        job->listed = std::move(listed);
        job->done = true;
    }
    job->done_signal.notify_all();
    return job;
}

void DatasetService::handle_listing(const std::string& folder, bool with_md5, httplib::Response& res)
{
    const std::shared_ptr<ListingJob> job = run_listing(folder, with_md5);
    res.status = job->listed.status;
    std::shared_ptr<const std::string> body = job->listed.body;
    if (body->size() <= WHOLE_BODY_LIMIT) {
        res.set_content(*body, JSON_TYPE);
        return;
    }
    // Every request that shared the listing sends from the one text.
    res.set_content_provider(body->size(), JSON_TYPE, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, std::min<size_t>(length, 256 * 1024));
    });
}

void DatasetService::handle_info(const std::string& path, httplib::Response& res)
{
    const DatasetStorage::Info info = storage_.info(path);
    if (info.status != 200)
        return send_error(res, info.status, info.message);
    send_json(res, json{{"path", info.path}, {"size", info.size}, {"mtime", info.mtime}, {"md5", info.md5}});
}

void DatasetService::handle_download(const std::string& path, httplib::Response& res)
{
    DatasetStorage::Download d = storage_.download(path);
    if (d.status != 200)
        return send_error(res, d.status, d.message);
    if (!d.redirect.empty()) {
        res.set_redirect(d.redirect, 302);
        return;
    }
    res.status = 200;
    if (d.whole) {
        res.set_content(std::move(d.body), d.content_type.c_str());
        return;
    }
    // The storage writes all the bytes in one call; a provider called again means it could
    // not, and the connection is dropped rather than the file sent short.
    auto stream = std::make_shared<std::function<bool(const DatasetStorage::Writer&)>>(std::move(d.stream));
    res.set_content_provider(d.size, d.content_type.c_str(), [stream](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset != 0 || !*stream)
            return false;
        const auto streamer = std::move(*stream);
        *stream = nullptr;
        return streamer([&sink](const char* data, size_t length) { return sink.write(data, length); });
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
    std::unique_ptr<DatasetStorage::Upload> pending;
    const DatasetStorage::UploadResult prepared = storage_.begin_upload(
        req.get_param_value("filename"), req.get_param_value("subdir"), check.length, &pending);
    if (prepared.status != 200)
        return refuse(prepared.status, prepared.message);

    // The body goes to the storage as it arrives; only a complete one replaces the stored
    // file.
    std::unique_ptr<EVP_MD_CTX, MdFree> md5;
    if (!check.md5.empty()) {
        md5.reset(EVP_MD_CTX_new());
        if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1)
            return refuse(500, "cannot compute digests");
    }
    bool write_failed = false;
    const bool received = reader([&](const char* data, size_t length) {
        if (pending->written() + length > check.length || !pending->write(data, length)) {
            write_failed = true;
            return false;
        }
        if (md5)
            EVP_DigestUpdate(md5.get(), data, length);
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
        return; // dropped, `pending` leaves nothing behind
    }
    if (md5) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digest_length = 0;
        EVP_DigestFinal_ex(md5.get(), digest, &digest_length);
        if (std::string(reinterpret_cast<const char*>(digest), digest_length) != check.md5)
            return send_error(res, 400, "the body does not match its Content-MD5"); // dropped, as above
    }
    const DatasetStorage::UploadResult result = pending->commit();
    if (result.status != 200)
        return send_error(res, result.status, result.message);
    send_json(res, json{{"ok", true}, {"path", result.path}, {"size", result.size}});
}
