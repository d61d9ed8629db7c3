#include "platform/media/ColourConversion.h"

#include "platform/base/Cores.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SENVALE_X86 1
#endif

namespace Tovrel::Senvale::Platform {

namespace {

// BT.601 to limited range at 15 fractional bits, as libswscale derives them for its default colour space.
constexpr int kRy = 8414, kGy = 16519, kBy = 3208;
constexpr int kRu = -4865, kGu = -9528, kBu = 14392;
constexpr int kRv = 14392, kGv = -12061, kBv = -2332;

// Edge rows: one sum, one shift. Chroma sums may be negative; >> rounds them down, as the library does.
inline uint8_t EdgeLuma(const uint8_t* p) {
    return static_cast<uint8_t>(((kRy * p[2] + kGy * p[1] + kBy * p[0]) >> 15) + 16);
}
inline uint8_t EdgeChroma(int b, int g, int r, int cb, int cg, int cr) {
    return static_cast<uint8_t>(((cr * r + cg * g + cb * b) >> 15) + 128);
}
// Rows between: blue and green summed and red alone, each shifted by 8, then their sum by 7.
inline uint8_t InnerLuma(const uint8_t* p) {
    return static_cast<uint8_t>(((((kBy * p[0] + kGy * p[1]) >> 8) + ((kRy * p[2]) >> 8)) >> 7) + 16);
}
inline uint8_t InnerChroma(int b, int g, int r, int cb, int cg, int cr) {
    return static_cast<uint8_t>(((((cb * b + cg * g) >> 8) + ((cr * r) >> 8)) >> 7) + 128);
}
inline int RoundUpMean(int a, int b) {
    return (a + b + 1) >> 1;
}

// Rows 2j and 2j+1 (`edge`: the first or the last pair).
void PortableRowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v,
                     int width, bool edge) {
    for (int x = 0; x < width; x += 2) {
        const uint8_t* a = s0 + 3 * x; // top left; b is top right, c and d the row below
        const uint8_t* b = a + 3;
        const uint8_t* c = s1 + 3 * x;
        const uint8_t* d = c + 3;
        const int i = x / 2;
        if (edge) {
            y0[x] = EdgeLuma(a);
            y0[x + 1] = EdgeLuma(b);
            y1[x] = EdgeLuma(c);
            y1[x + 1] = EdgeLuma(d);
            u[i] = EdgeChroma(a[0], a[1], a[2], kBu, kGu, kRu);
            v[i] = EdgeChroma(a[0], a[1], a[2], kBv, kGv, kRv);
        } else {
            y0[x] = InnerLuma(a);
            y0[x + 1] = InnerLuma(b);
            y1[x] = InnerLuma(c);
            y1[x + 1] = InnerLuma(d);
            int m[3];
            for (int k = 0; k < 3; ++k)
                m[k] = RoundUpMean(RoundUpMean(a[k], c[k]), RoundUpMean(b[k], d[k]));
            u[i] = InnerChroma(m[0], m[1], m[2], kBu, kGu, kRu);
            v[i] = InnerChroma(m[0], m[1], m[2], kBv, kGv, kRv);
        }
    }
}

// 4:2:0 to BGR: 13-bit coefficients applied to 8x the samples, keeping the high 16 bits of each product.
struct ToBgrCoefficients {
    int yScale, yOffset, ub, ug, vg, vr;
};
// From libswscale's default BT.601 table, for limited and full range.
constexpr ToBgrCoefficients kLimitedRange{9539, 128, 16525, -3209, -6660, 13075};
constexpr ToBgrCoefficients kFullRange{8192, 0, 14516, -2819, -5850, 11485};
constexpr int kChromaOffset = 128 << 3;

inline int HighHalf(int a, int b) {
    return (a * b) >> 16;
}
inline uint8_t ClampByte(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void PortableToBgrRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int from, int to,
                      const ToBgrCoefficients& k) {
    for (int x = from; x < to; ++x) {
        const int luma = HighHalf((y[x] << 3) - k.yOffset, k.yScale);
        const int cu = (u[x / 2] << 3) - kChromaOffset, cv = (v[x / 2] << 3) - kChromaOffset;
        uint8_t* px = out + 3 * x;
        px[0] = ClampByte(luma + HighHalf(cu, k.ub));
        px[1] = ClampByte(luma + (HighHalf(cu, k.ug) + HighHalf(cv, k.vg)));
        px[2] = ClampByte(luma + HighHalf(cv, k.vr));
    }
}

#ifdef SENVALE_X86

#define SENVALE_AVX2 __attribute__((target("avx2")))

// Two 16-bit coefficients in each 32-bit lane, for _mm256_madd_epi16 against (first, second) word pairs.
SENVALE_AVX2 inline __m256i Pair(int first, int second) {
    return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(second) << 16) | (first & 0xffff)));
}

