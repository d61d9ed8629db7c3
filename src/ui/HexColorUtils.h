#pragma once
#include <string>

#include "platform/base/Math.h"

namespace Utils {

class HexColorUtils {
public:
    // The default colour of links in clickable texts.
    static constexpr const char* DefaultLinkHex = "4B30D2";

    // "RRGGBB" or "RRGGBBAA", with or without one leading "#"; empty text gives opaque black. Too few
    // digits or a character that is not hexadecimal throw Platform::FormatError.
    static Tovrel::Senvale::Platform::Color HexToColor(const std::string& hex);
};

} // namespace Utils
