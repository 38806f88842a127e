#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names the servers accept from requests and publish, whatever the storage.

// Splits a "/"-separated path into its non-empty segments, or nothing when it holds a
// segment "." or "..", a backslash or a NUL: anything that could climb out of the published
// root or mean different things on different systems.
std::optional<std::vector<std::string>> safe_segments(const std::string& text);

// Why an upload's file name or sub-folder is refused ("invalid filename", "invalid
// subdir"), or nothing when both are acceptable: the name and each folder of the sub-folder
// must be publishable names, so that every upload can be listed again. The sub-folder may be
// empty.
std::optional<std::string> upload_name_problem(const std::string& filename, const std::string& subdir);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): only such names can be listed in JSON and asked for again by a client.
bool is_valid_utf8(const char* text, size_t length);
bool is_valid_utf8(const std::string& text);

// The longest name of one file or folder, in bytes: what local file systems take (NAME_MAX).
inline constexpr size_t MAX_NAME_BYTES = 255;

// True when one name (a file's, or one folder's of a path) can be published, whatever the
// storage: valid UTF-8, at most MAX_NAME_BYTES bytes, not "." or "..", without a slash or
// a backslash, and without control characters (C0, DEL, C1) or the bidirectional
// embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069). A client could not
// store a longer name on its disk, and the others would show as something they are not: a
// file "gpj.exe" that reads as "exe.jpg", a line break inside a list of files.
bool is_publishable_name(std::string_view name);

// True when a file's path relative to the published root (an object key without the
// bucket's prefix) can be listed and asked for again: non-empty segments, each a
// publishable name. A key such as "../a", "/a" or "a//b" would name a file outside the
// folder a client syncs, or one that no request path can reach; it is left out and never
// served.
bool is_publishable_path(const std::string& relative);
