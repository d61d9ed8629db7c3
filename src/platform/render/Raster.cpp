#include "platform/render/Raster.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Tovrel::Senvale::Platform::Raster {

namespace {

// x / 255 for 0 <= x <= 255 * 255, rounded, without a division.
inline int Div255(int x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

int Fixed(float v) {
    return std::clamp(static_cast<int>(std::lround(v * 256.0f)), 0, 256);
}

// The paint's colour factors in fixed point, worked out once per paint.
struct Factors {
    int tb, tg, tr; // tint, 256 = 1
    int amount;     // opacity x tint alpha, 256 = 1
    int cb, cg, cr; // the tint as a colour, 0..255, for coverage pictures and colour alone
    bool plain;     // the picture shows unchanged: no tint, no fading

    explicit Factors(const Paint& p) {
        tb = Fixed(p.tint.b), tg = Fixed(p.tint.g), tr = Fixed(p.tint.r);
        amount = Fixed(std::clamp(p.opacity, 0.0f, 1.0f) * std::clamp(p.tint.a, 0.0f, 1.0f));
        cb = std::min(255, tb * 255 >> 8), cg = std::min(255, tg * 255 >> 8),
        cr = std::min(255, tr * 255 >> 8);
        plain = amount == 256 && tb == 256 && tg == 256 && tr == 256;
    }
};

// Blends one source pixel s (Kind channels: 0 tint alone, 1 coverage, 3 BGR, 4 BGRA) into d, with the
// coverage of the quad's outline at that pixel (255 inside).
template <int Kind, bool Alpha, bool Plain>
inline void BlendPixel(uchar* d, const uchar* s, int cover, const Factors& f) {
    int b = f.cb, g = f.cg, r = f.cr;
    if constexpr (Kind == 1) {
        cover = Div255(cover * s[0]);
    } else if constexpr (Kind == 3 || Kind == 4) {
        if constexpr (Plain) {
            b = s[0], g = s[1], r = s[2];
        } else {
            b = s[0] * f.tb >> 8;
            g = s[1] * f.tg >> 8;
            r = s[2] * f.tr >> 8;
        }
        if constexpr (Alpha)
            cover = Div255(cover * s[3]);
    }
    const int a = Plain ? cover : cover * f.amount >> 8;
    if (a == 0)
        return;
    if (a == 255) {
        d[0] = uchar(b), d[1] = uchar(g), d[2] = uchar(r);
        return;
    }
    const int keep = 255 - a;
    d[0] = uchar(Div255(d[0] * keep + b * a));
    d[1] = uchar(Div255(d[1] * keep + g * a));
    d[2] = uchar(Div255(d[2] * keep + r * a));
}

#if defined(__x86_64__) && defined(__GNUC__)
template <int Kind, bool Alpha, bool Plain>
[[gnu::target("avx2")]] void BlendWide(uchar* d, const uint32_t* samples, const uchar* cover,
                                       const Factors& f);
#endif

template <int Kind, bool Alpha, bool Plain> struct Blender {
    static constexpr bool kCopies = Kind == 3 && Plain;
    static void Pixel(uchar* d, const uchar* s, int cover, const Factors& f) {
        BlendPixel<Kind, Alpha, Plain>(d, s, cover, f);
    }
#if defined(__x86_64__) && defined(__GNUC__)
    static void Wide(uchar* d, const uint32_t* samples, const uchar* cover, const Factors& f) {
        BlendWide<Kind, Alpha, Plain>(d, samples, cover, f);
    }
#endif
};

// Picks the blend for a paint once, so that the per-pixel loops below carry no choices: visit is called
// with a Blender type for pixels of the given kind.
template <int Kind, class Visit> void WithBlend(const Paint& p, const Factors& f, Visit&& visit) {
    const bool alpha = Kind == 4 && p.useAlpha;
    const bool plain = (Kind == 3 || Kind == 4) && f.plain;
    if (alpha)
        plain ? visit(Blender<Kind, true, true>{}) : visit(Blender<Kind, true, false>{});
    else
        plain ? visit(Blender<Kind, false, true>{}) : visit(Blender<Kind, false, false>{});
}

std::atomic<bool>& WideAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

// Bilinear sampling of a picture through the inverse of a quad's homography, for the pixels of a region.
// Positions are rounded to 1/32 pixel and weighted in fixed point, outside the picture its edge pixels
// repeat: the same sampling as OpenCV's warpPerspective (INTER_LINEAR, BORDER_REPLICATE), but only for
// the pixels a quad covers, straight into the canvas, with no warped copy in between.
//
// A row goes in passes: where each pixel reads, then the samples, then the blend, each several pixels at
// a time (eight with AVX2 where the processor has it, decided once). Every way gives the same bytes: after
// the same rounding of the positions, all of it is whole-number arithmetic.
constexpr int kBits = 5, kSteps = 1 << kBits;

// Nearest whole number, halves to even (as cvRound), within the int range.
inline int Round(double v) {
    return cvRound(std::clamp(v, double(INT_MIN), double(INT_MAX)));
}

struct Warp {
    const uchar* data;
    size_t step;
    int lastX, lastY;
    double m[9];    // region pixel -> picture pixel, row by row
    ptrdiff_t size; // bytes from data to just past the picture's last pixel
    bool wide;      // AVX2 passes
    // The picture rows that the next region row reads and this one does not, as bytes from a pixel's upper
    // neighbour, so that the wide passes can ask for them a row early (the picture is mostly out of the
    // nearest caches, and a slanted row's reads are beyond the processor's own foresight).
    ptrdiff_t ahead[2] = {0, 0};
    int aheadRows = 0;

    Warp(const cv::Mat& picture, const cv::Matx33d& h)
        : data(picture.data), step(picture.step[0]), lastX(picture.cols - 1),
          lastY(picture.rows - 1), m{h(0, 0), h(0, 1), h(0, 2), h(1, 0), h(1, 1),
                                     h(1, 2), h(2, 0), h(2, 1), h(2, 2)},
          size(ptrdiff_t(lastY) * ptrdiff_t(step) + ptrdiff_t(picture.cols) * picture.channels()),
          wide(HasWide() && double(picture.rows) * double(step) < double(INT_MAX)) {}

    // Works out ahead from how far the region's middle steps through the picture from one row to the next;
    // none where it leaps (a strong shrink).
    void Foresee(cv::Size region) {
        const double cx = region.width / 2.0, cy = region.height / 2.0;
        const double w0 = m[6] * cx + m[7] * cy + m[8], w1 = w0 + m[7];
        if (w0 <= 0 || w1 <= 0)
            return;
        const double pace = (m[3] * cx + m[4] * (cy + 1) + m[5]) / w1 - (m[3] * cx + m[4] * cy + m[5]) / w0;
        if (!std::isfinite(pace) || std::abs(pace) > 2)
            return;
        const int rows = std::max(1, int(std::ceil(std::abs(pace))));
        for (int k = 0; k < rows; ++k)
            ahead[aheadRows++] = ptrdiff_t(step) * (pace >= 0 ? 2 + k : -1 - k);
    }

    static bool HasWide() {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool has = __builtin_cpu_supports("avx2");
        return has && WideAllowed().load(std::memory_order_relaxed);
#else
        return false;
#endif
    }
};

// Where columns [a, b) of region row y read, in 1/32 pixel, into xs and ys (from index 0).
void Locate(const Warp& w, int y, int a, int b, int32_t* xs, int32_t* ys) {
    const double* m = w.m;
    const double x0 = m[1] * y + m[2], y0 = m[4] * y + m[5], w0 = m[7] * y + m[8];
    int x = a;
#if defined(__SSE2__)
    // Two pixels at a time, with the same operations in the same order as one at a time below.
    const __m128d mx = _mm_set1_pd(m[0]), my = _mm_set1_pd(m[3]), mw = _mm_set1_pd(m[6]);
    const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0), vw0 = _mm_set1_pd(w0);
    const __m128d steps = _mm_set1_pd(kSteps), zero = _mm_setzero_pd(), two = _mm_set1_pd(2);
    const __m128d lo = _mm_set1_pd(INT_MIN), hi = _mm_set1_pd(INT_MAX);
    __m128d at = _mm_set_pd(a + 1, a);
    for (; x + 1 < b; x += 2, at = _mm_add_pd(at, two)) {
        __m128d s = _mm_add_pd(vw0, _mm_mul_pd(mw, at));
        s = _mm_and_pd(_mm_div_pd(steps, s), _mm_cmpneq_pd(s, zero));
        const __m128d fx = _mm_add_pd(vx0, _mm_mul_pd(mx, at)), fy = _mm_add_pd(vy0, _mm_mul_pd(my, at));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(xs + (x - a)),
                         _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(_mm_mul_pd(fx, s), lo), hi)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(ys + (x - a)),
                         _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(_mm_mul_pd(fy, s), lo), hi)));
    }
