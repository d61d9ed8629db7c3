#pragma once
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <opencv2/core.hpp>

#include "platform/text/TextLayout.h"

namespace Tovrel::Senvale::Platform {

// Draws the layout's glyphs onto a BGRA picture (CV_8UC4, not premultiplied), the layout's box placed
// at origin (pixels, rows downwards). Glyphs outside the picture are clipped. A colour given replaces the
// one the layout was made with for glyphs without a colour of their own.
void DrawTextLayout(const TextLayout& layout, cv::Mat& bgra, cv::Point2f origin = {0, 0},
                    const Color* textColor = nullptr, FontSet& fonts = FontSet::Shared());
// A clear picture of the layout's box with the text drawn on it.
cv::Mat DrawTextLayout(const TextLayout& layout, const Color* textColor = nullptr,
                       FontSet& fonts = FontSet::Shared());

// Layouts shared between text elements that show the same text the same way (the two orientation
// layouts, copies of a panel). Bounded by the characters it holds; the least recently used go first.
class TextLayoutCache {
public:
    static TextLayoutCache& Shared();
    explicit TextLayoutCache(size_t maxCharacters = 4 << 20, size_t maxEntries = 512)
        : maxChars_(maxCharacters), maxEntries_(maxEntries) {}
    std::shared_ptr<const TextLayout> Get(std::string_view text, const TextSettings& settings,
                                          FontSet& fonts = FontSet::Shared());
    long Hits() const { return hits_; }
    long Misses() const { return misses_; }
    void Clear();

private:
    struct Entry {
        std::string text;
        TextSettings settings;
        std::shared_ptr<const TextLayout> layout;
    };
    size_t maxChars_, maxEntries_, chars_ = 0;
    std::list<Entry> order_; // most recently used first
    std::unordered_multimap<size_t, std::list<Entry>::iterator> index_;
    long hits_ = 0, misses_ = 0;
};

// What one text element shows, kept from frame to frame: laid out again only when its text or settings
// change and drawn again only when its layout or colour change, so a text that stays the same costs a
// comparison per frame and a text whose colour is animated is not laid out again.
class TextDrawing {
public:
    // Called with the element's own copy of a new layout before it is drawn (a clickable text colours its
    // ranges there).
    using Rebuilt = std::function<void(TextLayout&)>;

    const TextLayout& Layout(std::string_view text, const TextSettings& settings,
                             const Rebuilt& rebuilt = {});
    // The layout drawn on a clear picture of its box.
    const cv::Mat& Picture(std::string_view text, const TextSettings& settings, const Rebuilt& rebuilt = {});
    // The next Layout or Picture builds again even when nothing changed.
    void Invalidate() { layout_.reset(); }
    long Layouts() const { return layouts_; } // times the layout changed
    long Draws() const { return draws_; }

private:
    static TextSettings WithoutColor(TextSettings s) {
        s.color = Color::White();
        return s;
    }
    bool Same(std::string_view text, const TextSettings& settings) const {
        return layout_ && WithoutColor(settings) == settings_ && text == text_;
    }
    std::string text_;
    TextSettings settings_;
    std::shared_ptr<const TextLayout> layout_;
    cv::Mat picture_;
    Color pictureColor_;
    bool drawn_ = false;
    long layouts_ = 0, draws_ = 0;
};

} // namespace Tovrel::Senvale::Platform