// Eight pixels at p: the low lane holds pixels 0-3 (bytes 0-11), the high lane pixels 4-7, loaded from
// byte 8 so that nothing past byte 23 is read. `bg` gets blue and green as the two words of each 32-bit
// lane, `r` red in the low word.
SENVALE_AVX2 inline void LoadEight(const uint8_t* p, __m256i& bg, __m256i& r) {
    const __m256i raw =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), 1);
    const __m256i takeBg = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, //
                                            4, -1, 5, -1, 7, -1, 8, -1, 10, -1, 11, -1, 13, -1, 14, -1);
    const __m256i takeR = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, //
                                           6, -1, -1, -1, 9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
    bg = _mm256_shuffle_epi8(raw, takeBg);
    r = _mm256_shuffle_epi8(raw, takeR);
}

// One weighted sum per 32-bit lane, rounded as the edge rows (whole) or the rows between (in two steps).
SENVALE_AVX2 inline __m256i Weigh(__m256i bg, __m256i r, __m256i cbg, __m256i cr, bool edge) {
    const __m256i sBg = _mm256_madd_epi16(bg, cbg);
    const __m256i sR = _mm256_madd_epi16(r, cr);
    if (edge)
        return _mm256_srai_epi32(_mm256_add_epi32(sBg, sR), 15);
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(sBg, 8), _mm256_srai_epi32(sR, 8)), 7);
}

// Packs eight 32-bit lanes of luma each, pixels 0-7, 8-15, 16-23 and 24-31, into 32 bytes in order.
SENVALE_AVX2 inline void StoreLuma(uint8_t* y, __m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i offset = _mm256_set1_epi16(16);
    const __m256i low = _mm256_add_epi16(_mm256_packs_epi32(a, b), offset);
    const __m256i high = _mm256_add_epi16(_mm256_packs_epi32(c, d), offset);
    // Each pack works within 128-bit halves: the 4-pixel runs come out as 0 8 16 24 | 4 12 20 28.
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high),
                                                      _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), bytes);
}

// Eight columns of two rows (at s0, s1): the luma of each row, and the chroma of the four blocks as
// u v u v | u v u v.
template <bool Edge>
SENVALE_AVX2 inline void VectorEight(const uint8_t* s0, const uint8_t* s1, __m256i& luma0, __m256i& luma1,
                                     __m256i& uv) {
    const __m256i cyBg = Pair(kBy, kGy), cyR = Pair(kRy, 0);
    const __m256i cuBg = Pair(kBu, kGu), cuR = Pair(kRu, 0);
    const __m256i cvBg = Pair(kBv, kGv), cvR = Pair(kRv, 0);
    __m256i bg0, r0, bg1, r1;
    LoadEight(s0, bg0, r0);
    LoadEight(s1, bg1, r1);
    luma0 = Weigh(bg0, r0, cyBg, cyR, Edge);
    luma1 = Weigh(bg1, r1, cyBg, cyR, Edge);
    __m256i bg = bg0, r = r0; // the top-left pixel of each block, in the even 32-bit lanes
    if (!Edge) {
        // Rounded-up means, down then across; the words hold bytes, so a 16-bit mean is the 8-bit one.
        bg = _mm256_avg_epu16(bg0, bg1);
        r = _mm256_avg_epu16(r0, r1);
        bg = _mm256_avg_epu16(bg, _mm256_srli_si256(bg, 4));
        r = _mm256_avg_epu16(r, _mm256_srli_si256(r, 4));
    }
    const __m256i cu = Weigh(bg, r, cuBg, cuR, Edge);
    const __m256i cv = Weigh(bg, r, cvBg, cvR, Edge);
    uv = _mm256_blend_epi32(cu, _mm256_slli_si256(cv, 4), 0xAA);
}