#endif
    for (; x < b; ++x) {
        double s = w0 + m[6] * x;
        s = s ? kSteps / s : 0;
        xs[x - a] = Round((x0 + m[0] * x) * s);
        ys[x - a] = Round((y0 + m[3] * x) * s);
    }
}

#if defined(__SSE2__)
// The pixel at p and its right neighbour (at p + dx), channel by channel: p[0], q[0], p[1], q[1], ...
// Never reads outside the two pixels' bytes, so neither the first nor the last pixel of a picture is read
// past.
template <int Cn> __m128i Pair(const uchar* p, int dx) {
    int a, b;
    if constexpr (Cn == 4) {
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + dx, 4);
    } else if (dx) {
        std::memcpy(&a, p, 4);          // p's three bytes and the neighbour's first
        std::memcpy(&b, p + dx - 1, 4); // p's last byte and the neighbour's three
        b = int(unsigned(b) >> 8);
    } else {
        a = b = p[0] | p[1] << 8 | p[2] << 16;
    }
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
}
#endif

// The sample at (X, Y) in 1/32 pixel: Cn channels into out (which has room for 4).
template <int Cn> inline void SampleAt(const Warp& w, int X, int Y, uchar* out) {
    const int sx = X >> kBits, sy = Y >> kBits, ax = X & (kSteps - 1), ay = Y & (kSteps - 1);
    const uchar* p00 = w.data + size_t(std::clamp(sy, 0, w.lastY)) * w.step + std::clamp(sx, 0, w.lastX) * Cn;
    const uchar* p10 = sy >= 0 && sy < w.lastY ? p00 + w.step : p00;
    const int dx = sx >= 0 && sx < w.lastX ? Cn : 0;
    // Weights in 1/1024: whole products of the 1/32 steps, so they sum to exactly 1.
    const int w00 = (kSteps - ax) * (kSteps - ay), w01 = ax * (kSteps - ay), w10 = (kSteps - ax) * ay,
              w11 = ax * ay;
#if defined(__SSE2__)
    if constexpr (Cn >= 3) {
        // Each row's two neighbours interleaved channel by channel, then one multiply-add per pair.
        const __m128i zero = _mm_setzero_si128();
        const __m128i top = _mm_unpacklo_epi8(Pair<Cn>(p00, dx), zero),
                      bottom = _mm_unpacklo_epi8(Pair<Cn>(p10, dx), zero);
        __m128i sum = _mm_add_epi32(_mm_madd_epi16(top, _mm_set1_epi32((w01 << 16) | w00)),
                                    _mm_madd_epi16(bottom, _mm_set1_epi32((w11 << 16) | w10)));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(512)), 10);
        const int v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(sum, sum), sum));
        std::memcpy(out, &v, 4);
        return;
    }
#endif
    const uchar *p01 = p00 + dx, *p11 = p10 + dx;
    for (int c = 0; c < Cn; ++c)
        out[c] = uchar((p00[c] * w00 + p01[c] * w01 + p10[c] * w10 + p11[c] * w11 + 512) >> 10);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same two passes, four positions and eight samples at a time.
