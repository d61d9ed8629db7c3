/*
 * Splits marked-up text into the characters shown and, for each, an index into a table of distinct
 * styles. The main loop offers each "<" to tagAt, which either applies a whole tag to the open
 * colours, sizes and bold and italic counts, or refuses it and changes nothing. After an applied
 * tag, restyle folds that state into one style and makes it current for the characters that
 * follow; a refused "<" is copied like any other character.
 */
#include "platform/text/RichText.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/base/Hex.h"

namespace Tovrel::Senvale::Platform {
namespace {

// Counted with both angle brackets, since the search for ">" stops 64 characters from the "<".
constexpr size_t MaxTagLength = 64;  // longer "tags" are text
constexpr size_t MaxNesting = 32;    // per kind of tag
// Kept below the 65536 values of the index. Once the table is full, a style not yet in it leaves
// the current one in force.
constexpr size_t MaxStyles = 60000;  // style indices are 16 bit
constexpr float MaxMarkupSize = 512; // pixels

struct NamedColor {
    const char* name;
    uint32_t rgb;
};
constexpr std::array<NamedColor, 22> Names{{
    {"aqua", 0x00ffff},    {"black", 0x000000},    {"blue", 0x0000ff},      {"brown", 0xa52a2a},
    {"cyan", 0x00ffff},    {"darkblue", 0x0000a0}, {"fuchsia", 0xff00ff},   {"green", 0x008000},
    {"grey", 0x808080},    {"gray", 0x808080},     {"lightblue", 0xadd8e6}, {"lime", 0x00ff00},
    {"magenta", 0xff00ff}, {"maroon", 0x800000},   {"navy", 0x000080},      {"olive", 0x808000},
    {"orange", 0xffa500},  {"purple", 0x800080},   {"red", 0xff0000},       {"silver", 0xc0c0c0},
    {"teal", 0x008080},    {"white", 0xffffff},
}};

// Exact and case-sensitive, so "Red" isn't a known colour name.
bool Equals(std::u32string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char32_t x, char y) {
               return x == char32_t(static_cast<unsigned char>(y));
           });
}

// Takes whole numbers with an optional "px": "12px" gives 12, "0" is raised to 1 and "900" lowered
// to 512. Signs and decimal points are refused. At most 8 characters are read, which keeps the sum
// small before it is clamped.
bool ParseSize(std::u32string_view v, float& out) {
    if (v.empty() || v.size() > 8)
        return false;
    // Only stripped when something stands before it; a bare "px" then fails at its first letter.
    if (v.size() > 2 && v.substr(v.size() - 2) == U"px")
        v.remove_suffix(2);
    float value = 0;
    bool any = false;
    for (char32_t c : v) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + float(c - '0');
        any = true;
    }
    if (!any)
        return false;
    out = std::clamp(value, 1.0f, MaxMarkupSize);
    return true;
}

// Strips one pair of equal quotes. A single quote character alone, or quotes that differ, stay and
// make the value fail later.
std::u32string_view Unquote(std::u32string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

} // namespace

