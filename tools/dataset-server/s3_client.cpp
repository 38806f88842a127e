/*
 * Turns each bucket operation into one signed HTTP exchange. A request is signed first, then sent
 * over a client taken from the idle list or newly made, and the answer is mapped to an Outcome. A
 * client goes back to the list only after a complete 200 answer; on other paths its owner drops
 * it, which closes the connection. The list is shared by the request threads under idle_mutex_,
 * while a client in use belongs to one call. Presigned URLs are computed without contacting the
 * storage.
 */
#include "s3_client.h"

#include "s3_xml.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <ctime>
#include <unistd.h>

// The payload hash signed for GET and HEAD, which send no body.
static const char* const EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Connections kept for reuse at most; more requests in flight open their own.
static constexpr size_t IDLE_CONNECTIONS = 32;

// The longest answer taken as one page of a listing.
static constexpr size_t MAX_PAGE_BYTES = size_t(16) << 20;

// Looks nothing up: apart from the literal "localhost", only numeric addresses can pass, so a DNS
// answer cannot make a remote host count as local.
static bool is_loopback(std::string host)
{
    if (host == "localhost")
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Fields are filled in as the text is read, so after false some may already be changed. The
// bucket, region and CA file are left as they were.
bool S3Endpoint::parse(const std::string& url, std::string* error)
{
    const size_t colon = url.find("://");
    if (colon == std::string::npos) {
        *error = "the endpoint must be a URL such as https://s3.example.org";
        return false;
    }
    scheme = url.substr(0, colon);
    if (scheme != "https" && scheme != "http") {
        *error = "the endpoint must be an https URL";
        return false;
    }
    std::string rest = url.substr(colon + 3);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos) {
        *error = "the endpoint must be only scheme, host and port";
        return false;
    }
    const size_t bracket = rest.rfind(']');
    const size_t port_colon = rest.rfind(':');
    // A colon starts a port only after the closing bracket. In "[::1]" the last colon is at 2 and
    // the bracket at 4, so there is no port; in "[::1]:9000" the colon is at 5.
    if (port_colon != std::string::npos && (bracket == std::string::npos || port_colon > bracket)) {
        host = rest.substr(0, port_colon);
        const std::string digits = rest.substr(port_colon + 1);
        // The digit count is tested before std::stoi runs, so a long number is refused instead of
        // throwing.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(digits) < 1 || std::stoi(digits) > 65535) {
            *error = "the endpoint's port is not a number";
            return false;
        }
        port = std::stoi(digits);
    } else {
        host = rest;
        port = scheme == "https" ? 443 : 80;
    }
    if (host.empty()) {
        *error = "the endpoint has no host";
        return false;
    }
    // Signed requests and the objects' bytes cross the network: only a test server on this
    // machine may be spoken to without TLS.
    if (scheme == "http" && !is_loopback(host)) {
        *error = "plain http is only allowed to a loopback address; use https";
        return false;
    }
    return true;
}

std::string S3Endpoint::host_header() const
{
    // The host header is signed, so this must be the text the HTTP client sends: https on 443
    // gives "h", https on 8443 gives "h:8443".
    const bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    return default_port ? host : host + ":" + std::to_string(port);
}

struct S3Client::Signed {
    std::string path; // encoded path and query, as sent
    httplib::Headers headers;
};

// endpoint_ is declared before signer_ and so is initialised first; the signer reads the region
// from the member because the parameter has been moved from.
S3Client::S3Client(S3Endpoint endpoint, AwsCredentials credentials)
    : endpoint_(std::move(endpoint)), signer_(std::move(credentials), endpoint_.region)
{
    // Answers are read on the request threads; libxml2 must be set up before that.
    init_s3_xml();
}

// Defined here, where httplib::Client is a complete type, as destroying the idle list requires.
S3Client::~S3Client() = default;

std::unique_ptr<httplib::Client> S3Client::take_client()
{
    {
        // The lock covers only the list; a new client is built after it is released.
        std::lock_guard<std::mutex> lock(idle_mutex_);
        if (!idle_.empty()) {
            auto client = std::move(idle_.back());
            idle_.pop_back();
            return client;
        }
    }
    auto client = std::make_unique<httplib::Client>(endpoint_.scheme + "://" + endpoint_.host + ":" +
                                                    std::to_string(endpoint_.port));
    client->set_url_encode(false); // paths are encoded once, as signed
    client->set_keep_alive(true);
    // Headers and body go out in separate writes: without this each request waits for a
    // delayed acknowledgement.
    client->set_tcp_nodelay(true);
    // In seconds. The read and write limits apply to each wait for the socket, not to the whole
    // transfer, so a large object may take longer than 60 seconds.
    client->set_connection_timeout(10, 0);
    client->set_read_timeout(60, 0);
    client->set_write_timeout(60, 0);
    if (endpoint_.scheme == "https") {
        client->enable_server_certificate_verification(true);
        if (!endpoint_.ca_file.empty())
            client->set_ca_cert_path(endpoint_.ca_file.c_str());
    }
    return client;
}