[[gnu::target("avx2")]] void LocateWide(const Warp& w, int y, int a, int b, int32_t* xs, int32_t* ys) {
    const double* m = w.m;
    const double x0 = m[1] * y + m[2], y0 = m[4] * y + m[5], w0 = m[7] * y + m[8];
    const __m256d mx = _mm256_set1_pd(m[0]), my = _mm256_set1_pd(m[3]), mw = _mm256_set1_pd(m[6]);
    const __m256d vx0 = _mm256_set1_pd(x0), vy0 = _mm256_set1_pd(y0), vw0 = _mm256_set1_pd(w0);
    const __m256d steps = _mm256_set1_pd(kSteps), zero = _mm256_setzero_pd(), four = _mm256_set1_pd(4);
    const __m256d lo = _mm256_set1_pd(INT_MIN), hi = _mm256_set1_pd(INT_MAX);
    __m256d at = _mm256_set_pd(a + 3, a + 2, a + 1, a);
    int x = a;
    for (; x + 3 < b; x += 4, at = _mm256_add_pd(at, four)) {
        __m256d s = _mm256_add_pd(vw0, _mm256_mul_pd(mw, at));
        s = _mm256_and_pd(_mm256_div_pd(steps, s), _mm256_cmp_pd(s, zero, _CMP_NEQ_UQ));
        const __m256d fx = _mm256_add_pd(vx0, _mm256_mul_pd(mx, at)),
                      fy = _mm256_add_pd(vy0, _mm256_mul_pd(my, at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(xs + (x - a)),
                         _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(fx, s), lo), hi)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ys + (x - a)),
                         _mm256_cvtpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(fy, s), lo), hi)));
    }
    if (x < b)
        Locate(w, y, x, b, xs + (x - a), ys + (x - a));
}

// Two pixels' rows blended across, as (top, bottom) pairs of 16 bits a channel, blended down and rounded to
// bytes' range: four channels of each.
[[gnu::target("avx2")]] inline __m256i Down(__m256i pairs, __m256i weights) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, weights), _mm256_set1_epi32(512)), 10);
}

// The eight-byte words at four offsets. Plain loads: they keep pace with the processor's gathers where it
// has fast ones, and outrun them where not.
[[gnu::target("avx2")]] inline __m256i FourWords(const uchar* source, const int32_t* at) {
    long long q[4];
    for (int k = 0; k < 4; ++k)
        std::memcpy(&q[k], source + at[k], 8);
    return _mm256_set_epi64x(q[3], q[2], q[1], q[0]);
}

// Samples of n positions as four bytes each (for BGR the fourth is of no use). Each pixel's two
// neighbours in a row are read as one eight-byte word, so a group of eight pixels takes four times four
// words; a group that reaches the picture's right edge or its last bytes is left to SampleAt.
template <int Cn> // 3 or 4
[[gnu::target("avx2")]] void SampleWide(const Warp& w, const int32_t* xs, const int32_t* ys, int n,
                                        uint32_t* out) {
    const __m256i zero = _mm256_setzero_si256(), lastX = _mm256_set1_epi32(w.lastX - 1),
                  lastY = _mm256_set1_epi32(w.lastY), one = _mm256_set1_epi32(1),
                  fraction = _mm256_set1_epi32(kSteps - 1), steps = _mm256_set1_epi32(kSteps),
                  step = _mm256_set1_epi32(int(w.step)), lastWord = _mm256_set1_epi32(int(w.size - 8));
    // A word's two pixels channel by channel: left[0], right[0], left[1], right[1], ...
    const __m256i pairs = Cn == 4 ? _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                                     4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
                                  : _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 7, 8, 11, 9, 12, 10, 13, 14, 15, 0,
                                                     3, 1, 4, 2, 5, 6, 7, 8, 11, 9, 12, 10, 13, 14, 15);
    const __m256i pick[4] = {
        _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3),
        _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6), _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7)};
    const __m256i inOrder = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    for (int i = 0; i < n; i += 8) {
        if (i + 8 > n) {
            for (; i < n; ++i)
                SampleAt<Cn>(w, xs[i], ys[i], reinterpret_cast<uchar*>(out + i));
            break;
        }
        const __m256i X = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + i));
        const __m256i Y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ys + i));
        const __m256i sx = _mm256_srai_epi32(X, kBits), sy = _mm256_srai_epi32(Y, kBits);
        const __m256i y0 = _mm256_min_epi32(_mm256_max_epi32(sy, zero), lastY);
        const __m256i y1 = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(sy, one), zero), lastY);
        const __m256i column =
            Cn == 4 ? _mm256_slli_epi32(sx, 2) : _mm256_add_epi32(sx, _mm256_add_epi32(sx, sx));
        const __m256i o0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, step), column);
        const __m256i o1 = _mm256_add_epi32(_mm256_mullo_epi32(y1, step), column);
        // Both neighbours inside the picture (0 <= sx < last column) and eight bytes readable.
        const __m256i outside =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(zero, sx), _mm256_cmpgt_epi32(sx, lastX)),
                            _mm256_cmpgt_epi32(o1, lastWord));
        if (!_mm256_testz_si256(outside, outside)) {
            for (int k = i; k < i + 8; ++k)
                SampleAt<Cn>(w, xs[k], ys[k], reinterpret_cast<uchar*>(out + k));
            continue;
        }
        alignas(32) int32_t at0[8], at1[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at0), o0);
        _mm256_store_si256(reinterpret_cast<__m256i*>(at1), o1);
        // The lines that the next region row will read anew, asked for now.
        for (int k = 0; k < w.aheadRows; ++k)
            for (const int32_t at : {at0[0], at0[7]})
                if (const ptrdiff_t next = at + w.ahead[k]; next >= 0 && next < w.size)
                    _mm_prefetch(reinterpret_cast<const char*>(w.data + next), _MM_HINT_T0);
        const __m256i t0 = _mm256_shuffle_epi8(FourWords(w.data, at0), pairs);     // pixels 0, 1 | 2, 3
        const __m256i t1 = _mm256_shuffle_epi8(FourWords(w.data, at0 + 4), pairs); // 4, 5 | 6, 7
        const __m256i b0 = _mm256_shuffle_epi8(FourWords(w.data, at1), pairs);
        const __m256i b1 = _mm256_shuffle_epi8(FourWords(w.data, at1 + 4), pairs);
        // Each row blended across first, with the 1/32 steps as byte weights (32 - ax, ax), then the two
        // rows down with (32 - ay, ay): whole numbers throughout, so the same sums as the four 1/1024
        // weights of SampleAt, and the same bytes after its rounding.
        const __m256i ax = _mm256_and_si256(X, fraction), ay = _mm256_and_si256(Y, fraction);
        const __m256i across = _mm256_or_si256(_mm256_sub_epi32(steps, ax), _mm256_slli_epi32(ax, 8));
        const __m256i acrossBoth =
            _mm256_or_si256(across, _mm256_slli_epi32(across, 16)); // a pair per channel
        const __m256i down = _mm256_or_si256(_mm256_sub_epi32(steps, ay), _mm256_slli_epi32(ay, 16));
        const __m256i near =
                          _mm256_permutevar8x32_epi32(acrossBoth, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)),
                      far =
                          _mm256_permutevar8x32_epi32(acrossBoth, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
        const __m256i top0 = _mm256_maddubs_epi16(t0, near), bottom0 = _mm256_maddubs_epi16(b0, near);
        const __m256i top1 = _mm256_maddubs_epi16(t1, far), bottom1 = _mm256_maddubs_epi16(b1, far);
        const __m256i s02 =
            Down(_mm256_unpacklo_epi16(top0, bottom0), _mm256_permutevar8x32_epi32(down, pick[0]));
        const __m256i s13 =
            Down(_mm256_unpackhi_epi16(top0, bottom0), _mm256_permutevar8x32_epi32(down, pick[1]));
        const __m256i s46 =
            Down(_mm256_unpacklo_epi16(top1, bottom1), _mm256_permutevar8x32_epi32(down, pick[2]));
        const __m256i s57 =
            Down(_mm256_unpackhi_epi16(top1, bottom1), _mm256_permutevar8x32_epi32(down, pick[3]));
        // Packed as 0 1 4 5 | 2 3 6 7, then put in order.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(s02, s13), _mm256_packs_epi32(s46, s57));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permutevar8x32_epi32(bytes, inOrder));
    }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void CopyBgrWide(const uint32_t* from, int n, uchar* to) {
    // Four pixels' first three bytes to the front; each store writes four bytes more than it fills, which
    // the next one writes over, so it stops while those lie inside the run.
    const __m128i front = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int i = 0;
    for (; i + 6 <= n; i += 4)
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(to + 3 * i),
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), front));
    for (; i < n; ++i)
        std::memcpy(to + 3 * i, from + i, 3);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// BlendPixel for eight pixels at once, in 16-bit lanes, four to a pixel (B, G, R and one unused): the