// 32 columns of two rows: 32 + 32 luma, 16 + 16 chroma bytes.
template <bool Edge>
SENVALE_AVX2 inline void VectorBlock(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1,
                                     uint8_t* u, uint8_t* v) {
    __m256i a0, a1, b0, b1, c0, c1, d0, d1, uvA, uvB, uvC, uvD;
    VectorEight<Edge>(s0, s1, a0, a1, uvA);
    VectorEight<Edge>(s0 + 24, s1 + 24, b0, b1, uvB);
    VectorEight<Edge>(s0 + 48, s1 + 48, c0, c1, uvC);
    VectorEight<Edge>(s0 + 72, s1 + 72, d0, d1, uvD);
    StoreLuma(y0, a0, b0, c0, d0);
    StoreLuma(y1, a1, b1, c1, d1);
    const __m256i offset = _mm256_set1_epi16(128);
    const __m256i low = _mm256_add_epi16(_mm256_packs_epi32(uvA, uvB), offset);
    const __m256i high = _mm256_add_epi16(_mm256_packs_epi32(uvC, uvD), offset);
    // u v pairs of blocks 0 1 4 5 | 8 9 12 13 | 2 3 6 7 | 10 11 14 15 (8 bytes each); then 0-7 | 8-15.
    __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(low, high), 0xD8);
    const __m256i split = _mm256_setr_epi8(0, 2, 8, 10, 4, 6, 12, 14, 1, 3, 9, 11, 5, 7, 13, 15, //
                                           0, 2, 8, 10, 4, 6, 12, 14, 1, 3, 9, 11, 5, 7, 13, 15);
    bytes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(bytes, split), 0xD8); // u 0-15 | v 0-15
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), _mm256_extracti128_si256(bytes, 1));
}

template <bool Edge>
SENVALE_AVX2 void VectorRowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* u,
                                uint8_t* v, int width) {
    if (width < 32) {
        PortableRowPair(s0, s1, y0, y1, u, v, width, Edge);
        return;
    }
    int x = 0;
    for (; x + 32 <= width; x += 32)
        VectorBlock<Edge>(s0 + 3 * x, s1 + 3 * x, y0 + x, y1 + x, u + x / 2, v + x / 2);
    if (x < width) {
        // The last 32 columns once more, overlapping the block before: the same bytes land again.
        x = width - 32;
        VectorBlock<Edge>(s0 + 3 * x, s1 + 3 * x, y0 + x, y1 + x, u + x / 2, v + x / 2);
    }
}

// Byte shuffles that spread 16 pixels' blue, green or red bytes (packed as 8 even then 8 odd pixels) over
// the 48 bytes of their BGR, 16 bytes at a time.
struct SpreadMasks {
    alignas(32) int8_t mask[3][3][32]; // [channel][output part][byte], the same for both 128-bit halves
};
constexpr SpreadMasks MakeSpreadMasks() {
    SpreadMasks m{};
    for (int c = 0; c < 3; ++c)
        for (int part = 0; part < 3; ++part)
            for (int i = 0; i < 16; ++i) {
                const int j = 16 * part + i, pixel = j / 3;
                const int8_t from = static_cast<int8_t>(pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2);
                m.mask[c][part][i] = m.mask[c][part][16 + i] = j % 3 == c ? from : int8_t(-1);
            }
    return m;
}
constexpr SpreadMasks kSpread = MakeSpreadMasks();

template <int Part> SENVALE_AVX2 inline __m256i Spread(__m256i blue, __m256i green, __m256i red) {
    auto mask = [](int c) { return reinterpret_cast<const __m256i*>(kSpread.mask[c][Part]); };
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(blue, _mm256_load_si256(mask(0))),
                                           _mm256_shuffle_epi8(green, _mm256_load_si256(mask(1)))),
                           _mm256_shuffle_epi8(red, _mm256_load_si256(mask(2))));
}

// 32 pixels of one row: 32 luma bytes, 16 of each chroma, 96 bytes out.
SENVALE_AVX2 inline void VectorToBgr32(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                       const ToBgrCoefficients& k) {
    const __m256i luma = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i yOffset = _mm256_set1_epi16(static_cast<int16_t>(k.yOffset));
    const __m256i yScale = _mm256_set1_epi16(static_cast<int16_t>(k.yScale));
    // Even and odd pixels apart, so that each 16-bit lane of either meets its own chroma.
    const __m256i even = _mm256_and_si256(luma, _mm256_set1_epi16(0xff));
    const __m256i odd = _mm256_srli_epi16(luma, 8);
    const __m256i yEven = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(even, 3), yOffset), yScale);
    const __m256i yOdd = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(odd, 3), yOffset), yScale);
    const __m256i offset = _mm256_set1_epi16(kChromaOffset);
    const __m256i cu = _mm256_subs_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), 3),
        offset);
    const __m256i cv = _mm256_subs_epi16(
        _mm256_slli_epi16(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), 3),
        offset);
    const __m256i bTerm = _mm256_mulhi_epi16(cu, _mm256_set1_epi16(static_cast<int16_t>(k.ub)));
    const __m256i rTerm = _mm256_mulhi_epi16(cv, _mm256_set1_epi16(static_cast<int16_t>(k.vr)));
    const __m256i gTerm =
        _mm256_adds_epi16(_mm256_mulhi_epi16(cu, _mm256_set1_epi16(static_cast<int16_t>(k.ug))),
                          _mm256_mulhi_epi16(cv, _mm256_set1_epi16(static_cast<int16_t>(k.vg))));
    // Each half: 8 even then 8 odd pixels of one channel.
    const __m256i blue = _mm256_packus_epi16(_mm256_adds_epi16(yEven, bTerm), _mm256_adds_epi16(yOdd, bTerm));
    const __m256i green =
        _mm256_packus_epi16(_mm256_adds_epi16(yEven, gTerm), _mm256_adds_epi16(yOdd, gTerm));
    const __m256i red = _mm256_packus_epi16(_mm256_adds_epi16(yEven, rTerm), _mm256_adds_epi16(yOdd, rTerm));
    // Low half: bytes 16p .. 16p+15 of pixels 0-15; high half: the same of pixels 16-31.
    const __m256i part0 = Spread<0>(blue, green, red), part1 = Spread<1>(blue, green, red),
                  part2 = Spread<2>(blue, green, red);
    __m256i* o = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(part0, part1, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(part2, part0, 0x30));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(part1, part2, 0x31));
}

