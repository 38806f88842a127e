/*
 * Reads and writes decimal numbers with from_chars, to_chars and plain ASCII tests, so the locale
 * has no influence. The QString readers first reduce their text to ASCII bytes and then call the
 * byte readers, with trimming already done. Malformed text gives an empty result, whereas a number
 * out of range still gives a value at the limit. The shortest form is made by taking scientific
 * output apart and placing the decimal point anew.
 */
#include "formats/number_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Only the view shrinks; it still points into the caller's bytes, which must outlive it.
std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// The ASCII bytes of `text`, trimmed when allowed (Unicode white space included). Nothing
// when a non-ASCII character remains: no locale digits or exotic signs are accepted.
std::optional<std::string> ascii_field(const QString& text, bool allow_space)
{
    const QString t = allow_space ? text.trimmed() : text;
    std::string out;
    out.reserve(static_cast<size_t>(t.size()));
    for (const QChar c : t) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
        out.push_back(static_cast<char>(c.unicode()));
    }
    return out;
}

} // namespace

std::optional<double> parse_decimal_double(std::string_view text, bool allow_space)
{
    if (allow_space)
        text = trim_ascii(text);
    if (text.empty())
        return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    // from_chars takes no sign of its own; "+-1" and "--1" stay invalid.
    if (begin == end || *begin == '+' || *begin == '-')
        return std::nullopt;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
    // The whole text has to be consumed, so "12abc" is refused. Text with no number at all also
    // ends here, since the pointer then stays at the start.
    if (result.ptr != end)
        return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as strtod would have it.
        const char* exponent = std::find_if(begin, end, [](char c) { return c == 'e' || c == 'E'; });
        // from_chars reports overflow and underflow with the same error and leaves value
        // untouched, so the exponent's sign tells them apart: "1e-400" becomes 0 and "1e400"
        // infinity.
        const bool tiny = exponent != end && exponent + 1 != end && exponent[1] == '-';
        value = tiny ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    // Applying the sign last also covers the limits: "-1e400" gives negative infinity and
    // "-1e-400" gives -0.0.
    return negative ? -value : value;
}

std::optional<double> parse_decimal_double(const QString& text, bool allow_space)
{
    const std::optional<std::string> field = ascii_field(text, allow_space);
    if (!field)
        return std::nullopt;
    return parse_decimal_double(std::string_view(*field), false);
}

std::optional<long long> parse_decimal_integer(std::string_view text, bool allow_space, bool* overflow)
{
    if (overflow)
        *overflow = false;
    if (allow_space)
        text = trim_ascii(text);
    if (text.empty())
        return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    long long value = 0;
    bool overflowed = false;
    // The loop runs on after an overflow so that a later non-digit still makes the text invalid
    // rather than merely too large.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (!is_digit(c))
            return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With value at
        // 922337203685477580, a digit of 7 still fits and gives LLONG_MAX, while 8 sets the flag.
        if (!overflowed && value > (LLONG_MAX - digit) / 10)
            overflowed = true;
        if (!overflowed)
            value = value * 10 + digit;
    }
    if (overflowed) {
        if (overflow)
            *overflow = true;
        return negative ? LLONG_MIN : LLONG_MAX;
    }
    return negative ? -value : value;
}

std::optional<long long> parse_decimal_integer(const QString& text, bool allow_space, bool* overflow)
{
    // Cleared here too, because a non-ASCII text returns before the byte version could reset the
    // flag.
    if (overflow)
        *overflow = false;
    const std::optional<std::string> field = ascii_field(text, allow_space);
    if (!field)
        return std::nullopt;
    return parse_decimal_integer(std::string_view(*field), false, overflow);
}

std::string format_fixed(double value, int decimals)
{
    // Enough room for the integer digits of any double plus the decimals.
    char buffer[400];
    // The largest double has 309 integer digits; with a sign and a point, 89 decimals still fit in
    // the buffer. to_chars adds no terminating zero, so result.ptr marks the end.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                                      decimals);
    return std::string(buffer, result.ptr);
}

std::string format_shortest(double value)
{
    char buffer[64];
    // Scientific form gives the shortest round-trip digits and the decimal exponent.
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                                      std::chars_format::scientific);
    const std::string sci(buffer, result.ptr);

    std::string out;
    size_t pos = 0;
    if (sci[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    // Digits and exponent are separated here: 123.45 arrives as "1.2345e+02" and becomes the
    // digits "12345" with exponent 2.
    const size_t e_pos = sci.find('e');
    std::string digits;
    for (size_t i = pos; i < e_pos; ++i)
        if (sci[i] != '.')
            digits.push_back(sci[i]);
    const int exponent = std::stoi(sci.substr(e_pos + 1));

    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        const int magnitude = exponent < 0 ? -exponent : exponent;
        // The exponent gets at least two digits, so 5 is written as "05" while 100 stays as it is.
        if (magnitude < 10)
            out.push_back('0');
        out.append(std::to_string(magnitude));
        return out;
    }
    // For 0.00012 the digits are "12" and the exponent is -4, so three zeros follow the point.
    if (exponent < 0) {
        out.append("0.");
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(digits);
        return out;
    }
    const size_t integer_digits = static_cast<size_t>(exponent) + 1;
    // With too few digits to reach the point, zeros fill the gap: 100 has the digit "1" and three
    // integer places, giving "100.0". Zero comes out as "0.0". Otherwise the point falls inside
    // the digits, as in "123.45".
    if (digits.size() <= integer_digits) {
        out.append(digits);
        out.append(integer_digits - digits.size(), '0');
        out.append(".0");
    } else {
        out.append(digits, 0, integer_digits);
        out.push_back('.');
        out.append(digits, integer_digits, std::string::npos);
    }
    return out;
}