// same whole-number formula, so the same bytes. Each pixel is written, an uncovered one with its own
// value.
template <int Kind, bool Alpha, bool Plain>
[[gnu::target("avx2")]] void BlendWide(uchar* d, const uint32_t* samples, const uchar* cover,
                                       const Factors& f) {
    const __m256i full = _mm256_set1_epi16(255), round = _mm256_set1_epi16(128);
    // The canvas's 24 bytes as two groups of four pixels with a spare byte each, read without passing them.
    const __m128i spread0 = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i spread1 = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i canvas[2] = {
        _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), spread0)),
        _mm256_cvtepu8_epi16(
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8)), spread1))};
    // Each pixel's coverage in its four lanes: pixels 0, 1 | 2, 3 and 4, 5 | 6, 7.
    __m128i covers;
    {
        long long c;
        std::memcpy(&c, cover, 8);
        covers = _mm_cvtsi64_si128(c);
    }
    const __m256i both = _mm256_broadcastsi128_si256(covers);
    const __m256i fan[2] = {
        _mm256_shuffle_epi8(both, _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1, 2,
                                                   -1, 2, -1, 2, -1, 2, -1, 3, -1, 3, -1, 3, -1, 3, -1)),
        _mm256_shuffle_epi8(both, _mm256_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 5, -1, 5, -1, 5, -1, 5, -1, 6,
                                                   -1, 6, -1, 6, -1, 6, -1, 7, -1, 7, -1, 7, -1, 7, -1))};
    const __m256i tint =
        _mm256_setr_epi16(short(f.tb), short(f.tg), short(f.tr), 0, short(f.tb), short(f.tg), short(f.tr), 0,
                          short(f.tb), short(f.tg), short(f.tr), 0, short(f.tb), short(f.tg), short(f.tr), 0);
    const __m256i colour =
        _mm256_setr_epi16(short(f.cb), short(f.cg), short(f.cr), 0, short(f.cb), short(f.cg), short(f.cr), 0,
                          short(f.cb), short(f.cg), short(f.cr), 0, short(f.cb), short(f.cg), short(f.cr), 0);
    const __m256i amount = _mm256_set1_epi16(short(f.amount));
    __m256i out[2];
    for (int half = 0; half < 2; ++half) {
        __m256i c = colour, a = fan[half];
        if constexpr (Kind != 0) {
            const __m256i s =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + 4 * half)));
            if constexpr (Kind == 1) {
                const __m256i s0 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0x00), 0x00);
                a = _mm256_add_epi16(_mm256_mullo_epi16(a, s0), round);
                a = _mm256_srli_epi16(_mm256_add_epi16(a, _mm256_srli_epi16(a, 8)), 8);
            } else {
                c = Plain ? s : _mm256_srli_epi16(_mm256_mullo_epi16(s, tint), 8);
                if constexpr (Alpha) {
                    const __m256i s3 = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xff), 0xff);
                    a = _mm256_add_epi16(_mm256_mullo_epi16(a, s3), round);
                    a = _mm256_srli_epi16(_mm256_add_epi16(a, _mm256_srli_epi16(a, 8)), 8);
                }
            }
        }
        if constexpr (!Plain)
            a = _mm256_srli_epi16(_mm256_mullo_epi16(a, amount), 8);
        __m256i v = _mm256_add_epi16(_mm256_mullo_epi16(canvas[half], _mm256_sub_epi16(full, a)),
                                     _mm256_mullo_epi16(c, a));
        v = _mm256_add_epi16(v, round);
        out[half] = _mm256_srli_epi16(_mm256_add_epi16(v, _mm256_srli_epi16(v, 8)), 8);
    }
    // Back to bytes in pixel order, then the spare bytes dropped: twelve bytes from each half.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(out[0], out[1]), 0xd8);
    const __m256i packed =
        _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                                    1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
    const __m128i first = _mm256_castsi256_si128(packed), second = _mm256_extracti128_si256(packed, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), first); // its last four bytes are the next store's
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), second);
    const int tail = _mm_cvtsi128_si32(_mm_srli_si128(second, 8));
    std::memcpy(d + 20, &tail, 4);
}
#endif

