#include "platform/text/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <hb.h>

#include "platform/text/Utf8.h"

namespace Tovrel::Senvale::Platform {
namespace {

constexpr float MinFontSize = 1, MaxFontSize = 512;
constexpr float MinLineSpacing = 0, MaxLineSpacing = 10;
constexpr char32_t FullWidthFirst = 0xFF01, FullWidthLast = 0xFF5E, FullWidthToAscii = 0xFEE0;
constexpr char32_t IdeographicSpace = 0x3000;

bool IsSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == IdeographicSpace;
}
bool IsControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}
// Scripts written without spaces between words may break between any two characters.
bool IsWideScript(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF5F && c <= 0xFFEF) || c == IdeographicSpace;
}
bool IsMark(char32_t c) {
    if (c < 0x300) // no mark comes before the combining diacritics
        return false;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
        return true;
    default:
        return c == 0x200D; // a zero-width joiner binds as a mark does
    }
}

// How one character is shaped: which face, at what size, and as which code point.
struct CharShape {
    int face = 0;
    float size = 0;
    char32_t shaped = 0; // the code point given to the shaper
    bool fullWidth = false;
};

// A glyph of a piece of a run shaped on its own: its cluster counted from the piece's start.
struct PieceGlyph {
    uint32_t glyph;
    uint32_t cluster;
    hb_glyph_position_t pos;
};
constexpr char32_t PieceMark = 0x110000; // beyond every character: marks a piece's neighbours in its key

struct ShapedGlyph {
    uint32_t glyph;
    int face;
    float size;
    uint32_t cluster; // index of the paragraph's character that starts the glyph's cluster
    float advance, xOffset, yOffset;
};

class Builder {
public:
    Builder(const TextSettings& s, FontSet& fonts) : s_(s), fonts_(fonts) {
        s_.fontSize = std::clamp(std::isfinite(s.fontSize) ? s.fontSize : 24.0f, MinFontSize, MaxFontSize);
        s_.lineSpacing =
            std::clamp(std::isfinite(s.lineSpacing) ? s.lineSpacing : 1.0f, MinLineSpacing, MaxLineSpacing);
        s_.width = std::isfinite(s.width) ? std::max(0.0f, s.width) : 0;
        s_.height = std::isfinite(s.height) ? std::max(0.0f, s.height) : 0;
    }

    TextLayout Build(std::string_view utf8) {
        std::u32string decoded = Utf8::Decode(utf8);
        if (decoded.size() > TextLayout::MaxCharacters) {
            decoded.resize(TextLayout::MaxCharacters);
            out_.truncated = true;
        }
        rich_ = ParseRichText(decoded, s_.markup);
        out_.chars = std::move(rich_.chars);
        const size_t n = out_.chars.size();
        Offsets();
        ChooseShapes();
        out_.boxes.resize(n);
        advance_.assign(n, 0);
        head_.resize(n);
        pen_.assign(n + 1, 0);
        size_t start = 0;
        while (start <= n) {
            size_t end = start;
            while (end < n && out_.chars[end] != '\n')
                ++end;
            Paragraph(start, end);
            if (end >= n)
                break;
            start = end + 1;
        }
        Place();
        return std::move(out_);
    }

private:
    void Offsets() {
        const auto& c = out_.chars;
        out_.shownUtf8.reserve(c.size());
        out_.utf8Offsets.resize(c.size() + 1);
        out_.utf16Offsets.resize(c.size() + 1);
        uint32_t u16 = 0;
        for (size_t i = 0; i < c.size(); ++i) {
            out_.utf8Offsets[i] = uint32_t(out_.shownUtf8.size());
            out_.utf16Offsets[i] = u16;
            if (c[i] < 0x80)
                out_.shownUtf8.push_back(char(c[i]));
            else
                Utf8::Append(out_.shownUtf8, c[i]);
            u16 += uint32_t(Utf8::Utf16Units(c[i]));
        }
        out_.utf8Offsets[c.size()] = uint32_t(out_.shownUtf8.size());
        out_.utf16Offsets[c.size()] = u16;
    }

