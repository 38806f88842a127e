/*
 * Signs S3 requests with AWS Signature Version 4, either as an Authorization header value or as
 * the query string of a presigned URL. Both forms take the same path: the request is reduced to
 * one canonical text, its SHA-256 joins the time and scope in a string to sign, and an HMAC chain
 * started from the secret key signs that string. One `amz_date` text must be used throughout,
 * because its first eight characters also choose the scope and the key. After construction a
 * signer only reads its members.
 */
#include "sigv4.h"

#include "ascii_lower.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

// A key that is set but empty counts as missing, and `credentials` is left untouched on failure.
bool credentials_from_environment(AwsCredentials* credentials, std::string* error)
{
    const char* access = std::getenv("AWS_ACCESS_KEY_ID");
    const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
    const char* token = std::getenv("AWS_SESSION_TOKEN");
    if (!access || !*access || !secret || !*secret) {
        *error = "set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY in the environment";
        return false;
    }
    credentials->access_key = access;
    credentials->secret_key = secret;
    // A std::string cannot be assigned a null pointer; the empty string makes presigned_query()
    // leave the token out.
    credentials->session_token = token ? token : "";
    return true;
}

static const char HEX[] = "0123456789abcdef";

// Two digits per byte, high half first: 0xAF gives "af".
static std::string hex(const unsigned char* data, size_t length)
{
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out += HEX[data[i] >> 4];
        out += HEX[data[i] & 15];
    }
    return out;
}

std::string uri_encode(const std::string& text, bool keep_slash)
{
    static const char UPPER_HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (const char ch : text) {
        // A negative char would be out of range for isalnum() and the digit table. As unsigned
        // bytes, the UTF-8 "é" (C3 A9) becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
            out += char(c);
        } else {
            out += '%';
            out += UPPER_HEX[c >> 4];
            out += UPPER_HEX[c & 15];
        }
    }
    return out;
}

std::string sha256_hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}

// Returns the raw 32 bytes, not hex, since signature() uses the result as the next key. They may
// include zero bytes, so the length is passed explicitly.
static std::string hmac(const std::string& key, const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string amz_date(std::time_t time)
{
    // gmtime_r fills this local struct, whereas gmtime would share one buffer between threads.
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Header values are signed with their outer spaces removed and inner runs of spaces made one.
static std::string trimmed(const std::string& value)
{
    std::string out;
    bool space = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t') {
            // A space is only noted here and written once another character follows, which drops
            // trailing ones; leading ones are not noted at all. "  a   b " becomes "a b".
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
        encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
    // Sorting must follow encoding, which can change the order: "a-" sorts before "a/", but "a%2F"
    // sorts before "a-".
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty())
            out += '&';
        // The "=" stays even when the value is empty, as in "uploads=".
        out += name + '=' + value;
    }
    return out;
}

// Names are lowered before sorting so that the header lines and the list of signed names come out
// in the same order, whatever case the caller used.
static std::vector<std::pair<std::string, std::string>> canonical_headers(const SigV4Request& request)
{
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : request.headers)
        headers.emplace_back(ascii_lower(name), trimmed(value));
    std::sort(headers.begin(), headers.end());
    return headers;
}

static std::string signed_header_names(const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::string names;
    for (const auto& header : headers) {
        if (!names.empty())
            names += ';';
        names += header.first;
    }
    return names;
}

std::string canonical_request(const SigV4Request& request)
{
    // The path goes in as it stands, because encoding it again would turn "%20" into "%2520". Each
    // header line ends in a newline, so the further one after the loop makes the blank line that
    // closes the header block.
    const auto headers = canonical_headers(request);
    std::string out = request.method + '\n' + request.encoded_path + '\n' + canonical_query(request.query) + '\n';
    for (const auto& [name, value] : headers)
        out += name + ':' + value + '\n';
    out += '\n' + signed_header_names(headers) + '\n' + request.payload_hash;
    return out;
}

SigV4Signer::SigV4Signer(AwsCredentials credentials, std::string region, std::string service)
    : credentials_(std::move(credentials)), region_(std::move(region)), service_(std::move(service))
{
}

std::string SigV4Signer::scope(const std::string& amz_date) const
{
    return amz_date.substr(0, 8) + '/' + region_ + '/' + service_ + "/aws4_request";
}

std::string SigV4Signer::string_to_sign(const std::string& amz_date, const std::string& canonical_request) const
{
    return "AWS4-HMAC-SHA256\n" + amz_date + '\n' + scope(amz_date) + '\n' + sha256_hex(canonical_request);
}

// Each HMAC result keys the next, so the order of date, region and service is fixed. The signing
// key therefore holds for one day, region and service, which must be those named in scope().
std::string SigV4Signer::signature(const std::string& amz_date, const std::string& string_to_sign) const
{
    const std::string date_key = hmac("AWS4" + credentials_.secret_key, amz_date.substr(0, 8));
    const std::string region_key = hmac(date_key, region_);
    const std::string service_key = hmac(region_key, service_);
    const std::string signing_key = hmac(service_key, "aws4_request");
    const std::string mac = hmac(signing_key, string_to_sign);
    return hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

// Adds nothing to the request: the date header, and the session token's when there is one, must
// already be among its headers to be signed.
std::string SigV4Signer::authorization(const SigV4Request& request, const std::string& amz_date) const
{
    const std::string sts = string_to_sign(amz_date, canonical_request(request));
    return "AWS4-HMAC-SHA256 Credential=" + credentials_.access_key + '/' + scope(amz_date) +
           ",SignedHeaders=" + signed_header_names(canonical_headers(request)) +
           ",Signature=" + signature(amz_date, sts);
}

// `request` is taken by value, so the changes below stay in this copy.
std::string SigV4Signer::presigned_query(SigV4Request request, const std::string& amz_date, int expires_s) const
{
    std::vector<std::pair<std::string, std::string>> host;
    for (const auto& header : request.headers) {
        if (ascii_lower(header.first) == "host")
            host.push_back(header);
    }
    // Whoever opens the URL sends headers that are not known here, so signing others than host
    // would make the signature fail.
    request.headers = host;
    request.payload_hash = "UNSIGNED-PAYLOAD";
    request.query.emplace_back("X-Amz-Algorithm", "AWS4-HMAC-SHA256");
    request.query.emplace_back("X-Amz-Credential", credentials_.access_key + '/' + scope(amz_date));
    request.query.emplace_back("X-Amz-Date", amz_date);
    request.query.emplace_back("X-Amz-Expires", std::to_string(expires_s));
    if (!credentials_.session_token.empty())
        request.query.emplace_back("X-Amz-Security-Token", credentials_.session_token);
    // Computed from the reduced header list, and added before the canonical request is built
    // because the signature covers this parameter too.
    request.query.emplace_back("X-Amz-SignedHeaders", signed_header_names(canonical_headers(request)));
    const std::string sts = string_to_sign(amz_date, canonical_request(request));
    // The signature cannot cover itself, so it is appended after the sorted parameters; being hex,
    // it needs no encoding.
    return canonical_query(request.query) + "&X-Amz-Signature=" + signature(amz_date, sts);
}