// Samples (four bytes each) as BGR pixels.
void CopyBgr(bool wide, const uint32_t* from, int n, uchar* to) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide)
        return CopyBgrWide(from, n, to);
#endif
    (void)wide;
    for (int i = 0; i < n; ++i)
        std::memcpy(to + 3 * i, from + i, 3);
}

// The first of columns [a, b) of a mask row whose coverage is not value, or b; sixteen at a time where the
// processor has SSE2 (a long run is most of a large quad's row).
inline int RunEnd(const uchar* m, int a, int b, uchar value) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(char(value));
    for (; a + 16 <= b; a += 16) {
        const int same =
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + a)), v));
        if (same != 0xffff)
            return a + __builtin_ctz(~same & 0xffff);
    }
#endif
    while (a < b && m[a] == value)
        ++a;
    return a;
}

// One past the last of columns [a, b) whose coverage is not value, or a.
inline int RunStart(const uchar* m, int a, int b, uchar value) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(char(value));
    for (; b - 16 >= a; b -= 16) {
        const int same = _mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + b - 16)), v));
        if (same != 0xffff)
            return b - 16 + 32 - __builtin_clz(~same & 0xffff);
    }
#endif
    while (b > a && m[b - 1] == value)
        --b;
    return b;
}

// The columns of a mask row that the quad touches at all; the quad is convex, so they are one run.
inline std::pair<int, int> Touched(const uchar* m, int width) {
    const int a = RunEnd(m, 0, width, 0);
    return {a, RunStart(m, a, width, 0)};
}

// Samples of columns [a, b) of region row y, four bytes each, into out (from index 0).
template <int Cn> void SampleRow(const Warp& w, int y, int a, int b, uint32_t* out) {
    static thread_local std::vector<int32_t> positions;
    if (positions.size() < size_t(2 * (b - a)))
        positions.resize(2 * (b - a));
    int32_t *xs = positions.data(), *ys = xs + (b - a);
#if defined(__x86_64__) && defined(__GNUC__)
    if (w.wide) {
        LocateWide(w, y, a, b, xs, ys);
        if constexpr (Cn >= 3) {
            SampleWide<Cn>(w, xs, ys, b - a, out);
            return;
        }
    } else
#endif
        Locate(w, y, a, b, xs, ys);
    for (int i = 0; i < b - a; ++i)
        SampleAt<Cn>(w, xs[i], ys[i], reinterpret_cast<uchar*>(out + i));
}

template <int Kind>
void PaintRows(cv::Mat& dst, const cv::Mat& mask, const cv::Mat& pic, const cv::Matx33d& regionToPicture,
               const Paint& p, const Factors& f, const cv::Range& rows) {
    static thread_local std::vector<uint32_t> samples;
    if (samples.size() < size_t(dst.cols))
        samples.resize(dst.cols);
    WithBlend<Kind>(p, f, [&](auto blend) {
        Warp foreseeing(Kind == 0 ? mask : pic, regionToPicture);
        foreseeing.Foresee(dst.size());
        const Warp& warp = foreseeing;
        const Factors factors = f;
        const uchar* sample = reinterpret_cast<const uchar*>(samples.data());
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            uchar* d = dst.ptr<uchar>(y);
            const auto [a, b] = Touched(m, dst.cols);
            if constexpr (Kind != 0)
                SampleRow<Kind>(warp, y, a, b, samples.data());
            for (int x = a; x < b; ++x) {
                const int cover = m[x];
                if constexpr (decltype(blend)::kCopies) {
                    // Wholly covered by an opaque, untinted picture: the samples themselves.
                    if (cover == 255) {
                        const int run = RunEnd(m, x + 1, b, 255);
                        CopyBgr(warp.wide, samples.data() + (x - a), run - x, d + 3 * x);
                        x = run - 1;
                        continue;
                    }
                }
#if defined(__x86_64__) && defined(__GNUC__)
                if constexpr (!decltype(blend)::kCopies) {
                    if (warp.wide && x + 8 <= b) {
                        decltype(blend)::Wide(d + 3 * x, samples.data() + (x - a), m + x, factors);
                        x += 7;
                        continue;
                    }
                }
#endif
                if (cover)
                    decltype(blend)::Pixel(d + 3 * x, sample + 4 * (x - a), cover, factors);
            }
        }
    });
}

// Quads this large are painted in bands on OpenCV's worker threads (one band on one core).
constexpr int kParallelPixels = 64 * 1024, kBandRows = 32;

// Reads the part of a large picture that a region samples once, in order, before sampling it. Sampled at
// a slant or shrunk, a picture is read in an order the processor cannot foresee, one slow trip to memory
// after another (a video's picture is rarely still in the caches when its frame is composed); read in
// order, it streams into the caches at the memory's full speed, and the sampling finds it there.
void Touch(const cv::Mat& pic, const cv::Matx33d& regionToPicture, cv::Size region) {
    constexpr size_t kLarge = 256 * 1024, kLine = 64;
    if (pic.empty() || pic.total() * pic.elemSize() < kLarge)
        return;
    // The picture's part under the region: the bounds of the region's corners, when all are in front.
    cv::Rect part(0, 0, pic.cols, pic.rows);
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    bool inFront = true;
    for (const cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(region.width, 0),
                                cv::Point2d(region.width, region.height), cv::Point2d(0, region.height)}) {
        const cv::Vec3d q = regionToPicture * cv::Vec3d(c.x, c.y, 1);
        inFront = inFront && q[2] > 0;
        if (!inFront)
            break;
        x0 = std::min(x0, q[0] / q[2]), x1 = std::max(x1, q[0] / q[2]);
        y0 = std::min(y0, q[1] / q[2]), y1 = std::max(y1, q[1] / q[2]);
    }
    if (inFront) {
        const double cols = pic.cols, rows = pic.rows;
        const int a = int(std::clamp(std::floor(x0) - 1, 0.0, cols)),
                  b = int(std::clamp(std::ceil(x1) + 2, 0.0, cols));
        const int c = int(std::clamp(std::floor(y0) - 1, 0.0, rows)),
                  d = int(std::clamp(std::ceil(y1) + 2, 0.0, rows));
        part = cv::Rect(a, c, b - a, d - c);
    }
    if (part.empty())
        return;
    const size_t bytes = size_t(part.width) * pic.elemSize();
    unsigned sum = 0;
    for (int y = part.y; y < part.y + part.height; ++y) {
        const uchar* row = pic.ptr<uchar>(y) + size_t(part.x) * pic.elemSize();
        for (size_t i = 0; i < bytes; i += kLine)
            sum += row[i];
        sum += row[bytes - 1];
    }
    // Keeps the reads, whose sum nobody needs.