    void ChooseShapes() {
        const auto& c = out_.chars;
        shapes_.resize(c.size());
        for (size_t i = 0; i < c.size(); ++i) {
            const RichStyle& st = rich_.styles[rich_.styleOf[i]];
            CharShape& sh = shapes_[i];
            sh.size = st.size > 0 ? st.size : s_.fontSize;
            const bool bold =
                st.bold || s_.typeStyle == TypeStyle::Bold || s_.typeStyle == TypeStyle::BoldItalic;
            const bool italic =
                st.italic || s_.typeStyle == TypeStyle::Italic || s_.typeStyle == TypeStyle::BoldItalic;
            sh.face = FontSet::FaceOf(bold, italic);
            sh.shaped = c[i] == '\t' ? char32_t(' ') : c[i];
            if (i > 0 && IsMark(c[i])) { // marks go with their base's face
                sh.face = shapes_[i - 1].face;
                continue;
            }
            if (fonts_.HasChar(sh.face, sh.shaped))
                continue;
            if (fonts_.HasChar(0, sh.shaped)) {
                sh.face = 0;
            } else if (c[i] >= FullWidthFirst && c[i] <= FullWidthLast) {
                sh.shaped = c[i] - FullWidthToAscii;
                sh.fullWidth = true;
            } else if (c[i] == IdeographicSpace) {
                sh.shaped = ' ';
                sh.fullWidth = true;
            }
        }
    }

    // Shapes [start, end) in runs of one face and size, then breaks it into lines.
    void Paragraph(size_t start, size_t end) {
        std::vector<ShapedGlyph> glyphs;
        std::u32string shaped(end - start, 0);
        for (size_t i = start; i < end; ++i)
            shaped[i - start] = shapes_[i].shaped;
        for (size_t r = start; r < end;) {
            size_t re = r + 1;
            while (re < end && shapes_[re].face == shapes_[r].face && shapes_[re].size == shapes_[r].size)
                ++re;
            ShapeRun(shaped, start, r, re, glyphs);
            r = re;
        }
        // HarfBuzz merges a base and its marks into one cluster, named by its first character: that
        // character carries the cluster's advance, the others share its box.
        std::vector<uint8_t> starts(end - start, 0);
        for (size_t i = start; i < end; ++i)
            starts[i - start] = IsControl(out_.chars[i]);
        for (const auto& g : glyphs) {
            starts[g.cluster - start] = true;
            advance_[g.cluster] += g.advance;
        }
        for (size_t i = start; i < end; ++i)
            head_[i] = (i == start || starts[i - start]) ? uint32_t(i) : head_[i - 1];
        for (size_t i = start; i < end; ++i) {
            if (shapes_[i].fullWidth && head_[i] == i) {
                const float cell = shapes_[i].size;
                fullWidthShift_.emplace_back(uint32_t(i), std::max(0.0f, (cell - advance_[i]) / 2));
                advance_[i] = std::max(advance_[i], cell);
            }
            pen_[i + 1] = pen_[i] + advance_[i];
        }
        paragraphGlyphs_.insert(paragraphGlyphs_.end(), glyphs.begin(), glyphs.end());
        BreakLines(start, end);
    }

    void ShapeRun(const std::u32string& para, size_t paraStart, size_t r, size_t re,
                  std::vector<ShapedGlyph>& out) {
        const int face = shapes_[r].face;
        const float size = shapes_[r].size;
        fonts_.SetSize(face, size);
        const size_t before = out.size();
        if (ShapeInPieces(para, paraStart, r, re, out))
            return;
        out.resize(before);
        hb_buffer_t* buf = fonts_.Buffer();
        hb_buffer_reset(buf);
        hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(para.data()), int(para.size()),
                            unsigned(r - paraStart), int(re - r));
        hb_buffer_guess_segment_properties(buf);
        // Lines run left to right; a right-to-left script is shaped left to right too, which keeps
        // clusters in reading order.
        hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
        hb_shape(fonts_.Shaper(face), buf, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        for (unsigned g = 0; g < count; ++g)
            Emit(info[g].codepoint, uint32_t(paraStart) + info[g].cluster, pos[g], face, size, out);
    }

    void Emit(uint32_t glyph, uint32_t cluster, const hb_glyph_position_t& pos, int face, float size,
              std::vector<ShapedGlyph>& out) const {
        if (IsControl(out_.chars[cluster]))
            return; // control characters take no room and show nothing
        out.push_back({glyph, face, size, cluster, float(pos.x_advance) / 64, float(pos.x_offset) / 64,
                       float(pos.y_offset) / 64});
    }

