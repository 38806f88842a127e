/*
 * Maps a file name to a MIME type by looking up its last extension in a small fixed table, with
 * generic binary as the fallback.
 */
#include "content_type.h"

#include "ascii_lower.h"

#include <utility>

std::string content_type_of(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // Without a slash, npos + 1 wraps to 0, so ".png" counts as having no extension, just like
    // "a/.png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return "application/octet-stream";
    const std::string ext = ascii_lower(name.substr(dot));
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
