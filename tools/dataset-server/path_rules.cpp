/*
 * Checks names and paths on their bytes alone, without touching a disk or keeping state. The UTF-8
 * check is the base: the single-name check runs it first and then looks ahead inside multi-byte
 * characters without bounds tests of its own. The upload check and the path check both put each
 * segment through the single-name check. They treat empty segments differently: splitting a
 * sub-folder drops them, while the path check refuses them.
 */
#include "path_rules.h"

#include <cstdint>
#include <string_view>

std::optional<std::vector<std::string>> safe_segments(const std::string& text)
{
    std::vector<std::string> segments;
    if (text.find('\0') != std::string::npos || text.find('\\') != std::string::npos)
        return std::nullopt;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string segment = text.substr(start, end - start);
        if (segment == "." || segment == "..")
            return std::nullopt;
        // "a//b/" gives "a" and "b"; an empty text gives an empty list, which is not a refusal.
        if (!segment.empty())
            segments.push_back(segment);
        start = end + 1;
    }
    return segments;
}

static bool has_forbidden(const std::string& text)
{
    // Stricter than the segment rule: ".." is refused anywhere, so "a..b" cannot be uploaded
    // although it is a publishable name.
    return text.find("..") != std::string::npos || text.find('\\') != std::string::npos ||
           text.find('\0') != std::string::npos || (!text.empty() && text[0] == '/');
}

std::optional<std::string> upload_name_problem(const std::string& filename, const std::string& subdir)
{
    if (has_forbidden(filename) || !is_publishable_name(filename))
        return std::string("invalid filename");
    const auto segments = safe_segments(subdir);
    // The split would silently drop a leading slash, so "/x" is refused here by has_forbidden.
    if (has_forbidden(subdir) || !segments)
        return std::string("invalid subdir");
    for (const std::string& segment : *segments) {
        if (!is_publishable_name(segment))
            return std::string("invalid subdir");
    }
    return std::nullopt;
}

bool is_valid_utf8(const char* text, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // i + extra is the index of the last continuation byte; a lone C3 at the end (n = 1) gives
        // 0 + 1 >= 1 and is refused before reading past the text.
        if (i + extra >= n)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        static const std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        // The table is indexed by the number of continuation bytes. C0 AF decodes to 0x2F, below
        // 0x80, so a slash cannot hide in a longer form.
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool is_valid_utf8(const std::string& text)
{
    return is_valid_utf8(text.data(), text.size());
}

bool is_publishable_name(std::string_view name)
{
    if (name.empty() || name.size() > MAX_NAME_BYTES || name == "." || name == ".." ||
        !is_valid_utf8(name.data(), name.size()))
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        if (u < 0x20 || u == 0x7f || u == '/' || u == '\\')
            return false;
        // Valid UTF-8 by now, so a lead byte has its continuation bytes after it.
        const auto next = [&](size_t k) { return static_cast<unsigned char>(name[i + k]); };
        if (u == 0xC2 && next(1) <= 0x9F)
            return false; // U+0080-U+009F
        if (u == 0xE2 && next(1) == 0x80 && next(2) >= 0xAA && next(2) <= 0xAE)
            return false; // U+202A-U+202E
        if (u == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9)
            return false; // U+2066-U+2069
    }
    return true;
}

bool is_publishable_path(const std::string& relative)
{
    if (relative.empty())
        return false;
    size_t start = 0;
    // The <= gives a trailing slash its empty last segment: "a/" has size 2, the second pass
    // starts at 2, and the empty name is refused.
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (!is_publishable_name(std::string_view(relative.data() + start, end - start)))
            return false;
        start = end + 1;
    }
    return true;
}