#if defined(__GNUC__)
    asm volatile("" : : "r"(sum));
#else
    static volatile unsigned kept;
    kept = sum;
#endif
}

void PaintMasked(cv::Mat dst, const cv::Mat& mask, const cv::Mat& pic, const cv::Matx33d& regionToPicture,
                 const Paint& p) {
    const Factors f(p);
    if (f.amount == 0)
        return;
    const int kind = pic.empty() ? 0 : pic.channels();
    Touch(pic, regionToPicture, dst.size());
    auto band = [&](const cv::Range& rows) {
        switch (kind) {
        case 0:
            PaintRows<0>(dst, mask, pic, regionToPicture, p, f, rows);
            break;
        case 1:
            PaintRows<1>(dst, mask, pic, regionToPicture, p, f, rows);
            break;
        case 3:
            PaintRows<3>(dst, mask, pic, regionToPicture, p, f, rows);
            break;
        default:
            PaintRows<4>(dst, mask, pic, regionToPicture, p, f, rows);
            break;
        }
    };
    const cv::Range all(0, dst.rows);
    if (dst.total() < size_t(kParallelPixels))
        band(all);
    else
        cv::parallel_for_(all, band, double(dst.rows) / kBandRows);
}

// An upright picture already at the size of the region, blended pixel for pixel.
void BlendUpright(cv::Mat dst, const cv::Mat& pic, const Paint& p) {
    const Factors f(p);
    if (f.amount == 0)
        return;
    const bool wide = Warp::HasWide();
    auto rows = [&]<int Kind>() {
        WithBlend<Kind>(p, f, [&](auto blend) {
            // Pixels as four bytes each, the way the wide blend takes them.
            static thread_local std::vector<uint32_t> row;
            if (row.size() < size_t(dst.cols))
                row.resize(dst.cols);
            static const uchar kCovered[8] = {255, 255, 255, 255, 255, 255, 255, 255};
            for (int y = 0; y < dst.rows; ++y) {
                uchar* d = dst.ptr<uchar>(y);
                const uchar* s = Kind == 0 ? nullptr : pic.ptr<uchar>(y);
                int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
                if (wide && dst.cols >= 8) {
                    if constexpr (Kind == 1 || Kind == 3)
                        for (int i = 0; i < dst.cols; ++i)
                            std::memcpy(&row[i], s + i * Kind, Kind);
                    else if constexpr (Kind == 4)
                        std::memcpy(row.data(), s, size_t(dst.cols) * 4);
                    for (; x + 8 <= dst.cols; x += 8)
                        decltype(blend)::Wide(d + 3 * x, row.data() + x, kCovered, f);
                }
#endif
                for (; x < dst.cols; ++x)
                    decltype(blend)::Pixel(d + 3 * x, Kind == 0 ? nullptr : s + x * Kind, 255, f);
            }
        });
    };
    if (pic.empty() && f.amount == 256)
        dst.setTo(cv::Scalar(f.cb, f.cg, f.cr)); // what the blend gives where it covers wholly
    else if (pic.empty())
        rows.template operator()<0>();
    else if (pic.channels() == 1)
        rows.template operator()<1>();
    else if (pic.channels() == 3)
        rows.template operator()<3>();
    else
        rows.template operator()<4>();
}

cv::Vec4d WindowOf(const Paint& p) {
    if (p.window == cv::Vec4d(0, 0, 0, 0))
        return {0, 0, double(p.picture.cols), double(p.picture.rows)};
    return p.window;
}

bool Usable(const cv::Mat& canvas, const Paint& p) {
    if (canvas.empty() || canvas.type() != CV_8UC3)
        return false;
    return p.picture.empty() ||
           (p.picture.depth() == CV_8U &&
            (p.picture.channels() == 1 || p.picture.channels() == 3 || p.picture.channels() == 4));
}

// The whole pixels of the picture that a rectangle shows, and whether they are flipped; empty when none.
struct Part {
    cv::Rect pixels;
    bool flipX = false, flipY = false;
    bool operator==(const Part&) const = default;
};

Part PartOf(const Paint& p) {
    const cv::Vec4d w = WindowOf(p);
    Part part;
    part.flipX = w[0] > w[2], part.flipY = w[1] > w[3];
    const int px0 = std::clamp(int(std::lround(std::min(w[0], w[2]))), 0, p.picture.cols);
    const int px1 = std::clamp(int(std::lround(std::max(w[0], w[2]))), 0, p.picture.cols);
    const int py0 = std::clamp(int(std::lround(std::min(w[1], w[3]))), 0, p.picture.rows);
    const int py1 = std::clamp(int(std::lround(std::max(w[1], w[3]))), 0, p.picture.rows);
    if (px1 > px0 && py1 > py0)
        part.pixels = cv::Rect(px0, py0, px1 - px0, py1 - py0);
    return part;
}

