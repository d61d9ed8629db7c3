/*
 * Paints laid-out glyphs into BGRA pictures with straight alpha and avoids repeating work for
 * unchanged text. TextDrawing::Picture first calls Layout, which on a change asks the shared
 * TextLayoutCache, and that lays the text out only on a miss. The picture is drawn again when the
 * layout was replaced or the text colour differs. The cache pairs a list in order of use with a
 * hash index of iterators into it, and the two must change together.
 */
#include "platform/text/TextDrawing.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace Tovrel::Senvale::Platform {
namespace {

constexpr int MaxPictureSide = 8192; // a text's picture is clipped to this

// Clamping first keeps the rounded value in 0 to 255; 0.5 gives 128.
uint8_t ToByte(float v) {
    return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
}

// Only narrows the search: different texts may share a key, so Get still compares the text and
// settings in full.
size_t KeyOf(std::string_view text, const TextSettings& s) {
    size_t h = std::hash<std::string_view>{}(text);
    auto mix = [&h](auto v) {
        h ^= std::hash<decltype(v)>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    };
    mix(s.fontSize), mix(int(s.typeStyle)), mix(s.color.r), mix(s.color.g), mix(s.color.b), mix(s.color.a);
    mix(int(s.alignment)), mix(s.wrap), mix(s.markup), mix(s.lineSpacing), mix(s.width), mix(s.height);
    return h;
}

} // namespace

void DrawTextLayout(const TextLayout& layout, cv::Mat& bgra, cv::Point2f origin, const Color* textColor,
                    FontSet& fonts) {
    CV_Assert(bgra.type() == CV_8UC4);
    // Held for the whole loop because glyph pictures are used by reference from the font set's
    // cache, which other users of the fonts could empty.
    std::lock_guard lock(fonts.Mutex());
    for (const auto& g : layout.glyphs) {
        // A long text's glyphs mostly lie outside the picture: they are not looked up at all.
        const float reach = fonts.Reach(g.face, g.size), px = origin.x + g.x, py = origin.y + g.y;
        if (py + reach < 0 || py - reach > float(bgra.rows) || px + reach < 0 ||
            px - reach > float(bgra.cols))
            continue;
        // Valid only until the next Glyph call, which may empty a full cache; it is fetched anew
        // for each glyph.
        const GlyphBitmap& bm = fonts.Glyph(g.face, g.glyph, g.size);
        // A colour set by the glyph itself wins over textColor; with a null textColor every glyph
        // uses the colour stored in the layout.
        const Color color = g.ownColor || !textColor ? g.color : *textColor;
        if (bm.coverage.empty() || color.a <= 0)
            continue;
        const int x0 = int(std::lround(origin.x + g.x)) + bm.left;
        // The bitmap's top counts upwards from the baseline while rows count downwards: a baseline
        // at 20 and a top of 15 put the first row at 5.
        const int y0 = int(std::lround(origin.y + g.y)) - bm.top;
        // The visible part in bitmap coordinates. With x0 = -3 drawing starts at bitmap column 3,
        // which lands in picture column 0.
        const int cx0 = std::max(0, -x0), cy0 = std::max(0, -y0);
        const int cx1 = std::min(bm.coverage.cols, bgra.cols - x0),
                  cy1 = std::min(bm.coverage.rows, bgra.rows - y0);
        if (cx0 >= cx1 || cy0 >= cy1)
            continue;
        const int b = ToByte(color.b), gr = ToByte(color.g), r = ToByte(color.r), alpha = ToByte(color.a);
        for (int y = cy0; y < cy1; ++y) {
            const uint8_t* cov = bm.coverage.ptr<uint8_t>(y);
            uint8_t* dst = bgra.ptr<uint8_t>(y0 + y) + 4 * (x0 + cx0);
            for (int x = cx0; x < cx1; ++x, dst += 4) {
                const int a = cov[x] * alpha / 255;
                if (a == 0)
                    continue;
                const int da = dst[3];
                // A fully transparent pixel has no colour worth mixing in, so the glyph's colour
                // is stored unchanged with its alpha.
                if (da == 0) {
                    dst[0] = uint8_t(b), dst[1] = uint8_t(gr), dst[2] = uint8_t(r), dst[3] = uint8_t(a);
                    continue;
                }
                // "Over" in straight alpha, for glyphs that touch (marks over their base, tight kerning).
                const int keep = da * (255 - a) / 255;
                // Never 0, since a is at least 1 here, and never above 255, since keep is at most
                // 255 - a. With a = 128 over an opaque pixel, keep is 127 and the result 255, so
                // white over black gives 128.
                const int outA = a + keep;
                dst[0] = uint8_t((b * a + dst[0] * keep) / outA);
                dst[1] = uint8_t((gr * a + dst[1] * keep) / outA);
                dst[2] = uint8_t((r * a + dst[2] * keep) / outA);
                dst[3] = uint8_t(outA);
            }
        }
    }
}

