/*
 * Turns colour text into four channels between 0 and 1: an optional "#" is skipped, then each pair
 * of digits becomes a byte that is divided by 255.
 */
#include "ui/HexColorUtils.h"

#include "platform/base/Errors.h"
#include "platform/base/Hex.h"

namespace Utils {

using Tovrel::Senvale::Platform::Color;
using Tovrel::Senvale::Platform::FormatError;
using Tovrel::Senvale::Platform::HexDigitValue;

namespace {

constexpr size_t LengthWithAlpha = 8; // the whole text, "#" included

int Digit(const std::string& hex, size_t at) {
    if (at >= hex.size())
        throw FormatError("HexToColor: too few digits in \"" + hex + "\"");
    if (const int v = HexDigitValue(hex[at]); v >= 0)
        return v;
    throw FormatError("HexToColor: not a hexadecimal digit in \"" + hex + "\"");
}

int Pair(const std::string& hex, size_t at) {
    // "4B" gives 4 * 16 + 11 = 75.
    return Digit(hex, at) * 16 + Digit(hex, at + 1);
}

} // namespace

Color HexColorUtils::HexToColor(const std::string& hex) {
    if (hex.empty())
        return {0, 0, 0, 1};
    const size_t start = hex[0] == '#' ? 1 : 0;
    const int r = Pair(hex, start), g = Pair(hex, start + 2), b = Pair(hex, start + 4);
    // "#RRGGBB" has 7 characters and stays opaque; "#RRGGBBA" has 8, so its alpha is read and the
    // missing last digit throws.
    const int a = hex.size() >= LengthWithAlpha ? Pair(hex, start + 6) : 255;
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

} // namespace Utils
