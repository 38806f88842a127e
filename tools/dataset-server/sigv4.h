#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// AWS Signature Version 4 for S3 requests, with OpenSSL's SHA-256 and HMAC.

// The keys requests are signed with. They come from the environment only; nothing in the
// program prints them, and no error message holds them.
struct AwsCredentials {
    std::string access_key;
    std::string secret_key;
    std::string session_token; // empty unless temporary credentials are used
};

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and the optional AWS_SESSION_TOKEN; false with
// `error` naming what is missing (never a value).
bool credentials_from_environment(AwsCredentials* credentials, std::string* error);

// What a signature covers.
struct SigV4Request {
    std::string method;
    // The path as sent, already percent-encoded ("/bucket/a%20b.jpg"): see uri_encode().
    std::string encoded_path;
    // Query parameters, not encoded; the signer sorts and encodes them.
    std::vector<std::pair<std::string, std::string>> query;
    // The headers to sign (host among them), names in any case.
    std::vector<std::pair<std::string, std::string>> headers;
    // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
    std::string payload_hash;
};

// RFC 3986 percent-encoding as SigV4 wants it: everything but A-Z a-z 0-9 - . _ ~ is
// encoded with upper-case hex digits, and "/" too unless `keep_slash`.
std::string uri_encode(const std::string& text, bool keep_slash);

// Lower-case hex of SHA-256 of `data`.
std::string sha256_hex(const std::string& data);

// "20130524T000000Z" for `time`, in UTC.
std::string amz_date(std::time_t time);

// The canonical request of `request` (the first step of a signature).
std::string canonical_request(const SigV4Request& request);
// The canonical query string: parameters sorted by encoded name, then value.
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);

class SigV4Signer {
public:
    SigV4Signer(AwsCredentials credentials, std::string region, std::string service = "s3");

    const std::string& region() const { return region_; }
    const std::string& session_token() const { return credentials_.session_token; }

    // "20130524/us-east-1/s3/aws4_request"
    std::string scope(const std::string& amz_date) const;
    std::string string_to_sign(const std::string& amz_date, const std::string& canonical_request) const;
    // Hex HMAC of the string to sign with the key derived for the date, region and service.
    std::string signature(const std::string& amz_date, const std::string& string_to_sign) const;

    // The Authorization header's value for `request` made at `amz_date` (which its
    // x-amz-date header must hold).
    std::string authorization(const SigV4Request& request, const std::string& amz_date) const;

    // The query string of a presigned URL for `request` (its query parameters, its host
    // header as the only signed header, an unsigned payload), valid `expires_s` seconds
    // from `amz_date`.
    std::string presigned_query(SigV4Request request, const std::string& amz_date, int expires_s) const;

private:
    AwsCredentials credentials_;
    std::string region_;
    std::string service_;
};
