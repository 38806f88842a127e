#pragma once

#include <optional>
#include <string>
#include <vector>

// The names the servers accept from requests and publish, whatever the storage.

// Splits a "/"-separated path into its non-empty segments, or nothing when it holds a
// segment "." or "..", a backslash or a NUL: anything that could climb out of the published
// root or mean different things on different systems.
std::optional<std::vector<std::string>> safe_segments(const std::string& text);

// Why an upload's file name or sub-folder is refused ("invalid filename", "invalid
// subdir"), or nothing when both are acceptable. The sub-folder may be empty.
std::optional<std::string> upload_name_problem(const std::string& filename, const std::string& subdir);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): only such names can be listed in JSON and asked for again by a client.
bool is_valid_utf8(const char* text, size_t length);
bool is_valid_utf8(const std::string& text);

// True when a file's path relative to the published root (an object key without the
// bucket's prefix) can be listed and asked for again: valid UTF-8 without control
// characters or backslashes, and only non-empty segments other than "." and "..". A key
// such as "../a", "/a" or "a//b" would name a file outside the folder a client syncs, or
// one that no request path can reach; it is left out and never served.
bool is_publishable_path(const std::string& relative);