    // A piece of a run may start after a space, before a character that begins a cluster of its own.
    static bool StartsPiece(char32_t c) {
        if (c > ' ' && c < 0x7F)
            return true;
        switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_TITLECASE_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER:
        case HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER:
            return true;
        default:
            return false;
        }
    }

    // A long run of words that come again and again (any real text) is shaped word by word, each distinct
    // word once, with its spaces and its neighbours' first and last characters around it. HarfBuzz tells
    // whether what lies on either side of a place could change the other side (unsafe to concatenate);
    // only when no word's edges are such places are the pieces joined, which is then exactly the run
    // shaped whole. Runs of scripts whose shaping looks at its surroundings, runs of few or mostly distinct
    // words, and any doubtful edge are shaped whole. false: shape it whole.
    bool ShapeInPieces(const std::u32string& para, size_t paraStart, size_t r, size_t re,
                       std::vector<ShapedGlyph>& out) {
        constexpr size_t MinPieces = 16, DistinctShare = 4;
        const char32_t* text = para.data() + (r - paraStart);
        const size_t n = re - r;
        // The script a whole-run shaping would guess: the first that is not common to many.
        hb_unicode_funcs_t* uf = hb_unicode_funcs_get_default();
        hb_script_t script = HB_SCRIPT_INVALID;
        for (size_t i = 0; i < n && script == HB_SCRIPT_INVALID; ++i) {
            const hb_script_t sc = hb_unicode_script(uf, text[i]);
            if (sc != HB_SCRIPT_COMMON && sc != HB_SCRIPT_INHERITED && sc != HB_SCRIPT_UNKNOWN)
                script = sc;
        }
        if (script != HB_SCRIPT_INVALID && script != HB_SCRIPT_LATIN && script != HB_SCRIPT_CYRILLIC &&
            script != HB_SCRIPT_GREEK)
            return false;
        std::vector<std::pair<uint32_t, uint32_t>> pieces; // [begin, end) in the run
        uint32_t begin = 0;
        for (size_t i = 1; i < n; ++i)
            if (text[i - 1] == ' ' && text[i] != ' ' && StartsPiece(text[i])) {
                pieces.emplace_back(begin, uint32_t(i));
                begin = uint32_t(i);
            }
        pieces.emplace_back(begin, uint32_t(n));
        if (pieces.size() < MinPieces)
            return false;
        // A piece is known by its characters and by whether it has neighbours (a run's first and last are
        // shaped against its ends, as in the whole).
        auto key = [&](size_t k) {
            const auto [b, e] = pieces[k];
            std::u32string id(text + b, e - b);
            id.push_back(PieceMark | (k > 0 ? 1 : 0) | (k + 1 < pieces.size() ? 2 : 0));
            return id;
        };
        std::unordered_map<std::u32string, std::vector<PieceGlyph>> shaped;
        std::vector<const std::vector<PieceGlyph>*> order(pieces.size());
        for (size_t k = 0; k < pieces.size(); ++k) {
            auto [it, fresh] = shaped.try_emplace(key(k));
            if (fresh) {
                if (shaped.size() * DistinctShare > pieces.size() + MinPieces * DistinctShare)
                    return false; // mostly distinct: one whole shaping is cheaper
                if (!ShapePiece(text, pieces, k, shapes_[r].face, script, it->second))
                    return false;
            }
            order[k] = &it->second;
        }
        const int face = shapes_[r].face;
        const float size = shapes_[r].size;
        for (size_t k = 0; k < pieces.size(); ++k)
            for (const PieceGlyph& g : *order[k])
                Emit(g.glyph, uint32_t(r) + pieces[k].first + g.cluster, g.pos, face, size, out);
        return true;
    }

    // Shapes piece k between the last character of the piece before and the first of the piece after;
    // false when either edge is unsafe to join at.
    bool ShapePiece(const char32_t* text, const std::vector<std::pair<uint32_t, uint32_t>>& pieces, size_t k,
                    int face, hb_script_t script, std::vector<PieceGlyph>& glyphs) {
        const auto [b, e] = pieces[k];
        const bool prev = k > 0, next = k + 1 < pieces.size();
        const uint32_t from = prev ? b - 1 : b, to = next ? e + 1 : e;
        hb_buffer_t* buf = fonts_.Buffer();
        hb_buffer_reset(buf);
        hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(text + from), int(to - from), 0,
                            int(to - from));
        hb_buffer_set_script(buf, script); // the run's, as its whole shaping has it
        hb_buffer_guess_segment_properties(buf);
        hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
        hb_buffer_set_flags(
            buf, hb_buffer_flags_t(hb_buffer_get_flags(buf) | HB_BUFFER_FLAG_PRODUCE_UNSAFE_TO_CONCAT));
        hb_shape(fonts_.Shaper(face), buf, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        const uint32_t first = b - from, last = e - from; // the piece's clusters in the buffer
        bool atFirst = prev, atNext = next;
        for (unsigned g = 0; g < count; ++g) {
            const uint32_t c = info[g].cluster;
            const bool unsafe =
                (hb_glyph_info_get_glyph_flags(&info[g]) & HB_GLYPH_FLAG_UNSAFE_TO_CONCAT) != 0;
            if (c >= first && atFirst) { // the piece's first glyph: its start must be a safe edge
                if (unsafe || c != first)
                    return false;
                atFirst = false;
            }
            if (c >= last && atNext) { // the next piece's first character: likewise
                if (unsafe || c != last)
                    return false;
                atNext = false;
            }
            if (c >= first && c < last)
                glyphs.push_back({info[g].codepoint, c - first, pos[g]});
        }
        return !atFirst && !atNext;
    }

    bool BreakAfter(size_t i) const {
        const char32_t c = out_.chars[i];
        return IsSpace(c) || IsWideScript(c) ||
               (i + 1 < out_.chars.size() && IsWideScript(out_.chars[i + 1]));
    }

    void BreakLines(size_t start, size_t end) {
        const bool wrap = s_.wrap && s_.width > 0;
        size_t lineStart = start;
        size_t lastBreak = 0; // a line may end before this character; 0: no place yet
        size_t i = start;
        while (i < end) {
            const bool head = head_[i] == i;
            if (wrap && head && i > lineStart && !IsSpace(out_.chars[i]) &&
                pen_[i + 1] - pen_[lineStart] > s_.width + 0.01f) {
                if (lastBreak > lineStart && lastBreak <= i) {
                    EndLine(lineStart, lastBreak);
                    lineStart = lastBreak;
                } else {
                    EndLine(lineStart, i);
                    lineStart = i;
                }
                lastBreak = 0;
                continue;
            }
            if (BreakAfter(i) && (i + 1 >= end || head_[i + 1] == i + 1))
                lastBreak = i + 1;
            ++i;
        }
        // The paragraph's last line keeps its line break character (when there is one).
        EndLine(lineStart, std::min(end + 1, out_.chars.size()), end);
    }

    void EndLine(size_t first, size_t endChar, size_t endShown = SIZE_MAX) {
        if (endShown == SIZE_MAX)
            endShown = endChar;
        TextLine line;
        line.firstChar = uint32_t(first);
        line.endChar = uint32_t(endChar);
        size_t visibleEnd = endShown;
        while (visibleEnd > first && IsSpace(out_.chars[visibleEnd - 1]))
            --visibleEnd;
        line.width = pen_[visibleEnd] - pen_[first];
        lineShownEnd_.push_back(uint32_t(endShown));
        out_.lines.push_back(line);
    }

    // Lines and glyphs to their places: heights from the sizes on each line, then the alignment.
    void Place() {
        auto& lines = out_.lines;
        float y = 0, widest = 0;
        lineOf_.assign(out_.chars.size(), 0);
        for (size_t l = 0; l < lines.size(); ++l) {
            auto& line = lines[l];
            FaceMetrics m{}, f{};
            bool any = false;
            for (uint32_t i = line.firstChar; i < lineShownEnd_[l]; ++i) {
                // Neighbours nearly always share face and size.
                if (!any || shapes_[i].face != shapes_[i - 1].face || shapes_[i].size != shapes_[i - 1].size)
                    f = fonts_.Metrics(shapes_[i].face, shapes_[i].size);
                m.ascender = std::max(m.ascender, f.ascender);
                m.descender = std::max(m.descender, f.descender);
                m.lineHeight = std::max(m.lineHeight, f.lineHeight);
                any = true;
            }
            if (!any)
                m = fonts_.Metrics(FontSet::FaceOf(s_.typeStyle), s_.fontSize);
            line.top = y;
            line.height = m.lineHeight * s_.lineSpacing;
            line.baseline = y + m.ascender + std::max(0.0f, (m.lineHeight - m.ascender - m.descender) / 2);
            y += line.height;
            widest = std::max(widest, line.width);
        }
        out_.contentHeight = y;
        out_.width = s_.width > 0 ? s_.width : std::ceil(widest);
        out_.height = s_.height > 0 ? s_.height : std::ceil(y);
        const int a = int(s_.alignment);
        const float shiftY = a >= 6 ? out_.height - y : a >= 3 ? (out_.height - y) / 2 : 0;
        for (size_t l = 0; l < lines.size(); ++l) {
            auto& line = lines[l];
            const int h = a % 3;
            line.x = h == 2 ? out_.width - line.width : h == 1 ? (out_.width - line.width) / 2 : 0;
            line.top += shiftY;
            line.baseline += shiftY;
            const float origin = line.x - pen_[line.firstChar];
            for (uint32_t i = line.firstChar; i < line.endChar; ++i) {
                CharBox& b = out_.boxes[i];
                const uint32_t hd = head_[i] >= line.firstChar ? head_[i] : i;
                b.x = origin + pen_[hd];
                b.width = i < lineShownEnd_[l] ? advance_[hd] : 0;
                b.y = line.top;
                b.height = line.height;
                b.line = int(l);
                lineOf_[i] = uint32_t(l);
            }
        }
        // Glyphs: the pen of their cluster, plus earlier glyphs of the same cluster.
        std::sort(fullWidthShift_.begin(), fullWidthShift_.end());
        out_.glyphs.reserve(paragraphGlyphs_.size());
        uint32_t lastCluster = UINT32_MAX;
        float within = 0;
        for (const auto& g : paragraphGlyphs_) {
            if (g.cluster != lastCluster)
                within = 0;
            lastCluster = g.cluster;
            const auto& line = lines[lineOf_[g.cluster]];
            float shift = 0;
            auto fw = std::lower_bound(fullWidthShift_.begin(), fullWidthShift_.end(),
                                       std::make_pair(g.cluster, 0.0f));
            if (fw != fullWidthShift_.end() && fw->first == g.cluster)
                shift = fw->second;
            PlacedGlyph p;
            p.glyph = g.glyph;
            p.face = uint8_t(g.face);
            p.size = g.size;
            p.x = line.x - pen_[line.firstChar] + pen_[g.cluster] + within + g.xOffset + shift;
            p.y = line.baseline - g.yOffset;
            const RichStyle& st = rich_.styles[rich_.styleOf[g.cluster]];
            p.color = st.hasColor ? st.color : s_.color;
            p.ownColor = st.hasColor;
            p.charIndex = g.cluster;
            within += g.advance;
            if (!IsSpace(out_.chars[g.cluster]))
                out_.glyphs.push_back(p);
        }
    }

    TextSettings s_;
    FontSet& fonts_;
    TextLayout out_;
    RichText rich_;
    std::vector<CharShape> shapes_;
    std::vector<float> advance_;
    std::vector<uint32_t> head_;
    std::vector<float> pen_; // pen before each character, counted from its paragraph's start
    std::vector<ShapedGlyph> paragraphGlyphs_;
    std::vector<std::pair<uint32_t, float>> fullWidthShift_;
    std::vector<uint32_t> lineShownEnd_;
    std::vector<uint32_t> lineOf_;
};

} // namespace