// The picture's part at the rectangle's size, flipped as the window says.
cv::Mat Sized(const Paint& p, const Part& part, cv::Size size) {
    cv::Mat from = p.picture(part.pixels), sized;
    if (from.size() == size)
        sized = from;
    else {
        const bool shrinking = from.cols > 2 * size.width && from.rows > 2 * size.height;
        cv::resize(from, sized, size, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
    }
    if (part.flipX || part.flipY) {
        cv::Mat flipped;
        cv::flip(sized, flipped, part.flipX && part.flipY ? -1 : (part.flipX ? 1 : 0));
        sized = flipped;
    }
    return sized;
}

// The rectangle in whole pixels, as PaintRect rounds it.
cv::Rect Rounded(const cv::Rect2d& rect) {
    const int x0 = int(std::lround(rect.x)), y0 = int(std::lround(rect.y));
    const int x1 = int(std::lround(rect.x + rect.width)), y1 = int(std::lround(rect.y + rect.height));
    return {x0, y0, x1 - x0, y1 - y0};
}

// A row's run of a prepared picture: its columns and how it is painted.
enum class RunKind : uchar { Clear, Opaque, Blend };
struct Run {
    int begin, end;
    RunKind kind;
};

} // namespace

struct KeptPictures::Entry {
    cv::Mat source; // holds the buffer, so that no other picture gets its address while kept
    unsigned long revision = 0;
    Part part;
    cv::Size size;
    bool useAlpha = true;
    int tb = 0, tg = 0, tr = 0, amount = 0;
    cv::Mat sized;
    // What the paint leaves to blend, as BGRA at the rectangle's size: each pixel's colour and the share
    // of it that covers the canvas, so that one plain blend paints it (empty when sized is copied as is).
    cv::Mat prepared;
    std::vector<Run> runs;
    std::vector<int> rowRuns; // where each row's runs start in runs, and one past the last row's
    long used = 0;

    bool SameSized(const Paint& p, const Part& pt, cv::Size s) const {
        return source.data == p.picture.data && source.size() == p.picture.size() &&
               source.step[0] == p.picture.step[0] && source.type() == p.picture.type() &&
               revision == p.revision && part == pt && size == s;
    }
    bool SamePaint(const Paint& p, const Factors& f) const {
        return useAlpha == p.useAlpha && tb == f.tb && tg == f.tg && tr == f.tr && amount == f.amount;
    }
};

KeptPictures::KeptPictures() = default;
KeptPictures::~KeptPictures() = default;

void KeptPictures::EndFrame() {
    std::erase_if(entries_, [this](const std::unique_ptr<Entry>& e) { return e->used < frame_; });
    ++frame_;
}

namespace {

// Applies the paint to the sized picture, pixel by pixel as BlendPixel would, and finds the runs.
void Prepare(KeptPictures::Entry& e, const Paint& p, const Factors& f) {
    e.runs.clear();
    e.rowRuns.assign(1, 0);
    const int kind = e.sized.channels();
    const bool alpha = kind == 4 && p.useAlpha;
    if (kind == 3 && f.plain) {
        e.prepared.release(); // copied straight
        return;
    }
    e.prepared.create(e.sized.size(), CV_8UC4);
    const int constant = 255 * f.amount >> 8; // the share where the picture has no alpha of its own
    for (int y = 0; y < e.sized.rows; ++y) {
        const uchar* s = e.sized.ptr<uchar>(y);
        uchar* d = e.prepared.ptr<uchar>(y);
        for (int x = 0; x < e.sized.cols; ++x, s += kind, d += 4) {
            if (kind == 1) {
                d[0] = uchar(f.cb), d[1] = uchar(f.cg), d[2] = uchar(f.cr);
                d[3] = uchar(s[0] * f.amount >> 8);
                continue;
            }
            if (f.plain)
                d[0] = s[0], d[1] = s[1], d[2] = s[2];
            else
                d[0] = uchar(s[0] * f.tb >> 8), d[1] = uchar(s[1] * f.tg >> 8),
                d[2] = uchar(s[2] * f.tr >> 8);
            d[3] = uchar(!alpha ? constant : f.plain ? s[3] : s[3] * f.amount >> 8);
        }
        // Runs of one kind; short clear or opaque stretches go with the blending around them, which gives
        // them the same bytes.
        constexpr int kShortest = 16;
        const uchar* a = e.prepared.ptr<uchar>(y) + 3;
        const size_t rowStart = e.runs.size();
        for (int x = 0; x < e.sized.cols;) {
            const RunKind k = a[4 * x] == 0     ? RunKind::Clear
                              : a[4 * x] == 255 ? RunKind::Opaque
                                                : RunKind::Blend;
            int end = x + 1;
            while (end < e.sized.cols && (a[4 * end] == 0     ? RunKind::Clear
                                          : a[4 * end] == 255 ? RunKind::Opaque
                                                              : RunKind::Blend) == k)
                ++end;
            const RunKind kept = k != RunKind::Blend && end - x < kShortest ? RunKind::Blend : k;
            if (e.runs.size() > rowStart && e.runs.back().kind == kept)
                e.runs.back().end = end;
            else
                e.runs.push_back({x, end, kept});
            x = end;
        }
        e.rowRuns.push_back(int(e.runs.size()));
    }
}

// Paints the prepared picture's part from (ox, oy) onto dst.
void PaintPrepared(cv::Mat dst, const KeptPictures::Entry& e, int ox, int oy) {
    if (e.prepared.empty()) {
        e.sized(cv::Rect(ox, oy, dst.cols, dst.rows)).copyTo(dst);
        return;
    }
    const bool wide = Warp::HasWide();
    const Factors f{Paint{}};
    static const uchar kCovered[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    for (int y = 0; y < dst.rows; ++y) {
        uchar* d = dst.ptr<uchar>(y);
        const uint32_t* s = e.prepared.ptr<uint32_t>(y + oy) + ox; // from the column painted first
        for (int i = e.rowRuns[y + oy]; i < e.rowRuns[y + oy + 1]; ++i) {
            const int a = std::max(e.runs[i].begin - ox, 0), b = std::min(e.runs[i].end - ox, dst.cols);
            if (a >= b || e.runs[i].kind == RunKind::Clear)
                continue;
            if (e.runs[i].kind == RunKind::Opaque) {
                CopyBgr(wide, s + a, b - a, d + 3 * a);
                continue;
            }
            int x = a;
#if defined(__x86_64__) && defined(__GNUC__)
            if (wide)
                for (; x + 8 <= b; x += 8)
                    BlendWide<4, true, true>(d + 3 * x, s + x, kCovered, f);
#endif
            for (; x < b; ++x)
                BlendPixel<4, true, true>(d + 3 * x, reinterpret_cast<const uchar*>(s + x), 255, f);
        }
    }
}

} // namespace

void PaintQuad(cv::Mat& canvas, const std::array<cv::Point2d, 4>& quad, const Paint& paint) {
    if (!Usable(canvas, paint))
        return;
    double minX = quad[0].x, maxX = quad[0].x, minY = quad[0].y, maxY = quad[0].y;
    for (const auto& q : quad) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y))
            return;
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
    const cv::Rect bounds(0, 0, canvas.cols, canvas.rows);
    const int x0 = int(std::floor(std::max(minX, -1.0))), y0 = int(std::floor(std::max(minY, -1.0)));
    const int x1 = int(std::ceil(std::min(maxX, double(canvas.cols) + 1)));
    const int y1 = int(std::ceil(std::min(maxY, double(canvas.rows) + 1)));
    const cv::Rect roi = cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)) & bounds;
    if (roi.empty())
        return;

    // Coverage: the quad's outline, anti-aliased, in the region's pixel-index space (centres at +0.5).
    // Buffers kept from call to call: a frame paints many quads, and fresh large buffers cost page faults.
    static thread_local cv::Mat maskBuffer;
    auto region = [&roi](cv::Mat& buffer, int type) {
        if (buffer.type() != type || buffer.rows < roi.height || buffer.cols < roi.width)
            buffer.create(std::max(buffer.type() == type ? buffer.rows : 0, roi.height),
                          std::max(buffer.type() == type ? buffer.cols : 0, roi.width), type);
        return buffer(cv::Rect(0, 0, roi.width, roi.height));
    };
    cv::Mat mask = region(maskBuffer, CV_8U);
    mask.setTo(0);
    constexpr int kShift = 4;
    cv::Point pts[4];
    for (int i = 0; i < 4; ++i)
        pts[i] = cv::Point(int(std::lround((quad[i].x - roi.x - 0.5) * (1 << kShift))),
                           int(std::lround((quad[i].y - roi.y - 0.5) * (1 << kShift))));
    cv::fillConvexPoly(mask, pts, 4, cv::Scalar(255), cv::LINE_AA, kShift);

    cv::Matx33d regionToPicture = cv::Matx33d::eye();
    if (!paint.picture.empty()) {
        const cv::Vec4d w = WindowOf(paint);
        const cv::Point2f from[4] = {{float(w[0]), float(w[1])},
                                     {float(w[2]), float(w[1])},
                                     {float(w[2]), float(w[3])},
                                     {float(w[0]), float(w[3])}};
        cv::Point2f to[4];
        for (int i = 0; i < 4; ++i)
            to[i] = cv::Point2f(float(quad[i].x - roi.x), float(quad[i].y - roi.y));
        const cv::Matx33d h = cv::getPerspectiveTransform(from, to);
        // Continuous coordinates to pixel indices on both sides; then from the region back to the picture.
        const cv::Matx33d toIndex(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1), fromIndex(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
        cv::Mat inverse;
        if (cv::invert(cv::Mat(toIndex * h * fromIndex), inverse, cv::DECOMP_LU) == 0)
            return; // the quad has no area
        regionToPicture = inverse;
    }
    PaintMasked(canvas(roi), mask, paint.picture, regionToPicture, paint);
}

