#include "workspace/label_colour.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <array>
#include <cmath>
#include <cstdint>

namespace {

// An unsigned 256-bit number as eight 32-bit limbs, most significant first.
using U256 = std::array<std::uint32_t, 8>;

// Divides n by a 32-bit divisor in place and returns the remainder.
std::uint32_t divide_in_place(U256& n, std::uint32_t divisor)
{
    std::uint64_t remainder = 0;
    for (auto& limb : n) {
        const std::uint64_t current = (remainder << 32) | limb;
        limb = static_cast<std::uint32_t>(current / divisor);
        remainder = current % divisor;
    }
    return static_cast<std::uint32_t>(remainder);
}

bool bit_at(const U256& n, int bit)
{
    const int limb = 7 - bit / 32;
    return (n[static_cast<size_t>(limb)] >> (bit % 32)) & 1u;
}

int top_bit(const U256& n)
{
    for (int i = 0; i < 8; ++i) {
        if (n[static_cast<size_t>(i)] != 0) {
            int b = 31;
            while (!((n[static_cast<size_t>(i)] >> b) & 1u))
                --b;
            return (7 - i) * 32 + b;
        }
    }
    return -1;
}

// n / divisor rounded once, to nearest with ties to even, from the exact quotient.
double correctly_rounded_quotient(U256 n, std::uint32_t divisor)
{
    const std::uint32_t remainder = divide_in_place(n, divisor);
    const int top = top_bit(n);
    if (top < 53) {
        // Only a digest with about 200 leading zero bits gets here; the whole part is exact
        // and the fraction adds at most one more rounding.
        double whole = 0.0;
        for (int b = top; b >= 0; --b)
            whole = whole * 2.0 + (bit_at(n, b) ? 1.0 : 0.0);
        return whole + static_cast<double>(remainder) / divisor;
    }
    const int low = top - 52; // lowest quotient bit kept in the 53-bit mantissa
    std::uint64_t mantissa = 0;
    for (int b = top; b >= low; --b)
        mantissa = (mantissa << 1) | (bit_at(n, b) ? 1u : 0u);
    const bool round_bit = low > 0 && bit_at(n, low - 1);
    bool sticky = remainder != 0;
    for (int b = low - 2; b >= 0 && !sticky; --b)
        sticky = bit_at(n, b);
    if (round_bit && (sticky || (mantissa & 1u)))
        ++mantissa;
    return std::ldexp(static_cast<double>(mantissa), low);
}

} // namespace

QColor generate_color_by_text(const QString& text)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    U256 n{};
    for (int i = 0; i < 8; ++i) {
        std::uint32_t limb = 0;
        for (int j = 0; j < 4; ++j)
            limb = (limb << 8) | static_cast<std::uint8_t>(digest[i * 4 + j]);
        n[static_cast<size_t>(i)] = limb;
    }
    const auto channel = [&n](std::uint32_t divisor) {
        const double quotient = correctly_rounded_quotient(n, divisor);
        return static_cast<int>(std::fmod(quotient, 255.0));
    };
    return QColor(channel(255u), channel(65025u), channel(16581375u), 100);
}