void S3Client::give_back(std::unique_ptr<httplib::Client> client)
{
    // Call this only when the answer was read to its end, or the next request could meet leftover
    // bytes. When 32 clients are idle, this one is destroyed on return.
    std::lock_guard<std::mutex> lock(idle_mutex_);
    if (idle_.size() < IDLE_CONNECTIONS)
        idle_.push_back(std::move(client));
}

S3Client::Signed S3Client::sign(const std::string& method, const std::string& key,
                                std::vector<std::pair<std::string, std::string>> query, const std::string& payload_hash,
                                std::vector<std::pair<std::string, std::string>> extra_headers) const
{
    // Taken once: the x-amz-date header and the signature must carry the same time.
    const std::string date = amz_date(std::time(nullptr));
    SigV4Request request;
    request.method = method;
    // An empty key gives "/bucket/", the address of the bucket itself, which the listing uses.
    request.encoded_path = "/" + uri_encode(endpoint_.bucket, false) + "/" + uri_encode(key, true);
    request.query = std::move(query);
    request.payload_hash = payload_hash;
    request.headers = std::move(extra_headers);
    request.headers.emplace_back("host", endpoint_.host_header());
    request.headers.emplace_back("x-amz-content-sha256", payload_hash);
    request.headers.emplace_back("x-amz-date", date);
    // Added before the signature is computed, so that the token is among the headers the signer is
    // given.
    if (!signer_.session_token().empty())
        request.headers.emplace_back("x-amz-security-token", signer_.session_token());

    Signed s;
    s.path = request.encoded_path;
    const std::string query_text = canonical_query(request.query);
    if (!query_text.empty())
        s.path += "?" + query_text;
    for (const auto& [name, value] : request.headers) {
        if (name != "host") // the client sets it itself, to the same value
            s.headers.emplace(name, value);
    }
    s.headers.emplace("Authorization", signer_.authorization(request, date));
    return s;
}

// What a failed exchange means for the client of the dataset server.
static ObjectStore::Outcome failure(const httplib::Result& result, const std::string& body, const char* what)
{
    ObjectStore::Outcome outcome;
    // The default for everything not singled out below: a 403 from the storage, for example,
    // concerns this server's credentials and not the client's request.
    outcome.status = 502;
    if (!result) {
        outcome.reason = std::string(what) + ": the storage cannot be reached (" + httplib::to_string(result.error()) +
                         ")";
        return outcome;
    }
    const std::string code = parse_error_code(body);
    // A 404 with another code, such as NoSuchBucket, stays 502 so that a wrong setup does not look
    // like a missing file. An answer to HEAD has no body, so a 404 without a code counts as a
    // missing object.
    if (result->status == 404 && (code.empty() || code == "NoSuchKey")) {
        outcome.status = 404;
        outcome.reason = "no such file";
        return outcome;
    }
    if (result->status == 503 || code == "SlowDown")
        outcome.status = 503;
    outcome.reason = std::string(what) + ": the storage answered " + std::to_string(result->status) +
                     (code.empty() ? "" : " " + code);
    return outcome;
}

