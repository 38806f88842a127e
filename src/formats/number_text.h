#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

// Locale-independent reading and writing of the numbers in annotation files. The program
// runs with the user's locale (decimal commas included), which must never leak into a file.

// A decimal floating-point text: optional sign, digits with an optional point, optional
// exponent; "inf" and "nan" spellings are accepted as such. Surrounding white space is
// allowed when `allow_space` is true. Nothing when the text is not such a number.
// Values too large for a double give an infinity, too small ones a zero (with the sign).
std::optional<double> parse_decimal_double(const QString& text, bool allow_space);

// The same on raw bytes; only ASCII white space counts as white space here.
std::optional<double> parse_decimal_double(std::string_view text, bool allow_space);

// A decimal integer text: optional sign and digits only. Values outside the range of
// long long are reported through `overflow` (with the sign kept in the result's sign:
// LLONG_MIN or LLONG_MAX). Nothing when the text is not such a number.
std::optional<long long> parse_decimal_integer(const QString& text, bool allow_space, bool* overflow = nullptr);

std::optional<long long> parse_decimal_integer(std::string_view text, bool allow_space, bool* overflow = nullptr);

// The value with exactly `decimals` digits after the point, correctly rounded ("%.6f").
std::string format_fixed(double value, int decimals);

// The shortest decimal text that reads back to the same double, with a fractional part
// even for whole numbers ("100.0"), in exponent form ("1e-05", "1.5e+16") only below
// 0.0001 or from 1e16 up. The value must be finite.
std::string format_shortest(double value);
