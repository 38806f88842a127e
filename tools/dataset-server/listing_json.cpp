/*
 * Builds the JSON text of a listing in one string: the constructor opens the array, add() appends
 * one object per call, and finish() closes the array and moves the text out, so nothing may be
 * added after it.
 */
#include "listing_json.h"

#include <cstdio>

ListingJson::ListingJson(size_t expected_bytes)
{
    body_.reserve(expected_bytes);
    body_ += "{\"items\":[";
}

// Appends `text` as a JSON string.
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

void ListingJson::add(const std::string& path, std::uintmax_t size, std::int64_t mtime, const std::string& md5)
{
    body_ += first_ ? "{" : ",{";
    first_ = false;
    if (!md5.empty())
        body_ += "\"md5\":\"" + md5 + "\",";
    body_ += "\"mtime\":" + std::to_string(mtime) + ",\"path\":";
    append_json_string(&body_, path);
    body_ += ",\"size\":" + std::to_string(size) + '}';
}

std::string ListingJson::finish()
{
    body_ += "]}";
    return std::move(body_);
}
