#pragma once

#include <cctype>
#include <string>

// `text` with its ASCII letters made lower case: header names and values, ETags and file
// extensions compare without regard to case, and the locale must not change how.
inline std::string ascii_lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