void UseWideInstructions(bool use) {
    WideAllowed().store(use, std::memory_order_relaxed);
}

bool WideInstructions() {
    return Warp::HasWide();
}

void PaintRect(cv::Mat& canvas, const cv::Rect2d& rect, const Paint& paint, KeptPictures* kept) {
    if (!Usable(canvas, paint))
        return;
    const cv::Rect full = Rounded(rect);
    if (full.width <= 0 || full.height <= 0)
        return;
    const cv::Rect roi = full & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (roi.empty())
        return;
    if (paint.picture.empty())
        return BlendUpright(canvas(roi), cv::Mat(), paint);
    const Part part = PartOf(paint);
    if (part.pixels.empty())
        return;
    const int ox = roi.x - full.x, oy = roi.y - full.y;
    if (!kept) {
        const cv::Mat sized = Sized(paint, part, full.size());
        BlendUpright(canvas(roi), sized(cv::Rect(ox, oy, roi.width, roi.height)), paint);
        return;
    }
    const Factors f(paint);
    if (f.amount == 0)
        return;
    KeptPictures::Entry* found = nullptr;
    KeptPictures::Entry* sameSized = nullptr; // one to take the sized picture from, or to prepare again
    for (auto& e : kept->entries_) {
        if (!e->SameSized(paint, part, full.size()))
            continue;
        if (e->SamePaint(paint, f)) {
            found = e.get();
            break;
        }
        if (!sameSized || e->used < kept->frame_)
            sameSized = e.get();
    }
    if (!found) {
        if (sameSized && sameSized->used < kept->frame_)
            found = sameSized; // painted differently now: prepared again, resized picture kept
        else {
            kept->entries_.push_back(std::make_unique<KeptPictures::Entry>());
            found = kept->entries_.back().get();
            found->source = paint.picture;
            found->revision = paint.revision;
            found->part = part;
            found->size = full.size();
            found->sized = sameSized ? sameSized->sized : Sized(paint, part, full.size());
        }
        found->useAlpha = paint.useAlpha;
        found->tb = f.tb, found->tg = f.tg, found->tr = f.tr, found->amount = f.amount;
        Prepare(*found, paint, f);
        ++kept->made_;
    }
    found->used = kept->frame_;
    PaintPrepared(canvas(roi), *found, ox, oy);
}

bool PaintsOver(const cv::Mat& canvas, const cv::Rect2d& rect, const Paint& paint) {
    if (!Usable(canvas, paint) || (Rounded(rect) & cv::Rect(0, 0, canvas.cols, canvas.rows)) !=
                                      cv::Rect(0, 0, canvas.cols, canvas.rows))
        return false;
    if (Factors(paint).amount != 256)
        return false;
    if (paint.picture.empty())
        return true;
    const int kind = paint.picture.channels();
    return (kind == 3 || (kind == 4 && !paint.useAlpha)) && !PartOf(paint).pixels.empty();
}

} // namespace Tovrel::Senvale::Platform::Raster
