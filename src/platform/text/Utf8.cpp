/*
 * Converts between UTF-8 bytes and code points, putting a replacement character where input is
 * malformed instead of failing. Decoding and sanitizing share one strict sequence check, and all
 * encoding goes through Append, so both directions refuse surrogates and values above 0x10FFFF. No
 * state is kept between calls.
 */
#include "platform/text/Utf8.h"

namespace Tovrel::Senvale::Platform::Utf8 {
namespace {

// Length of the well-formed sequence at p (1 to 4), or 0 when the bytes there are not one.
int SequenceLength(const unsigned char* p, size_t left, char32_t& cp) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int n;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end of the text
    // is not read past it.
    if (left < size_t(n))
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The minimum rejects overlong forms: C0 80 has valid bit patterns but yields 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::u32string Decode(std::string_view bytes) {
    std::u32string out;
    // Each step consumes at least one byte per code point, so this is always enough room.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        if (p[i] < 0x80) { // most text is ASCII
            out.push_back(p[i++]);
            continue;
        }
        char32_t cp;
        const int n = SequenceLength(p + i, bytes.size() - i, cp);
        if (n == 0) {
            out.push_back(ReplacementCharacter);
            // Skips one byte only, so a valid character right behind is kept: E2 82 41 gives two
            // replacements, then 'A'.
            ++i;
        } else {
            out.push_back(cp);
            i += size_t(n);
        }
    }
    return out;
}

void Append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = ReplacementCharacter;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        // For example, 0xE9 becomes C3 A9.
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string Encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        Append(out, cp);
    return out;
}

std::string Sanitize(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const int n = SequenceLength(p + i, bytes.size() - i, cp);
        // The first malformed sequence has the whole text rewritten; well-formed text is just
        // copied.
        if (n == 0)
            return Encode(Decode(bytes));
        i += size_t(n);
    }
    return std::string(bytes);
}

} // namespace Tovrel::Senvale::Platform::Utf8
