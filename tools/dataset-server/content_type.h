#pragma once

#include <string>

// The content type a download of the file `name` is sent with, from its extension.
std::string content_type_of(const std::string& name);
