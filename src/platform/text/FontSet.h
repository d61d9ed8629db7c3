#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct hb_font_t;
struct hb_buffer_t;

namespace Tovrel::Senvale::Platform {

enum class TypeStyle { Normal, Bold, Italic, BoldItalic };

// A font file that cannot be found or read.
class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One rendered glyph: coverage 0..255, placed relative to the pen on the baseline (left, top as FreeType
// gives them: top is the height above the baseline).
struct GlyphBitmap {
    cv::Mat coverage; // CV_8UC1, empty for blank glyphs
    int left = 0;
    int top = 0;
};

// Vertical metrics of a face at a size, in pixels.
struct FaceMetrics {
    float ascender = 0;
    float descender = 0; // below the baseline, positive
    float lineHeight = 0;
};

// The DejaVu Sans faces (regular, bold, oblique, bold oblique) with their shapers and a glyph cache. Not
// thread-safe on its own: TextLayout and the drawing lock Mutex() around their use.
class FontSet {
public:
    // Faces from the first folder that holds DejaVuSans.ttf; FontError when none does. The folders are
    // $SENVALE_FONT_DIR (when set) and Debian's fonts-dejavu-core folder.
    static FontSet& Shared();
    explicit FontSet(const std::string& folder);
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    static constexpr int FaceCount = 4;
    static int FaceOf(TypeStyle style) { return int(style); }
    static int FaceOf(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }

    // The face's glyph for a code point, 0 when it has none.
    uint32_t GlyphIndex(int face, char32_t cp) const;
    bool HasChar(int face, char32_t cp) const { return GlyphIndex(face, cp) != 0; }
    // Sets the face's size (pixels per em) for shaping and metrics; cheap when already set.
    void SetSize(int face, float pixels);
    FaceMetrics Metrics(int face, float pixels);
    hb_font_t* Shaper(int face) { return shapers_[face]; }
    hb_buffer_t* Buffer() { return buffer_; }
    // The glyph's picture at a size, rendered once and then kept (bounded: the cache is emptied when full).
    const GlyphBitmap& Glyph(int face, uint32_t glyph, float pixels);
    // How far from its pen any glyph of the face can reach at a size, in pixels, with room to spare (from
    // the face's bounding box): a glyph whose pen is farther than this from a picture leaves it untouched.
    float Reach(int face, float pixels) const;
    size_t CachedGlyphs() const { return glyphs_.size(); }
    long GlyphsRendered() const { return rendered_; }

    std::recursive_mutex& Mutex() { return mutex_; }

    // What a shaper's character lookup is given.
    struct ShaperFace {
        const FontSet* fonts;
        int face;
    };

private:
    static constexpr size_t MaxCachedGlyphs = 8192;
    static constexpr char32_t LastCodePoint = 0x10FFFF;
    static constexpr int CmapPageBits = 8;
    // The character map in pages of 256 code points, each filled from FreeType when first asked for: a long
    // text asks for the same few characters over and over, and FreeType searches its map every time.
    mutable std::vector<std::unique_ptr<uint32_t[]>> cmapPages_[FaceCount];
    FT_LibraryRec_* library_ = nullptr;
    FT_FaceRec_* faces_[FaceCount] = {};
    hb_font_t* ftShapers_[FaceCount] = {}; // HarfBuzz over FreeType: advances, kerning, the rest
    hb_font_t* shapers_[FaceCount] = {};   // the same, looking characters up in the map below first
    ShaperFace shaperFaces_[FaceCount];
    int64_t sizes_[FaceCount] = {}; // 26.6 pixels set on each face
    hb_buffer_t* buffer_ = nullptr;
    std::unordered_map<uint64_t, GlyphBitmap> glyphs_;
    long rendered_ = 0;
    std::recursive_mutex mutex_;
};

} // namespace Tovrel::Senvale::Platform
