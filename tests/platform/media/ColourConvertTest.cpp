/*
 * Holds BgrToYuv420 and Yuv420ToBgr to libswscale's output, byte for byte. Each comparison builds
 * a picture, converts it once with swscale as the reference, then converts it with both the
 * Fastest and the Portable code and looks for the first difference. Output buffers are larger than
 * the picture and filled beforehand, so that a write outside the picture shows. Two of the tests
 * sweep the whole 24-bit range of inputs, and two check that refused sizes leave the output as it
 * was.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/media/ColourConversion.h"

using namespace Tovrel::Senvale::Platform;

namespace {

// A BGR picture in a buffer of exactly its size (the sanitizer sees any read past it), rows `stride` apart.
struct BgrPicture {
    int width = 0, height = 0;
    // Bytes from one row to the next, which may exceed 3 * width; the last row ends with its
    // pixels, so stepping a whole stride from it leaves the buffer.
    ptrdiff_t stride = 0;
    std::vector<uint8_t> bytes;
    uint8_t* Row(int y) { return bytes.data() + y * stride; }
};

// The same kinds serve both directions, but Make() turns them into BGR bytes and MakeYuv() into
// luma and chroma samples, so a kind does not mean the same picture in both.
enum class Kind { Noise, Gradients, Extremes, Black, White, Blocks };

const char* Name(Kind k) {
    switch (k) {
    case Kind::Noise:
        return "noise";
    case Kind::Gradients:
        return "gradients";
    case Kind::Extremes:
        return "extremes";
    case Kind::Black:
        return "black";
    case Kind::White:
        return "white";
    case Kind::Blocks:
        return "blocks";
    }
    return "?";
}

// Builds the input for BGR to 4:2:0. The padding counts for every row but the last: 34x10 with
// padding 5 has a stride of 107 and 107 * 9 + 102 = 1065 bytes. Padding bytes stay 0, so a
// converter that takes them for pixels gives a different result.
BgrPicture Make(Kind kind, int width, int height, int padding = 0) {
    BgrPicture p;
    p.width = width;
    p.height = height;
    p.stride = 3 * width + padding;
    p.bytes.assign(static_cast<size_t>(p.stride) * (height - 1) + 3 * width, 0);
    // Seeded from the size alone, so the same kind and size give the same picture on each run and
    // a reported difference can be reproduced.
    std::mt19937 random(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = p.Row(y);
        for (int x = 0; x < width; ++x) {
            uint8_t* px = row + 3 * x;
            for (int c = 0; c < 3; ++c) {
                switch (kind) {
                case Kind::Noise:
                    px[c] = static_cast<uint8_t>(random());
                    break;
                // Ramps along x, y and the diagonal, one a channel, wrapping so every value appears.
                case Kind::Gradients:
                    px[c] = static_cast<uint8_t>(c == 0 ? x : c == 1 ? y * 3 : x + y);
                    break;
                case Kind::Extremes:
                    px[c] = random() & 1 ? 255 : 0;
                    break;
                case Kind::Black:
                    px[c] = 0;
                    break;
                case Kind::White:
                    px[c] = 255;
                    break;
                // Flat 2x2 blocks of random colour next to single pixels that differ from their block.
                case Kind::Blocks:
                    // The block's value is scaled by 1, 2 or 3 along the diagonals and cut to a
                    // byte. Blue in the block at (2,0) starts from 37 and becomes 111, 37 in the
                    // upper row and 37, 74 in the lower, so chroma depends on which pixels are
                    // averaged.
                    px[c] = static_cast<uint8_t>((x / 2 * 37 + y / 2 * 101 + c * 53) * (1 + (x + y) % 3));
                    break;
                }
            }
        }
    }
    return p;
}

// Planes with a margin right of and below the picture, filled with a byte that no conversion should touch.
struct Planes {
    // Added to the row length of all three planes; below the picture there are two spare rows.
    static constexpr int kMargin = 48;
    static constexpr uint8_t kUntouched = 0xA5;
    int width, height;
    std::vector<uint8_t> y, u, v;
    // Points into the vectors above, so a copied Planes would still refer to the buffers of the
    // one it was copied from.
    Yuv420Planes view;
    Planes(int w, int h) : width(w), height(h) {
        // Rounds down, which is exact for the even sizes that get converted. For 34x10 the luma
        // rows are 34 + 48 = 82 bytes apart, and the chroma rows, 17 samples wide, 65 apart.
        const int cw = w / 2, ch = h / 2;
        y.assign(static_cast<size_t>(w + kMargin) * (h + 2), kUntouched);
        u.assign(static_cast<size_t>(cw + kMargin) * (ch + 2), kUntouched);
        v.assign(u.size(), kUntouched);
        view = {y.data(), u.data(), v.data(), w + kMargin, cw + kMargin, cw + kMargin};
    }
};

// Writes the reference picture. ASSERT_NE needs a function returning void and leaves only this
// helper, not the test; without a context the planes keep their fill and the comparison that
// follows reports it.
void BySwscale(const BgrPicture& in, Planes& out) {
    // As the MP4 writer asks for it.
    SwsContext* sws = sws_getContext(in.width, in.height, AV_PIX_FMT_BGR24, in.width, in.height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    // swscale reads arrays of four planes; packed BGR uses the first entry and the rest stay null
    // with stride 0.
    const uint8_t* src[4] = {in.bytes.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {static_cast<int>(in.stride), 0, 0, 0};
    uint8_t* dst[4] = {out.view.y, out.view.u, out.view.v, nullptr};
    int dstStride[4] = {static_cast<int>(out.view.yStride), static_cast<int>(out.view.uStride),
                        static_cast<int>(out.view.vStride), 0};
    sws_scale(sws, src, srcStride, 0, in.height, dst, dstStride);
    sws_freeContext(sws);
}

// The first differing byte inside the picture, as "plane x,y: got a, want b"; "" when all are equal.
std::string FirstDifference(const Planes& got, const Planes& want) {
    struct Plane {
        const char* name;
        // References, so that listing the planes copies no pixels; they hold only as long as the
        // two Planes being compared.
        const std::vector<uint8_t>& a;
        const std::vector<uint8_t>& b;
        ptrdiff_t stride;
        int w, h;
    };
    const Plane planes[] = {
        {"Y", got.y, want.y, got.view.yStride, got.width, got.height},
        {"U", got.u, want.u, got.view.uStride, got.width / 2, got.height / 2},
        {"V", got.v, want.v, got.view.vStride, got.width / 2, got.height / 2},
    };
    for (const Plane& p : planes)
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                // One index serves both buffers, so the two must have been built for the same size
                // and thus have the same strides.
                const size_t i = y * p.stride + x;
                if (p.a[i] != p.b[i])
                    return std::string(p.name) + " " + std::to_string(x) + "," + std::to_string(y) +
                           ": got " + std::to_string(p.a[i]) + ", want " + std::to_string(p.b[i]);
            }
    return "";
}

// Whether every byte outside the picture still holds the fill.
bool MarginsUntouched(const Planes& p) {
    // Walks the whole buffer and turns each index back into a column and a row. With a luma stride
    // of 82 and a width of 34, index 116 is column 34 of row 1, the first margin byte of that row.
    auto check = [](const std::vector<uint8_t>& plane, ptrdiff_t stride, int w, int h) {
        for (size_t i = 0; i < plane.size(); ++i) {
            const int x = static_cast<int>(i % stride), y = static_cast<int>(i / stride);
            if ((x >= w || y >= h) && plane[i] != Planes::kUntouched)
                return false;
        }
        return true;
    };
    return check(p.y, p.view.yStride, p.width, p.height) &&
           check(p.u, p.view.uStride, p.width / 2, p.height / 2) &&
           check(p.v, p.view.vStride, p.width / 2, p.height / 2);
}

struct Size {
    int width, height;
};

// Two-row and four-row pictures have only first and last rows; widths below one vector block, at one,
// just past one and between blocks; the screen, camera and full-HD sizes the viewer writes.
const Size kSizes[] = {{2, 2},     {4, 2},      {2, 4},      {6, 6},      {2, 10},   {30, 8},
                       {32, 2},    {32, 6},     {34, 10},    {36, 12},    {62, 4},   {64, 64},
                       {66, 36},   {96, 18},    {130, 66},   {160, 96},   {200, 14}, {360, 480},
                       {642, 482}, {720, 1280}, {1280, 720}, {1920, 1080}};

const Kind kKinds[] = {Kind::Noise, Kind::Gradients, Kind::Extremes, Kind::Black, Kind::White, Kind::Blocks};

TEST(ColourConvertTest, GivesSwscalesBytesForEverySizeAndPicture) {
    // The limit of 200000 pixels lies between 360x480 (172800), which runs with all kinds, and
    // 642x482 (309444), which runs with noise and extremes only.
    for (const Size& size : kSizes)
        for (Kind kind : kKinds) {
            // Large pictures once with noise and once with extremes keep the run short.
            if (size.width * size.height > 200000 && kind != Kind::Noise && kind != Kind::Extremes)
                continue;
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " + Name(kind));
            const BgrPicture in = Make(kind, size.width, size.height);
            Planes want(size.width, size.height);
            BySwscale(in, want);
            for (ConversionCode code : {ConversionCode::Fastest, ConversionCode::Portable}) {
                SCOPED_TRACE(code == ConversionCode::Fastest ? "fastest" : "portable");
                // A new buffer for each code, so the second cannot pass on bytes the first one
                // left behind.
                Planes got(size.width, size.height);
                ASSERT_TRUE(BgrToYuv420(in.bytes.data(), in.stride, size.width, size.height, got.view, code));
                EXPECT_EQ(FirstDifference(got, want), "");
                // Comparing with swscale covers only the picture itself, so writes past a row's
                // end or below the last row need this separate check.
                EXPECT_TRUE(MarginsUntouched(got)) << "wrote outside the picture";
            }
        }
}

TEST(ColourConvertTest, RowsApartFromTheirWidthConvertAlike) {
    // A picture inside a wider one (a view): rows further apart than their own bytes, odd row lengths.
    for (int padding : {1, 5, 64})
        for (const Size& size : {Size{34, 10}, Size{96, 18}, Size{720, 40}}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " +" +
                         std::to_string(padding));
            const BgrPicture in = Make(Kind::Noise, size.width, size.height, padding);
            Planes want(size.width, size.height);
            BySwscale(in, want);
            for (ConversionCode code : {ConversionCode::Fastest, ConversionCode::Portable}) {
                Planes got(size.width, size.height);
                ASSERT_TRUE(BgrToYuv420(in.bytes.data(), in.stride, size.width, size.height, got.view, code));
                EXPECT_EQ(FirstDifference(got, want), "");
            }
        }
}

TEST(ColourConvertTest, EveryColourOfAFlatBlockGivesSwscalesBytes) {
    // All 2^24 colours, each as a flat 2x2 block, in first and last rows and in rows between (whose
    // chroma of a flat block is the colour itself), in 4096-column strips.
    constexpr int kWidth = 8192, kHeight = 12; // block rows 0 and 5 are first and last, 1-4 between
    std::vector<uint8_t> strip(static_cast<size_t>(kWidth) * kHeight * 3);
    // A strip holds 4096 * 6 = 24576 colours, which does not divide 2^24 evenly. The 683rd and
    // last strip runs 8192 colours past the end.
    for (uint32_t base = 0; base < (1u << 24); base += (kWidth / 2) * (kHeight / 2)) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Both coordinates are halved so that the four pixels of a block agree. With base
                // 0, colour 5000 is block 904 of block row 1, at columns 1808 and 1809 of rows 2
                // and 3.
                const uint32_t colour = base + (y / 2) * (kWidth / 2) + x / 2;
                uint8_t* px = &strip[(static_cast<size_t>(y) * kWidth + x) * 3];
                px[0] = colour & 0xff;
                px[1] = (colour >> 8) & 0xff;
                // Past 2^24 this would be 256 and is cut to 0, so the tail of the last strip
                // repeats the colours from 0 to 8191.
                px[2] = colour >> 16;
            }
        BgrPicture in;
        in.width = kWidth;
        in.height = kHeight;
        in.stride = 3 * kWidth;
        in.bytes = strip;
        Planes want(kWidth, kHeight);
        BySwscale(in, want);
        for (ConversionCode code : {ConversionCode::Fastest, ConversionCode::Portable}) {
            Planes got(kWidth, kHeight);
            ASSERT_TRUE(BgrToYuv420(in.bytes.data(), in.stride, kWidth, kHeight, got.view, code));
            const std::string difference = FirstDifference(got, want);
            // Stops at the first strip that differs. The colour follows from the message: for U
            // and V at x,y it is base + y * 4096 + x, and for Y both coordinates are halved first.
            ASSERT_EQ(difference, "") << "colours from " << base;
        }
    }
}

TEST(ColourConvertTest, RefusesOddAndEmptySizes) {
    // At 9x9 the source covers each size asked for below, so a refusal rests on the size itself
    // and not on a lack of input.
    const BgrPicture in = Make(Kind::Noise, 9, 9);
    for (const Size& size : {Size{9, 8}, Size{8, 9}, Size{0, 4}, Size{4, 0}, Size{1, 2}}) {
        // At least 2x2, so that the planes have picture samples even when the size asked for is
        // empty.
        Planes out(std::max(size.width, 2), std::max(size.height, 2));
        EXPECT_FALSE(BgrToYuv420(in.bytes.data(), in.stride, size.width, size.height, out.view));
        EXPECT_TRUE(MarginsUntouched(out));
        // The first luma sample belongs to the picture, which the margin check skips; it shows
        // that nothing was written before the refusal.
        EXPECT_EQ(out.y[0], Planes::kUntouched);
    }
}

// A 4:2:0 picture in buffers of exactly its size (chroma rounded up for odd widths).
struct Yuv420Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
    // U and V share one stride.
    int yStride = 0, cStride = 0;
    // The result holds bare pointers into this picture, which must outlive it and must not have
    // its vectors resized meanwhile.
    Yuv420Input Input() const { return {y.data(), u.data(), v.data(), yStride, cStride, cStride}; }
};

// Builds the input for 4:2:0 to BGR, with the padding added to luma and chroma rows alike. At
// 33x10 with padding 16 the luma stride is 49 and the chroma stride 17 + 16 = 33, giving 49 * 9 +
// 33 = 474 luma bytes and 33 * 4 + 17 = 149 for each chroma plane.
Yuv420Picture MakeYuv(Kind kind, int width, int height, int padding = 0) {
    Yuv420Picture p;
    p.width = width;
    p.height = height;
    p.yStride = width + padding;
    p.cStride = (width + 1) / 2 + padding;
    const int ch = (height + 1) / 2, cw = (width + 1) / 2;
    p.y.assign(static_cast<size_t>(p.yStride) * (height - 1) + width, 0);
    p.u.assign(static_cast<size_t>(p.cStride) * (ch - 1) + cw, 0);
    p.v.assign(p.u.size(), 0);
    std::mt19937 random(width * 31 + height);
    // Shares one generator across the planes, so the noise depends on call order: all luma first,
    // then U and V in turn.
    auto value = [&](int x, int y, int plane) -> uint8_t {
        switch (kind) {
        case Kind::Noise:
            return static_cast<uint8_t>(random());
        case Kind::Gradients:
            return static_cast<uint8_t>(plane == 0 ? x + y : plane == 1 ? x * 5 : y * 7);
        case Kind::Extremes:
            return random() & 1 ? 255 : 0;
        case Kind::Black:
            // Chroma 128 means no colour. Luma 0 here and 255 for white lie outside the limited
            // range of 16 to 235, so a limited-range conversion has to clamp them.
            return plane == 0 ? 0 : 128;
        case Kind::White:
            return plane == 0 ? 255 : 128;
        case Kind::Blocks:
            // Flat cells 3 samples wide and 5 high, whose edges do not keep to the 2x2 grid on
            // which luma shares its chroma. U at (4,7) is 41 + 97 + 61 = 199.
            return static_cast<uint8_t>(x / 3 * 41 + y / 5 * 97 + plane * 61);
        }
        return 0;
    };
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            p.y[j * p.yStride + i] = value(i, j, 0);
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            p.u[j * p.cStride + i] = value(i, j, 1);
            p.v[j * p.cStride + i] = value(i, j, 2);
        }
    return p;
}

// A BGR picture with a filled margin right of and below it.
struct BgrOut {
    static constexpr int kMargin = 64; // pixels; swscale writes past a row's end, as the decoder allows for
    int width, height;
    // Has to stay declared before the bytes: members are initialised in this order, and the size
    // of the buffer is computed from the stride.
    ptrdiff_t stride;
    std::vector<uint8_t> bytes;
    BgrOut(int w, int h) : width(w), height(h), stride(3 * (w + kMargin)), bytes(stride * (h + 2), 0xA5) {}
    // Here x counts bytes, so byte 100 of a row is reported as pixel 33, channel 1. Both pictures
    // must have the same size, since this one's stride indexes both.
    std::string FirstDifference(const BgrOut& want) const {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 3 * width; ++x)
                if (bytes[y * stride + x] != want.bytes[y * stride + x])
                    return "pixel " + std::to_string(x / 3) + "," + std::to_string(y) + " channel " +
                           std::to_string(x % 3) + ": got " + std::to_string(bytes[y * stride + x]) +
                           ", want " + std::to_string(want.bytes[y * stride + x]);
        return "";
    }
    // Asked only of the pictures under test, as the reference may have bytes past its row ends.
    bool MarginUntouched() const {
        for (size_t i = 0; i < bytes.size(); ++i)
            if ((static_cast<ptrdiff_t>(i % stride) >= 3 * width || static_cast<int>(i / stride) >= height) &&
                bytes[i] != 0xA5)
                return false;
        return true;
    }
};

// The reference for the other direction. The range is chosen through the pixel format alone;
// everything else passed to swscale is the same for both.
void ToBgrBySwscale(const Yuv420Picture& in, bool fullRange, BgrOut& out) {
    // As the decoders ask for it (a full-range picture comes as YUVJ420P).
    SwsContext* sws =
        sws_getContext(in.width, in.height, fullRange ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, in.width,
                       in.height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const uint8_t* src[4] = {in.y.data(), in.u.data(), in.v.data(), nullptr};
    int srcStride[4] = {in.yStride, in.cStride, in.cStride, 0};
    uint8_t* dst[4] = {out.bytes.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(out.stride), 0, 0, 0};
    sws_scale(sws, src, srcStride, 0, in.height, dst, dstStride);
    sws_freeContext(sws);
}

// Widths may be odd here but heights are all even, as Yuv420ToBgr refuses odd ones. At width 33
// there are 17 chroma samples a row, and the last serves a single column.
const Size kDecodedSizes[] = {{1, 2},     {2, 2},      {3, 4},      {7, 2},      {15, 6},
                              {31, 8},    {32, 2},     {33, 4},     {34, 6},     {63, 10},
                              {65, 12},   {97, 18},    {160, 96},   {161, 90},   {480, 360},
                              {854, 480}, {1279, 720}, {1280, 720}, {1920, 1080}};

TEST(ColourConvertTest, ToBgrGivesSwscalesBytesForEverySizeAndPicture) {
    for (bool fullRange : {false, true})
        for (const Size& size : kDecodedSizes)
            for (Kind kind : kKinds) {
                if (size.width * size.height > 200000 && kind != Kind::Noise && kind != Kind::Extremes)
                    continue;
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
                             Name(kind) + (fullRange ? " full range" : " limited range"));
                const Yuv420Picture in = MakeYuv(kind, size.width, size.height);
                BgrOut want(size.width, size.height);
                ToBgrBySwscale(in, fullRange, want);
                for (ConversionCode code : {ConversionCode::Fastest, ConversionCode::Portable}) {
                    SCOPED_TRACE(code == ConversionCode::Fastest ? "fastest" : "portable");
                    BgrOut got(size.width, size.height);
                    ASSERT_TRUE(Yuv420ToBgr(in.Input(), size.width, size.height, fullRange, got.bytes.data(),
                                            got.stride, code));
                    EXPECT_EQ(got.FirstDifference(want), "");
                    EXPECT_TRUE(got.MarginUntouched()) << "wrote outside the picture";
                }
            }
}

TEST(ColourConvertTest, ToBgrOfPlanesWithPaddedRowsConvertsAlike) {
    // Decoders hand out planes whose rows are longer than the picture.
    for (int padding : {1, 16, 64})
        for (const Size& size : {Size{33, 10}, Size{97, 18}, Size{720, 40}}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " +" +
                         std::to_string(padding));
            const Yuv420Picture in = MakeYuv(Kind::Noise, size.width, size.height, padding);
            BgrOut want(size.width, size.height);
            ToBgrBySwscale(in, false, want);
            for (ConversionCode code : {ConversionCode::Fastest, ConversionCode::Portable}) {
                BgrOut got(size.width, size.height);
                ASSERT_TRUE(Yuv420ToBgr(in.Input(), size.width, size.height, false, got.bytes.data(),
                                        got.stride, code));
                EXPECT_EQ(got.FirstDifference(want), "");
            }
        }
}

TEST(ColourConvertTest, ToBgrOfEverySampleTripleGivesSwscalesBytes) {
    // All 2^24 (Y, U, V): each 2x2 block one (U, V) and four luma values, 64 blocks a chroma pair.
    constexpr int kWidth = 4096, kHeight = 64;
    for (bool fullRange : {false, true})
        for (int strip = 0; strip < 64; ++strip) {
            Yuv420Picture in;
            in.width = kWidth;
            in.height = kHeight;
            in.yStride = kWidth;
            in.cStride = kWidth / 2;
            in.y.resize(kWidth * kHeight);
            in.u.resize(kWidth * kHeight / 4);
            in.v.resize(in.u.size());
            for (int j = 0; j < kHeight / 2; ++j)
                for (int i = 0; i < kWidth / 2; ++i) {
                    const uint32_t block = (strip * (kHeight / 2) + j) * (kWidth / 2) + i; // 0 .. 2^22 - 1
                    // The block number is split in two: the low 6 bits choose the luma group and
                    // the upper 16 the chroma pair. Block 1000010 gives chroma 15625, so U = 9 and
                    // V = 61, with luma 40 to 43.
                    const uint32_t chroma = block / 64, lumaBase = (block % 64) * 4;
                    in.u[j * in.cStride + i] = chroma & 0xff;
                    in.v[j * in.cStride + i] = chroma >> 8;
                    // k / 2 picks the row and k % 2 the column, so the four luma values fill the
                    // block from left to right, upper row first.
                    for (int k = 0; k < 4; ++k)
                        in.y[(2 * j + k / 2) * kWidth + 2 * i + k % 2] = static_cast<uint8_t>(lumaBase + k);
                }
            BgrOut want(kWidth, kHeight);
            ToBgrBySwscale(in, fullRange, want);
            for (ConversionCode code : {ConversionCode::Fastest, ConversionCode::Portable}) {
                BgrOut got(kWidth, kHeight);
                ASSERT_TRUE(
                    Yuv420ToBgr(in.Input(), kWidth, kHeight, fullRange, got.bytes.data(), got.stride, code));
                ASSERT_EQ(got.FirstDifference(want), "")
                    << "strip " << strip << (fullRange ? " full range" : "");
            }
        }
}

TEST(ColourConvertTest, ToBgrRefusesOddHeightsAndEmptyPictures) {
    // swscale filters the chroma of an odd-height picture; the decoders leave those to it.
    const Yuv420Picture in = MakeYuv(Kind::Noise, 9, 9);
    for (const Size& size : {Size{9, 9}, Size{8, 3}, Size{0, 4}, Size{4, 0}, Size{2, 1}}) {
        // At least one pixel, so that bytes[0] lies inside the picture, where the margin check
        // does not look.
        BgrOut out(std::max(size.width, 1), std::max(size.height, 1));
        EXPECT_FALSE(Yuv420ToBgr(in.Input(), size.width, size.height, false, out.bytes.data(), out.stride));
        EXPECT_EQ(out.bytes[0], 0xA5);
        EXPECT_TRUE(out.MarginUntouched());
    }
}

} // namespace