int TextLayout::CharAt(float x, float y) const {
    for (const auto& line : lines) {
        if (y < line.top || y >= line.top + line.height)
            continue;
        auto first = boxes.begin() + line.firstChar, last = boxes.begin() + line.endChar;
        auto it = std::upper_bound(first, last, x, [](float v, const CharBox& b) { return v < b.x; });
        // Boxes of a cluster share their x: the last one with x <= the point, then back to the cluster's
        // start.
        while (it != first) {
            --it;
            if (it->Contains(x, y)) {
                while (it != first && std::prev(it)->x == it->x && std::prev(it)->width == it->width)
                    --it;
                return int(it - boxes.begin());
            }
            if (it->width > 0 && it->x + it->width <= x)
                break;
        }
    }
    return -1;
}

size_t TextLayout::CharFromUtf16(size_t unit) const {
    auto it = std::upper_bound(utf16Offsets.begin(), utf16Offsets.end(),
                               uint32_t(std::min<size_t>(unit, UINT32_MAX)));
    return it == utf16Offsets.begin() ? 0 : size_t(it - utf16Offsets.begin()) - 1;
}

size_t TextLayout::CharFromUtf8(size_t byte) const {
    auto it = std::upper_bound(utf8Offsets.begin(), utf8Offsets.end(),
                               uint32_t(std::min<size_t>(byte, UINT32_MAX)));
    return it == utf8Offsets.begin() ? 0 : size_t(it - utf8Offsets.begin()) - 1;
}

TextLayout LayOutText(std::string_view utf8, const TextSettings& settings, FontSet& fonts) {
    std::lock_guard lock(fonts.Mutex());
    return Builder(settings, fonts).Build(utf8);
}

} // namespace Tovrel::Senvale::Platform
