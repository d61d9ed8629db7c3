#pragma once
#include <cstddef>
#include <cstdint>

namespace Tovrel::Senvale::Platform {

// The three planes of a 4:2:0 picture (full-size luma, chroma at half width and height).
struct Yuv420Planes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    ptrdiff_t yStride = 0;
    ptrdiff_t uStride = 0;
    ptrdiff_t vStride = 0;
};

// Which code a conversion runs: the fastest this processor has, or the plain one every processor runs.
// Both give the same bytes.
enum class ConversionCode { Fastest, Portable };

// BGR (3 bytes a pixel) to limited-range BT.601 4:2:0, byte for byte what the system's libswscale gives for
// an unscaled BGR24 -> YUV420P conversion on x86: the first two and the last two rows take the luma sums
// whole and chroma from the top-left pixel of each 2x2 block; the rows between round the luma sums in two
// steps and take chroma from the block's rounded-up averages. Every recording the viewer writes goes
// through this, so its rounding is part of what a file holds. Width and height must be even and at least 2;
// returns false (and writes nothing) otherwise.
bool BgrToYuv420(const uint8_t* bgr, ptrdiff_t bgrStride, int width, int height, const Yuv420Planes& out,
                 ConversionCode code = ConversionCode::Fastest);

// The planes of a 4:2:0 picture to read.
struct Yuv420Input {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    ptrdiff_t yStride = 0;
    ptrdiff_t uStride = 0;
    ptrdiff_t vStride = 0;
};

// 4:2:0 (BT.601, limited range, or full range as JPEG pictures have it) to BGR, byte for byte what the
// system's libswscale gives for an unscaled YUV420P (or YUVJ420P) -> BGR24 conversion on x86: each pixel
// takes the chroma of its 2x2 block unfiltered, and luma and chroma terms are rounded separately. Any width
// from 1; the height must be even (swscale filters odd heights otherwise): returns false for odd heights and
// empty pictures and writes nothing then. Writes exactly width x height pixels.
bool Yuv420ToBgr(const Yuv420Input& in, int width, int height, bool fullRange, uint8_t* bgr,
                 ptrdiff_t bgrStride, ConversionCode code = ConversionCode::Fastest);

// Whether ConversionCode::Fastest runs vector code on this processor (else it is the portable code).
bool HasVectorConversion();

} // namespace Tovrel::Senvale::Platform
