/*
 * Parses JSON text into an ordered tree and writes such a tree back as one line of ASCII. Reading
 * leaves the syntax to the JSON library and checks the depth while parsing is under way. Writing
 * recurses through append_value; strings and object keys go through append_string, which decodes
 * one code point at a time and escapes what is not printable ASCII. Text the library rejects gives
 * an empty result, while an unwritable value throws.
 */
#include "formats/json_text.h"

#include "formats/number_text.h"

#include <cmath>

namespace {

void append_hex4(std::string& out, unsigned value)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    out += digits[(value >> 12) & 0xf];
    out += digits[(value >> 8) & 0xf];
    out += digits[(value >> 4) & 0xf];
    out += digits[value & 0xf];
}

// Next code point of UTF-8 text at `i`, advancing `i`; throws on malformed bytes.
char32_t next_code_point(const std::string& text, size_t& i)
{
    // Plain char may be signed, so bytes from 0x80 up have to be made unsigned before they are
    // compared and shifted.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xe0) == 0xc0) {
        length = 2, cp = lead & 0x1f, minimum = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, cp = lead & 0x0f, minimum = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        throw std::invalid_argument("string is not UTF-8");
    }
    // A sequence cut off by the end of the text is refused before its continuation bytes are read.
    if (i + static_cast<size_t>(length) > text.size())
        throw std::invalid_argument("string is not UTF-8");
    for (int k = 1; k < length; ++k) {
        const unsigned char continuation = byte(i + static_cast<size_t>(k));
        if ((continuation & 0xc0) != 0x80)
            throw std::invalid_argument("string is not UTF-8");
        cp = (cp << 6) | (continuation & 0x3f);
    }
    // The minimum rejects overlong forms: bytes c0 af decode to 0x2f, below the 0x80 that two
    // bytes must reach. Surrogates such as ed a0 80, which decodes to 0xd800, are refused as well.
    if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        throw std::invalid_argument("string is not UTF-8");
    i += static_cast<size_t>(length);
    return cp;
}

void append_string(std::string& out, const std::string& text)
{
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (cp >= 0x20 && cp < 0x7f) {
                out += static_cast<char>(cp);
            } else if (cp < 0x10000) {
                append_hex4(out, static_cast<unsigned>(cp));
            } else {
                // Code points from 0x10000 up need a surrogate pair. For 0x1f600, v is 0xf600: its
                // top ten bits give 0xd83d and its low ten bits 0xde00.
                const unsigned v = static_cast<unsigned>(cp) - 0x10000;
                append_hex4(out, 0xd800 + (v >> 10));
                append_hex4(out, 0xdc00 + (v & 0x3ff));
            }
        }
    }
    out += '"';
}

void append_value(std::string& out, const nlohmann::ordered_json& value)
{
    using value_t = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case value_t::null:
        out += "null";
        return;
    case value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        return;
    case value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        return;
    case value_t::number_float: {
        const double number = value.get<double>();
        // format_shortest looks for an exponent in the formatted number, which an infinity or NaN
        // does not have.
        if (!std::isfinite(number))
            throw std::invalid_argument("JSON cannot hold a number that is not finite");
        out += format_shortest(number);
        return;
    }
    case value_t::string:
        append_string(out, value.get_ref<const std::string&>());
        return;
    case value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first)
                out += ", ";
            first = false;
            append_value(out, item);
        }
        out += ']';
        return;
    }
    case value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& member : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // Keys get the same escaping and UTF-8 check as string values, so a malformed key also
            // throws.
            append_string(out, member.key());
            out += ": ";
            append_value(out, member.value());
        }
        out += '}';
        return;
    }
    case value_t::binary:
    case value_t::discarded:
        break;
    }
    throw std::invalid_argument("value has no JSON form");
}

} // namespace

std::optional<nlohmann::ordered_json> parse_json_text(const std::string& utf8)
{
    const nlohmann::ordered_json::parser_callback_t limit_depth = [](int depth, nlohmann::ordered_json::parse_event_t,
                                                                     nlohmann::ordered_json&) {
        // Returning false would only drop the value and let parsing go on, so the limit has to
        // throw. JsonTooDeep is not one of the library's exceptions and therefore passes the catch
        // below instead of becoming an empty result.
        if (depth > MAX_JSON_DEPTH)
            throw JsonTooDeep();
        return true;
    };
    try {
        return nlohmann::ordered_json::parse(utf8, limit_depth);
    } catch (const nlohmann::ordered_json::exception&) {
        // Syntax errors, invalid UTF-8 and numbers out of range alike.
        return std::nullopt;
    }
}

std::string to_createml_json(const nlohmann::ordered_json& value)
{
    // The text is built in a local string, so a throw midway leaves the caller with no partial
    // output.
    std::string out;
    append_value(out, value);
    return out;
}