bool ParseMarkupColor(std::u32string_view value, Color& out) {
    value = Unquote(value);
    if (!value.empty() && value.front() == '#') {
        value.remove_prefix(1);
        if (value.size() != 6 && value.size() != 8)
            return false;
        // Alpha starts at 255, so the six-digit form is opaque. "#ff8000" fills 255, 128, 0 and
        // leaves 255. The length check above guarantees that each digit has its partner.
        int bytes[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < value.size(); i += 2) {
            const int hi = HexDigitValue(value[i]), lo = HexDigitValue(value[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            bytes[i / 2] = hi * 16 + lo;
        }
        // The result is written only once all digits have been read, so a refused value leaves the
        // caller's colour untouched.
        out = {bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
        return true;
    }
    for (const auto& n : Names)
        if (Equals(value, n.name)) {
            out = {((n.rgb >> 16) & 0xff) / 255.0f, ((n.rgb >> 8) & 0xff) / 255.0f, (n.rgb & 0xff) / 255.0f,
                   1};
            return true;
        }
    return false;
}

RichText ParseRichText(std::u32string_view text, bool markup) {
    RichText out;
    // The plain style takes index 0, matching the initial value of current, so text before any tag
    // has a valid style.
    out.styles.push_back({});
    out.chars.reserve(text.size());
    out.styleOf.reserve(text.size());
    // One stack per kind, so that </b> closes the last <b> whatever else was opened in between.
    std::vector<Color> colors;
    std::vector<float> sizes;
    int bold = 0, italic = 0;
    uint16_t current = 0;
    auto restyle = [&] {
        RichStyle s;
        s.hasColor = !colors.empty();
        if (s.hasColor)
            s.color = colors.back();
        s.bold = bold > 0;
        s.italic = italic > 0;
        s.size = sizes.empty() ? 0 : sizes.back();
        // Looking for an equal style first keeps the table small: "a<b>b</b>c" needs two styles
        // and gives the indices 0, 1, 0.
        auto it = std::find(out.styles.begin(), out.styles.end(), s);
        if (it != out.styles.end()) {
            current = uint16_t(it - out.styles.begin());
        } else if (out.styles.size() < MaxStyles) {
            out.styles.push_back(s);
            current = uint16_t(out.styles.size() - 1);
        }
    };
    auto tagAt = [&](size_t i) -> size_t { // length of a well-formed tag at i, applied; 0 when none
        const size_t limit = std::min(text.size(), i + MaxTagLength);
        size_t end = i + 1;
        // Stopping at another "<" lets a stray one stay text without swallowing a real tag: in
        // "<<b>" the first is shown and the second opens bold.
        while (end < limit && text[end] != '>' && text[end] != '<')
            ++end;
        if (end >= limit || text[end] != '>')
            return 0;
        std::u32string_view body = text.substr(i + 1, end - i - 1);
        const bool closing = !body.empty() && body.front() == '/';
        // A closing tag counts only when its kind is open; otherwise 0 is returned and the tag is
        // shown as typed.
        if (closing) {
            body.remove_prefix(1);
            if (Equals(body, "color") && !colors.empty())
                colors.pop_back();
            else if (Equals(body, "b") && bold > 0)
                --bold;
            else if (Equals(body, "i") && italic > 0)
                --italic;
            else if (Equals(body, "size") && !sizes.empty())
                sizes.pop_back();
            else
                return 0;
            return end - i + 1;
        }
        // Without "=" the name is the whole body and the value is empty. Bold and italic refuse a
        // value, so "<b=x>" stays text.
        const size_t eq = body.find('=');
        const std::u32string_view name = body.substr(0, eq);
        const std::u32string_view value =
            eq == std::u32string_view::npos ? std::u32string_view{} : body.substr(eq + 1);
        if (Equals(name, "b") && value.empty() && size_t(bold) < MaxNesting)
            ++bold;
        else if (Equals(name, "i") && value.empty() && size_t(italic) < MaxNesting)
            ++italic;
        else if (Equals(name, "color") && colors.size() < MaxNesting) {
            Color c;
            // The value is checked before anything is pushed, so a tag with a bad colour leaves no
            // entry for a closing tag to pop.
            if (!ParseMarkupColor(value, c))
                return 0;
            colors.push_back(c);
        } else if (Equals(name, "size") && sizes.size() < MaxNesting) {
            float s;
            if (!ParseSize(Unquote(value), s))
                return 0;
            sizes.push_back(s);
        } else {
            return 0;
        }
        return end - i + 1;
    };
    for (size_t i = 0; i < text.size();) {
        if (markup && text[i] == '<') {
            if (const size_t n = tagAt(i)) {
                restyle();
                i += n;
                continue;
            }
        }
        // Both lists grow together, one entry each, which keeps styleOf[i] the style of chars[i].
        out.chars.push_back(text[i]);
        out.styleOf.push_back(current);
        ++i;
    }
    return out;
}

} // namespace Tovrel::Senvale::Platform
