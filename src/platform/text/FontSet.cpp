#include "platform/text/FontSet.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

namespace Tovrel::Senvale::Platform {
namespace {

constexpr const char* DebianFontFolder = "/usr/share/fonts/truetype/dejavu";
constexpr const char* FaceFiles[FontSet::FaceCount] = {
    "DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf", "DejaVuSans-BoldOblique.ttf"};
constexpr float MinPixels = 1, MaxPixels = 512;

int64_t To26Dot6(float pixels) {
    return int64_t(std::lround(std::clamp(pixels, MinPixels, MaxPixels) * 64));
}

} // namespace

FontSet& FontSet::Shared() {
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
        FT_Set_Char_Size(faces_[i], 0, 24 * 64, 72, 72);
        sizes_[i] = 24 * 64;
        shapers_[i] = hb_ft_font_create_referenced(faces_[i]);
    }
    buffer_ = hb_buffer_create();
}

FontSet::~FontSet() {
    if (buffer_)
        hb_buffer_destroy(buffer_);
    buffer_ = nullptr;
    for (int i = 0; i < FaceCount; ++i) {
        if (shapers_[i])
            hb_font_destroy(shapers_[i]);
        if (faces_[i])
            FT_Done_Face(faces_[i]);
        shapers_[i] = nullptr;
        faces_[i] = nullptr;
    }
    if (library_)
        FT_Done_FreeType(library_);
    library_ = nullptr;
}

bool FontSet::HasChar(int face, char32_t cp) const {
    return FT_Get_Char_Index(faces_[face], FT_ULong(cp)) != 0;
}

void FontSet::SetSize(int face, float pixels) {
    const int64_t size = To26Dot6(pixels);
    if (sizes_[face] == size)
        return;
    FT_Set_Char_Size(faces_[face], 0, FT_F26Dot6(size), 72, 72);
    hb_ft_font_changed(shapers_[face]);
    sizes_[face] = size;
}

FaceMetrics FontSet::Metrics(int face, float pixels) {
    SetSize(face, pixels);
    const auto& m = faces_[face]->size->metrics;
    return {float(m.ascender) / 64, float(-m.descender) / 64, float(m.height) / 64};
}

const GlyphBitmap& FontSet::Glyph(int face, uint32_t glyph, float pixels) {
    const int64_t size = To26Dot6(pixels);
    const uint64_t key = (uint64_t(face) << 56) | (uint64_t(size) << 32) | glyph;
    if (auto it = glyphs_.find(key); it != glyphs_.end())
        return it->second;
    if (glyphs_.size() >= MaxCachedGlyphs)
        glyphs_.clear();
    SetSize(face, pixels);
    GlyphBitmap out;
    FT_Face f = faces_[face];
    if (FT_Load_Glyph(f, glyph, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0 &&
        FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        const FT_Bitmap& b = f->glyph->bitmap;
        if (b.width > 0 && b.rows > 0 && b.pixel_mode == FT_PIXEL_MODE_GRAY)
            out.coverage = cv::Mat(int(b.rows), int(b.width), CV_8UC1, b.buffer, size_t(b.pitch)).clone();
        out.left = f->glyph->bitmap_left;
        out.top = f->glyph->bitmap_top;
    }
    ++rendered_;
    return glyphs_.emplace(key, std::move(out)).first->second;
}

} // namespace Tovrel::Senvale::Platform
