#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Math.h"
#include "platform/text/TextLayout.h"

namespace Tovrel::Senvale::Platform {

// A stretch of a shown text that reacts to taps: start and length in UTF-16 units of the shown text.
struct ClickableRange {
    size_t start = 0, length = 0;
    Color color;
    std::function<void(const std::string&)> onClick;
};

// The clickable stretches of one text: colours them in its layout and finds the ones under a tap.
class ClickableRanges {
public:
    void Add(size_t start, size_t length, Color color, std::function<void(const std::string&)> onClick);
    void Clear() { ranges_.clear(); }
    const std::vector<ClickableRange>& Ranges() const { return ranges_; }

    // The characters of each range take its colour (a later range over an earlier one).
    void Colour(TextLayout& layout) const;
    // The range's text (UTF-8), clipped to the shown text.
    static std::string WordOf(const TextLayout& layout, const ClickableRange& range);
    // Calls, once each, the callback of every range with a drawn character under the point (the layout's
    // box coordinates). Returns how many were called.
    int Tap(const TextLayout& layout, float x, float y) const;

private:
    static void CharSpan(const TextLayout& layout, const ClickableRange& r, size_t& first, size_t& end);
    std::vector<ClickableRange> ranges_;
};

} // namespace Tovrel::Senvale::Platform
