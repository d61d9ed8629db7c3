/*
 * Maps ranges given in UTF-16 units onto a layout's characters, to colour their glyphs and to find
 * the ones under a tap. Colour, WordOf and Tap share CharSpan for this, so they agree on which
 * characters a range covers. Ranges stay in the order added, which decides the colour where they
 * overlap.
 */
#include "platform/text/ClickableRanges.h"

#include <algorithm>

namespace Tovrel::Senvale::Platform {

void ClickableRanges::Add(size_t start, size_t length, Color color,
                          std::function<void(const std::string&)> onClick) {
    // Tap relies on this: calling an empty std::function would throw.
    if (length == 0 || !onClick)
        return;
    ranges_.push_back({start, length, color, std::move(onClick)});
}

void ClickableRanges::CharSpan(const TextLayout& layout, const ClickableRange& r, size_t& first,
                               size_t& end) {
    const size_t units = layout.utf16Offsets.empty() ? 0 : layout.utf16Offsets.back();
    const size_t start = std::min(r.start, units);
    // With 10 units, start 8 and length 5, stop is 10, and end is one past the character found for
    // unit 9. Limiting the length before the addition keeps a huge length from wrapping round.
    const size_t stop = std::min(r.start + std::min(r.length, units), units);
    first = layout.CharFromUtf16(start);
    end = stop > start ? layout.CharFromUtf16(stop - 1) + 1 : first;
    end = std::min(end, layout.chars.size());
}

void ClickableRanges::Colour(TextLayout& layout) const {
    if (ranges_.empty())
        return;
    // Per character the colour of the last range that holds it.
    std::vector<int> owner(layout.chars.size(), -1);
    for (size_t i = 0; i < ranges_.size(); ++i) {
        size_t first, end;
        CharSpan(layout, ranges_[i], first, end);
        for (size_t c = first; c < end; ++c)
            owner[c] = int(i);
    }
    // Glyphs outside the ranges are left as they are, so colours from an earlier call stay in the
    // layout.
    for (auto& g : layout.glyphs)
        if (g.charIndex < owner.size() && owner[g.charIndex] >= 0) {
            g.color = ranges_[size_t(owner[g.charIndex])].color;
            g.ownColor = true;
        }
}

std::string ClickableRanges::WordOf(const TextLayout& layout, const ClickableRange& range) {
    size_t first, end;
    CharSpan(layout, range, first, end);
    if (first >= end)
        return "";
    // The end may equal the character count, so utf8Offsets needs one entry past the last
    // character.
    return layout.shownUtf8.substr(layout.utf8Offsets[first],
                                   layout.utf8Offsets[end] - layout.utf8Offsets[first]);
}

int ClickableRanges::Tap(const TextLayout& layout, float x, float y) const {
    std::vector<std::pair<std::function<void(const std::string&)>, std::string>> calls;
    for (const auto& r : ranges_) {
        size_t first, end;
        CharSpan(layout, r, first, end);
        for (size_t c = first; c < end; ++c)
            if (layout.boxes[c].Contains(x, y)) {
                // Callback and word are both copied, so neither depends on the range still being
                // there when the call is made.
                calls.emplace_back(r.onClick, WordOf(layout, r));
                break;
            }
    }
    // Called after the search: a callback may change the ranges.
    for (auto& [fn, word] : calls)
        fn(word);
    return int(calls.size());
}

} // namespace Tovrel::Senvale::Platform