ObjectStore::Outcome S3Client::list_page(const std::string& prefix, const std::string& token, Page* page)
{
    // Keys are asked for percent-encoded because XML cannot carry some of the control characters a
    // key may hold.
    std::vector<std::pair<std::string, std::string>> query = {
        {"list-type", "2"}, {"prefix", prefix}, {"encoding-type", "url"}};
    if (!token.empty())
        query.emplace_back("continuation-token", token);
    const Signed s = sign("GET", "", query, EMPTY_SHA256, {});
    auto client = take_client();
    // A page of 1000 keys of the longest kind takes a few MB; a longer answer is not one,
    // and is not kept in memory.
    std::string body;
    bool too_long = false;
    const httplib::Result result = client->Get(s.path.c_str(), s.headers, [&](const char* data, size_t length) {
        // Tested before appending, so the body never exceeds 16 MB. An error answer is collected
        // here too, for failure() to read its code.
        if (body.size() + length > MAX_PAGE_BYTES) {
            too_long = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    Outcome outcome;
    // Must come before the test of result: stopping the receiver makes the exchange fail, and
    // failure() would report the storage as unreachable.
    if (too_long) {
        outcome.status = 502;
        outcome.reason = "listing: a page of the storage's answer is larger than " +
                         std::to_string(MAX_PAGE_BYTES >> 20) + " MB";
        return outcome;
    }
    if (!result || result->status != 200)
        return failure(result, body, "listing");
    // The answer has been read completely, so the connection is reusable even if the XML proves
    // unusable.
    give_back(std::move(client));
    std::string error;
    if (!parse_list_page(body, page, &error)) {
        outcome.status = 502;
        outcome.reason = "listing: " + error;
    }
    return outcome;
}

ObjectStore::Outcome S3Client::head(const std::string& key, Object* object)
{
    const Signed s = sign("HEAD", key, {}, EMPTY_SHA256, {});
    auto client = take_client();
    const httplib::Result result = client->Head(s.path.c_str(), s.headers);
    if (!result || result->status != 200)
        return failure(result, std::string(), "file information");
    give_back(std::move(client));
    Outcome outcome;
    std::string etag = result->get_header_value("ETag");
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        etag = etag.substr(1, etag.size() - 2);
    const std::string length = result->get_header_value("Content-Length");
    object->key = key;
    object->etag = etag;
    object->mtime = parse_s3_time(result->get_header_value("Last-Modified"));
    // At most 18 digits always fit in 64 bits, so std::stoull below cannot throw. The other fields
    // are already set by now; callers may use the object only when the outcome is ok.
    if (etag.empty() || length.empty() || length.find_first_not_of("0123456789") != std::string::npos ||
        length.size() > 18 || object->mtime < 0) {
        outcome.status = 502;
        outcome.reason = "file information: the storage's answer lacks a length, time or ETag";
        return outcome;
    }
    object->size = std::stoull(length);
    return outcome;
}

ObjectStore::Outcome S3Client::get(const std::string& key, const std::string& etag, const Receiver& receive)
{
    // The quotes removed by head() are put back. If the object was replaced since then, the
    // storage answers 412 instead of sending other bytes.
    const Signed s = sign("GET", key, {}, EMPTY_SHA256, {{"if-match", "\"" + etag + "\""}});
    auto client = take_client();
    int status = 0;
    std::string error_body;
    bool receiver_stopped = false;
    const httplib::Result result = client->Get(
        s.path.c_str(), s.headers,
        [&status](const httplib::Response& response) {
            // The status arrives before the body, which lets the next callback keep an error's XML
            // away from the receiver.
            status = response.status;
            return true;
        },
        [&](const char* data, size_t length) {
            if (status != 200) {
                // Past about 64 KB the rest is read and dropped; returning true lets the exchange
                // finish, so the real status is reported.
                if (error_body.size() < 64 * 1024)
                    error_body.append(data, length);
                return true;
            }
            if (!receive(data, length)) {
                receiver_stopped = true;
                return false;
            }
            return true;
        });
    Outcome outcome;
    // Tested first because a stop also leaves result failed. S3Storage's download stream does not
    // log a 499, since the receiver ended the transfer itself.
    if (receiver_stopped) {
        outcome.status = 499;
        outcome.reason = "the receiver stopped";
        return outcome;
    }
    if (!result || result->status != 200) {
        if (result && result->status == 412) {
            outcome.status = 409;
            outcome.reason = "the file changed while it was read";
            return outcome;
        }
        // Also reached when the connection breaks after a 200: the receiver then already has part
        // of the bytes, and only this outcome tells the caller they are incomplete.
        return failure(result, error_body, "download");
    }
    give_back(std::move(client));
    return outcome;
}

ObjectStore::Outcome S3Client::put(const std::string& key, int fd, std::uintmax_t size, const std::string& md5_base64,
                                   const std::string& sha256_hex)
{
    // Both digests must be those of exactly the bytes sent: the SHA-256 is signed as the payload
    // hash and the MD5 goes along as a signed header.
    const Signed s = sign("PUT", key, {}, sha256_hex, {{"content-md5", md5_base64}});
    auto client = take_client();
    std::vector<char> buffer(256 * 1024);
    const httplib::Result result = client->Put(
        s.path.c_str(), s.headers, size_t(size),
        [fd, &buffer](size_t offset, size_t length, httplib::DataSink& sink) {
            // Reads at the given offset, so the file position left at the end by earlier writes
            // does not matter. With full reads, 600 KB goes out as 256, 256 and 88.
            const ssize_t n = ::pread(fd, buffer.data(), std::min(length, buffer.size()), off_t(offset));
            // Zero means the file is shorter than the announced size; the upload is aborted, as
            // the promised length cannot be met.
            if (n <= 0)
                return false;
            return sink.write(buffer.data(), size_t(n));
        },
        "application/octet-stream");
    if (!result || result->status != 200)
        return failure(result, result ? result->body : std::string(), "upload");
    give_back(std::move(client));
    return Outcome();
}

std::string S3Client::presigned_get(const std::string& key, int expires_s)
{
    SigV4Request request;
    request.method = "GET";
    request.encoded_path = "/" + uri_encode(endpoint_.bucket, false) + "/" + uri_encode(key, true);
    // Only the host is signed as a header, because whoever follows the URL sends none of the x-amz
    // headers. The URL is built from the same host text, so the two agree.
    request.headers.emplace_back("host", endpoint_.host_header());
    return endpoint_.scheme + "://" + endpoint_.host_header() + request.encoded_path + "?" +
           signer_.presigned_query(request, amz_date(std::time(nullptr)), expires_s);
}
