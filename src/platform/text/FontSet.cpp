/*
 * Loads a family of font faces with FreeType and serves glyph indices, line metrics and grey glyph
 * bitmaps from them, with a HarfBuzz shaper for each face. The shapers are sub-fonts: character
 * lookup goes to the set's own page table, the rest to the FreeType font beneath. A face has one
 * current size, so metrics and new bitmaps go through SetSize first, which keeps FreeType, the
 * parent font and the sub-font in step. Character pages and bitmaps are cached once made.
 */
#include "platform/text/FontSet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

namespace Tovrel::Senvale::Platform {
namespace {

constexpr const char* DebianFontFolder = "/usr/share/fonts/truetype/dejavu";
// The position is the face number used throughout. The regular face must stay first, because
// Shared tests for it and missing styles fall back to it.
constexpr const char* FaceFiles[FontSet::FaceCount] = {
    "DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"};
constexpr float MinPixels = 1, MaxPixels = 512;

int64_t To26Dot6(float pixels) {
    return int64_t(std::lround(std::clamp(pixels, MinPixels, MaxPixels) * 64));
}

// Characters to glyphs from the font set's map; what it does not have goes to FreeType's own lookup (which
// also knows symbol fonts' second range).
hb_bool_t NominalGlyph(hb_font_t* font, void* data, hb_codepoint_t unicode, hb_codepoint_t* glyph, void*) {
    const auto* f = static_cast<const FontSet::ShaperFace*>(data);
    if (const uint32_t g = f->fonts->GlyphIndex(f->face, char32_t(unicode))) {
        *glyph = g;
        return true;
    }
    // The parent is the FreeType font, which still has its own lookup functions; asking the
    // sub-font here would come straight back to this function.
    return hb_font_get_nominal_glyph(hb_font_get_parent(font), unicode, glyph);
}

// As many as have a glyph from the start; HarfBuzz asks for the others one by one.
unsigned NominalGlyphs(hb_font_t*, void* data, unsigned count, const hb_codepoint_t* unicode,
                       unsigned unicodeStride, hb_codepoint_t* glyph, unsigned glyphStride, void*) {
    const auto* f = static_cast<const FontSet::ShaperFace*>(data);
    unsigned done = 0;
    for (; done < count; ++done) {
        const uint32_t g = f->fonts->GlyphIndex(f->face, char32_t(*unicode));
        if (!g)
            break;
        *glyph = g;
        // Strides are in bytes, since HarfBuzz may keep the values inside larger records, so the
        // pointers are moved as char pointers.
        unicode =
            reinterpret_cast<const hb_codepoint_t*>(reinterpret_cast<const char*>(unicode) + unicodeStride);
        glyph = reinterpret_cast<hb_codepoint_t*>(reinterpret_cast<char*>(glyph) + glyphStride);
    }
    // If the third of four characters has no glyph, this returns 2 and the first two results
    // stand.
    return done;
}

hb_font_funcs_t* CachedLookupFuncs() {
    // One immutable table serves the shapers of all faces; what differs between them comes in
    // through the data pointer.
    static hb_font_funcs_t* funcs = [] {
        hb_font_funcs_t* f = hb_font_funcs_create();
        hb_font_funcs_set_nominal_glyph_func(f, NominalGlyph, nullptr, nullptr);
        hb_font_funcs_set_nominal_glyphs_func(f, NominalGlyphs, nullptr, nullptr);
        hb_font_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

// The shaper takes its sizes from the FreeType font under it, so that positions stay exactly what that font
// gives.
void FollowParent(hb_font_t* sub) {
    // A sub-font holds its own copy of scale and sizes, so a later change in the parent does not
    // reach it without this copying.
    hb_font_t* parent = hb_font_get_parent(sub);
    int x = 0, y = 0;
    hb_font_get_scale(parent, &x, &y);
    hb_font_set_scale(sub, x, y);
    unsigned px = 0, py = 0;
    hb_font_get_ppem(parent, &px, &py);
    hb_font_set_ppem(sub, px, py);
    hb_font_set_ptem(sub, hb_font_get_ptem(parent));
}

} // namespace

FontSet& FontSet::Shared() {
    // Built on the first call and kept until the process ends. If construction throws, the static
    // stays unset and the next call tries again. A folder from the environment wins only if it
    // holds the regular face.
    static FontSet* shared = [] {
        std::vector<std::string> folders;
        if (const char* env = std::getenv("SENVALE_FONT_DIR"); env && *env)
            folders.emplace_back(env);
        folders.emplace_back(DebianFontFolder);
        for (const auto& f : folders)
            if (std::filesystem::exists(std::filesystem::path(f) / FaceFiles[0]))
                return new FontSet(f);
        throw FontError(std::string("font not found: ") + DebianFontFolder + "/" + FaceFiles[0] +
                        " (Debian package fonts-dejavu-core)");
    }();
    return *shared;
}

FontSet::FontSet(const std::string& folder) {
    if (FT_Init_FreeType(&library_) != 0)
        throw FontError("FreeType could not start");
    for (int i = 0; i < FaceCount; ++i) {
        std::string path = (std::filesystem::path(folder) / FaceFiles[i]).string();
        // A missing style falls back to the regular face, which must be there.
        if (!std::filesystem::exists(path) && i > 0)
            path = (std::filesystem::path(folder) / FaceFiles[0]).string();
        if (FT_New_Face(library_, path.c_str(), 0, &faces_[i]) != 0) {
            this->~FontSet();
            throw FontError("font not readable: " + path);
        }
        // At 72 dpi a point is a pixel, so this is 24 pixels. The shapers read their scale from
        // the face, so it needs a size before they are made, and sizes_ must record the same
        // value.
        FT_Set_Char_Size(faces_[i], 0, 24 * 64, 72, 72);
        sizes_[i] = 24 * 64;
        ftShapers_[i] = hb_ft_font_create_referenced(faces_[i]);
        // HarfBuzz keeps the address of this entry, and the entry points back to the set, so the
        // object must stay at one address while its shapers live.
        shaperFaces_[i] = {this, i};
        shapers_[i] = hb_font_create_sub_font(ftShapers_[i]);
        hb_font_set_funcs(shapers_[i], CachedLookupFuncs(), &shaperFaces_[i], nullptr);
        FollowParent(shapers_[i]);
    }
    buffer_ = hb_buffer_create();
}

FontSet::~FontSet() {
    if (buffer_)
        hb_buffer_destroy(buffer_);
    buffer_ = nullptr;
    for (int i = 0; i < FaceCount; ++i) {
        // Released from the top down: the sub-font, the FreeType font under it, then the face. The
        // library goes last, as it owns what the faces use.
        if (shapers_[i])
            hb_font_destroy(shapers_[i]);
        if (ftShapers_[i])
            hb_font_destroy(ftShapers_[i]);
        ftShapers_[i] = nullptr;
        if (faces_[i])
            FT_Done_Face(faces_[i]);
        shapers_[i] = nullptr;
        faces_[i] = nullptr;
    }
    if (library_)
        FT_Done_FreeType(library_);
    library_ = nullptr;
}

uint32_t FontSet::GlyphIndex(int face, char32_t cp) const {
    // Values past the table's range would index beyond the pages, so they go straight to FreeType.
    if (cp > LastCodePoint)
        return FT_Get_Char_Index(faces_[face], FT_ULong(cp));
    auto& pages = cmapPages_[face];
    if (pages.empty())
        pages.resize((LastCodePoint >> CmapPageBits) + 1);
    auto& page = pages[cp >> CmapPageBits];
    // A page is filled whole on its first use. Characters without a glyph are stored as 0, so
    // misses are answered from the table too. If a page held 256 entries, U+0416 would be entry
    // 0x16 of page 4.
    if (!page) {
        constexpr size_t size = size_t(1) << CmapPageBits;
        page = std::make_unique<uint32_t[]>(size);
        const char32_t first = cp & ~char32_t(size - 1);
        for (size_t i = 0; i < size; ++i)
            page[i] = FT_Get_Char_Index(faces_[face], FT_ULong(first + i));
    }
    return page[cp & ((char32_t(1) << CmapPageBits) - 1)];
}

void FontSet::SetSize(int face, float pixels) {
    const int64_t size = To26Dot6(pixels);
    if (sizes_[face] == size)
        return;
    FT_Set_Char_Size(faces_[face], 0, FT_F26Dot6(size), 72, 72);
    // The order matters: the parent rereads its scale from the resized face, and only then can the
    // sub-font copy it.
    hb_ft_font_changed(ftShapers_[face]);
    FollowParent(shapers_[face]);
    sizes_[face] = size;
}

FaceMetrics FontSet::Metrics(int face, float pixels) {
    SetSize(face, pixels);
    const auto& m = faces_[face]->size->metrics;
    // FreeType gives 64ths of a pixel and a descender that is negative below the baseline; a
    // descender of -320 comes out as 5.
    return {float(m.ascender) / 64, float(-m.descender) / 64, float(m.height) / 64};
}

float FontSet::Reach(int face, float pixels) const {
    const FT_Face f = faces_[face];
    // Without a scalable outline there is no bound to compute, so the reach is unlimited.
    if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0)
        return std::numeric_limits<float>::infinity();
    const FT_BBox& b = f->bbox;
    // The largest distance from the origin in font units. With 2048 units per em, a box reaching
    // 4096 and 16 pixels, the result is 32 + 16 + 2 = 50.
    const long units = std::max({std::labs(b.xMin), std::labs(b.xMax), std::labs(b.yMin), std::labs(b.yMax)});
    const float size = std::clamp(pixels, MinPixels, MaxPixels);
    // Hinting moves outlines by a pixel or so; an em more covers that and a box that understates.
    return float(units) * size / float(f->units_per_EM) + size + 2;
}

const GlyphBitmap& FontSet::Glyph(int face, uint32_t glyph, float pixels) {
    const int64_t size = To26Dot6(pixels);
    // The glyph fills the low 32 bits, the size the next 24 and the face the top 8. The largest
    // size, 512 * 64 = 32768, fits its field, so the parts cannot overlap.
    const uint64_t key = (uint64_t(face) << 56) | (uint64_t(size) << 32) | glyph;
    if (auto it = glyphs_.find(key); it != glyphs_.end())
        return it->second;
    // Emptying the cache ends the references handed out before, so a caller should not hold one
    // across a later call for another glyph.
    if (glyphs_.size() >= MaxCachedGlyphs)
        glyphs_.clear();
    SetSize(face, pixels);
    GlyphBitmap out;
    FT_Face f = faces_[face];
    if (FT_Load_Glyph(f, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0 &&
        FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& b = f->glyph->bitmap;
        // Cloned because the buffer belongs to the face's glyph slot, which the next load reuses.
        // The pitch is passed as the row step, since rows may be padded.
        if (b.width > 0 && b.rows > 0 && b.pixel_mode == FT_PIXEL_MODE_GRAY)
            out.coverage = cv::Mat(int(b.rows), int(b.width), CV_8UC1, b.buffer, size_t(b.pitch)).clone();
        out.left = f->glyph->bitmap_left;
        out.top = f->glyph->bitmap_top;
    }
    ++rendered_;
    // A glyph that failed to load or has no pixels, such as a space, is cached with empty coverage
    // and not rendered again while the entry lasts.
    return glyphs_.emplace(key, std::move(out)).first->second;
}

} // namespace Tovrel::Senvale::Platform
