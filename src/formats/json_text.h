#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

// Reading and writing the JSON text of CreateML files.

// Deeper documents are refused. A CreateML file is four levels deep; the limit only keeps
// hostile files from exhausting the stack of code that walks the tree.
inline constexpr int MAX_JSON_DEPTH = 256;

class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep() : std::runtime_error("JSON nested too deeply") { }
};

// Parses UTF-8 JSON text, keeping the order of object members. Nothing when the text is
// not valid JSON; throws JsonTooDeep when it nests deeper than MAX_JSON_DEPTH.
std::optional<nlohmann::ordered_json> parse_json_text(const std::string& utf8);

// The one-line form of the CreateML files: ", " between items, ": " after keys, every
// character outside printable ASCII escaped (lower-case \u, surrogate pairs), numbers in
// their shortest round-trip form. Throws std::invalid_argument for a non-finite number or
// a string that is not UTF-8, which JSON cannot hold.
std::string to_createml_json(const nlohmann::ordered_json& value);