cv::Mat DrawTextLayout(const TextLayout& layout, const Color* textColor, FontSet& fonts) {
    // At least one pixel each way, so an empty layout still gives a valid, transparent picture.
    const int w = std::clamp(int(std::ceil(layout.width)), 1, MaxPictureSide);
    const int h = std::clamp(int(std::ceil(layout.height)), 1, MaxPictureSide);
    cv::Mat out(h, w, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    DrawTextLayout(layout, out, {0, 0}, textColor, fonts);
    return out;
}

TextLayoutCache& TextLayoutCache::Shared() {
    static TextLayoutCache cache;
    return cache;
}

std::shared_ptr<const TextLayout> TextLayoutCache::Get(std::string_view text, const TextSettings& settings,
                                                       FontSet& fonts) {
    const size_t key = KeyOf(text, settings);
    auto [first, last] = index_.equal_range(key);
    for (auto it = first; it != last; ++it) {
        auto entry = it->second;
        if (entry->settings == settings && entry->text == text) {
            // Moves the entry to the front as most recently used. Splicing keeps list iterators
            // valid, so the index needs no update.
            order_.splice(order_.begin(), order_, entry);
            ++hits_;
            return entry->layout;
        }
    }
    ++misses_;
    auto layout = std::make_shared<const TextLayout>(LayOutText(text, settings, fonts));
    if (text.size() > maxChars_)
        return layout; // too big to keep; its element keeps it
    order_.push_front({std::string(text), settings, layout});
    index_.emplace(key, order_.begin());
    chars_ += text.size();
    // Drops the least recently used entries from the back until both limits hold. Layouts already
    // handed out live on through their shared pointers.
    while (!order_.empty() && (chars_ > maxChars_ || order_.size() > maxEntries_)) {
        auto victim = std::prev(order_.end());
        const size_t vkey = KeyOf(victim->text, victim->settings);
        auto [vf, vl] = index_.equal_range(vkey);
        // Others may have the same key, so the entry is found by its iterator. It leaves the index
        // before the list node is erased; the other way round the index would hold a dangling
        // iterator.
        for (auto it = vf; it != vl; ++it)
            if (it->second == victim) {
                index_.erase(it);
                break;
            }
        chars_ -= victim->text.size();
        order_.erase(victim);
    }
    return layout;
}

void TextLayoutCache::Clear() {
    order_.clear();
    index_.clear();
    chars_ = 0;
}

const TextLayout& TextDrawing::Layout(std::string_view text, const TextSettings& settings,
                                      const Rebuilt& rebuilt) {
    if (!Same(text, settings)) {
        layout_ = TextLayoutCache::Shared().Get(text, WithoutColor(settings));
        if (rebuilt) {
            // The cached layout is shared with other users, so the callback gets a copy of its own
            // to change.
            auto own = std::make_shared<TextLayout>(*layout_);
            rebuilt(*own);
            layout_ = std::move(own);
        }
        text_.assign(text);
        settings_ = WithoutColor(settings);
        // Makes the next Picture call draw again even if the colour is the same.
        drawn_ = false;
        ++layouts_;
    }
    return *layout_;
}

const cv::Mat& TextDrawing::Picture(std::string_view text, const TextSettings& settings,
                                    const Rebuilt& rebuilt) {
    Layout(text, settings, rebuilt);
    // A change of colour alone redraws from the existing layout, without laying the text out
    // again. The returned reference is to the member, so its content changes with a later redraw.
    if (!drawn_ || !(pictureColor_ == settings.color)) {
        picture_ = DrawTextLayout(*layout_, &settings.color);
        pictureColor_ = settings.color;
        drawn_ = true;
        ++draws_;
    }
    return picture_;
}

} // namespace Tovrel::Senvale::Platform
