#pragma once

#include <string>
#include <string_view>

// An upload to a folder tree is written to a hidden file beside its destination, which it
// replaces once complete. Such files are never listed or served: a client would sync a
// half-written file, under a name that is gone a moment later.

inline constexpr std::string_view UPLOAD_TEMP_MARK = ".upload-tmp-";

// The mkstemp() template of the temporary file of an upload named `filename` (in the same
// folder): hidden, and short enough for the file system whatever the name's length.
inline std::string upload_temp_template(const std::string& filename)
{
    return "." + filename.substr(0, 150) + std::string(UPLOAD_TEMP_MARK) + "XXXXXX";
}

// True for the names upload_temp_template() makes.
inline bool is_upload_temp_name(std::string_view name)
{
    return !name.empty() && name[0] == '.' && name.find(UPLOAD_TEMP_MARK) != std::string_view::npos;
}
