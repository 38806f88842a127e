#pragma once

#include "object_store.h"
#include "sigv4.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

// Where the bucket is and how it is reached.
struct S3Endpoint {
    std::string scheme; // "https", or "http" for a loopback address only
    std::string host;   // as written in the URL (an IPv6 address in brackets)
    int port = 0;
    std::string bucket;
    std::string region = "us-east-1";
    std::string ca_file; // certificates to trust beside the system's, optional

    // Reads "https://host[:port]" (a path is not allowed: requests are path-style, the
    // bucket first); false with `error` set when the URL is unusable or is plain http to
    // anything but a loopback address.
    bool parse(const std::string& url, std::string* error);
    std::string host_header() const; // "host" or "host:port" when the port is not the default
};

// The bucket over S3's REST interface: path-style requests signed with Signature Version 4,
// over cpp-httplib's client with the server's certificate verified. Connections are kept
// and reused, one per request in flight.
class S3Client : public ObjectStore {
public:
    S3Client(S3Endpoint endpoint, AwsCredentials credentials);
    ~S3Client() override;

    Outcome list_page(const std::string& prefix, const std::string& token, Page* page) override;
    Outcome head(const std::string& key, Object* object) override;
    Outcome get(const std::string& key, const std::string& etag, const Receiver& receive) override;
    Outcome put(const std::string& key, int fd, std::uintmax_t size, const std::string& md5_base64,
                const std::string& sha256_hex) override;
    std::string presigned_get(const std::string& key, int expires_s) override;

private:
    struct Signed;
    // The headers of a request signed now, with an empty or already hashed body.
    Signed sign(const std::string& method, const std::string& key,
                std::vector<std::pair<std::string, std::string>> query, const std::string& payload_hash,
                std::vector<std::pair<std::string, std::string>> extra_headers) const;
    std::unique_ptr<httplib::Client> take_client();
    void give_back(std::unique_ptr<httplib::Client> client);

    S3Endpoint endpoint_;
    SigV4Signer signer_;
    std::mutex idle_mutex_;
    std::vector<std::unique_ptr<httplib::Client>> idle_;
};