SENVALE_AVX2 void VectorToBgrRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                 int width, const ToBgrCoefficients& k) {
    if (width < 32) {
        PortableToBgrRow(y, u, v, out, 0, width, k);
        return;
    }
    int x = 0;
    for (; x + 32 <= width; x += 32)
        VectorToBgr32(y + x, u + x / 2, v + x / 2, out + 3 * x, k);
    if (x < width) {
        // The last 32 columns from an even one (so pixels and chroma pair up as before), overlapping the
        // block before; an odd width leaves its last pixel to the portable code.
        const int last = (width - 32) & ~1;
        VectorToBgr32(y + last, u + last / 2, v + last / 2, out + 3 * last, k);
        PortableToBgrRow(y, u, v, out, last + 32, width, k);
    }
}

#endif

} // namespace

bool BgrToYuv420(const uint8_t* bgr, ptrdiff_t bgrStride, int width, int height, const Yuv420Planes& out,
                 ConversionCode code) {
    if (!bgr || !out.y || !out.u || !out.v || width < 2 || height < 2 || (width & 1) || (height & 1))
        return false;
    const bool vector = code == ConversionCode::Fastest && HasVectorConversion();
    const int pairs = height / 2;
    for (int j = 0; j < pairs; ++j) {
        const uint8_t* s0 = bgr + 2 * j * bgrStride;
        const uint8_t* s1 = s0 + bgrStride;
        uint8_t* y0 = out.y + 2 * j * out.yStride;
        uint8_t* y1 = y0 + out.yStride;
        uint8_t* u = out.u + j * out.uStride;
        uint8_t* v = out.v + j * out.vStride;
        const bool edge = j == 0 || j == pairs - 1;
#ifdef SENVALE_X86
        if (vector) {
            if (edge)
                VectorRowPair<true>(s0, s1, y0, y1, u, v, width);
            else
                VectorRowPair<false>(s0, s1, y0, y1, u, v, width);
            continue;
        }
#endif
        PortableRowPair(s0, s1, y0, y1, u, v, width, edge);
    }
    (void)vector;
    return true;
}

bool Yuv420ToBgr(const Yuv420Input& in, int width, int height, bool fullRange, uint8_t* bgr,
                 ptrdiff_t bgrStride, ConversionCode code) {
    if (!in.y || !in.u || !in.v || !bgr || width < 1 || height < 2 || (height & 1))
        return false;
    const ToBgrCoefficients& k = fullRange ? kFullRange : kLimitedRange;
    const bool vector = code == ConversionCode::Fastest && HasVectorConversion();
    for (int j = 0; j < height; ++j) {
        const uint8_t* y = in.y + j * in.yStride;
        const uint8_t* u = in.u + (j / 2) * in.uStride;
        const uint8_t* v = in.v + (j / 2) * in.vStride;
        uint8_t* out = bgr + j * bgrStride;
#ifdef SENVALE_X86
        if (vector) {
            VectorToBgrRow(y, u, v, out, width, k);
            continue;
        }
#endif
        PortableToBgrRow(y, u, v, out, 0, width, k);
    }
    (void)vector;
    return true;
}

bool HasVectorConversion() {
#ifdef SENVALE_X86
    return ProcessorHasAvx2();
#else
    return false;
#endif
}

} // namespace Tovrel::Senvale::Platform
