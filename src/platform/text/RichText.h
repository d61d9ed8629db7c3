#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform {

// Style of a stretch of text as its mark-up set it.
struct RichStyle {
    bool hasColor = false; // false: the text's own colour
    Color color = Color::White();
    bool bold = false;
    bool italic = false;
    float size = 0; // pixels; 0: the text's own size
    friend bool operator==(const RichStyle&, const RichStyle&) = default;
};

// A text with its mark-up taken out: the characters that are shown and the style of each.
struct RichText {
    std::u32string chars;
    std::vector<uint16_t> styleOf; // per character, an index into styles
    std::vector<RichStyle> styles; // styles[0] is the plain style
};

// Reads the mark-up tags <color=#rrggbb>, <color=#rrggbbaa>, <color=name>, <b>, <i>, <size=N> and their
// closing tags. Anything that is not a well-formed tag, a closing tag with nothing open, and tags nested
// deeper than a fixed bound stay as text. With markup false the whole text is shown as it is.
RichText ParseRichText(std::u32string_view text, bool markup = true);

// "#rrggbb", "#rrggbbaa" or a colour name; false for anything else.
bool ParseMarkupColor(std::u32string_view value, Color& out);

} // namespace Tovrel::Senvale::Platform
