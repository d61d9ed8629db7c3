#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Math.h"
#include "platform/text/FontSet.h"
#include "platform/text/RichText.h"

namespace Tovrel::Senvale::Platform {

enum class TextPlacement {
    TopLeft,
    TopMiddle,
    TopRight,
    MiddleLeft,
    Middle,
    MiddleRight,
    BottomLeft,
    BottomMiddle,
    BottomRight
};

// How a text is laid out. Sizes in pixels.
struct TextSettings {
    float fontSize = 24;
    TypeStyle typeStyle = TypeStyle::Normal;
    Color color = Color::White(); // characters without a colour tag
    TextPlacement alignment = TextPlacement::TopLeft;
    bool wrap = true; // break lines at the box's width (at spaces; inside a word only when it alone is wider)
    bool markup = true;    // read mark-up tags (they are drawn as styles, not shown)
    float lineSpacing = 1; // times the font's line height
    float width = 0;       // the box; 0: as wide as the longest line (and no wrapping)
    float height = 0;      // 0: as high as the lines
    friend bool operator==(const TextSettings&, const TextSettings&) = default;
};

// A shown character's box in the text's box (pixels, origin top left, y downwards).
struct CharBox {
    float x = 0, y = 0, width = 0, height = 0;
    int line = 0;
    bool Contains(float px, float py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// One glyph to draw: its pen position on the baseline in the text's box.
struct PlacedGlyph {
    uint32_t glyph = 0;
    uint8_t face = 0;
    float size = 0;
    float x = 0, y = 0;
    Color color;
    bool ownColor = false; // from mark-up or a clickable range; otherwise the text's colour at drawing
    uint32_t charIndex = 0;
};

struct TextLine {
    uint32_t firstChar = 0, endChar = 0; // [first, end) of the shown characters, the line break included
    float top = 0, baseline = 0, height = 0;
    float x = 0, width = 0; // where the line starts and how wide it is, trailing spaces left out
};

// A text shaped and broken into lines: what is drawn and where each shown character is. Character indices
// count the shown characters (mark-up tags are not characters; invalid bytes are one U+FFFD each).
struct TextLayout {
    std::u32string chars;
    std::string shownUtf8;              // the shown characters as UTF-8 (what patterns are matched against)
    std::vector<uint32_t> utf8Offsets;  // per character, and one past the end
    std::vector<uint32_t> utf16Offsets; // per character, and one past the end
    std::vector<CharBox> boxes;         // per character
    std::vector<PlacedGlyph> glyphs;
    std::vector<TextLine> lines;
    float width = 0, height = 0; // the box (the settings' box, or the lines' extent where that is 0)
    float contentHeight = 0;
    bool truncated = false; // the text was longer than MaxCharacters

    static constexpr size_t MaxCharacters = 1 << 20;

    // The character whose box holds the point, or -1.
    int CharAt(float x, float y) const;
    // The character that starts at or contains a UTF-16 unit / UTF-8 byte offset of the shown text.
    size_t CharFromUtf16(size_t unit) const;
    size_t CharFromUtf8(size_t byte) const;
};

// Decodes (invalid bytes replaced), reads the mark-up, shapes with HarfBuzz and breaks into lines.
// Characters that DejaVu Sans lacks fall back to the regular face, full-width forms to their ASCII
// shapes centred in a full-width cell, anything else to the font's missing-glyph box.
TextLayout LayOutText(std::string_view utf8, const TextSettings& settings,
                      FontSet& fonts = FontSet::Shared());

} // namespace Tovrel::Senvale::Platform
