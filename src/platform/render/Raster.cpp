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

#include "platform/base/Cores.h"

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

// Bilinear sampling of a picture through the inverse of a quad's homography, for the pixels of a region,
// outside the picture its edge pixels repeat (as OpenCV's warpPerspective with INTER_LINEAR and
// BORDER_REPLICATE), but only for the pixels a quad covers, straight into the canvas, with no warped copy
// in between.
//
// It is allowed to differ from warpPerspective by a step of rounding, which buys most of its speed:
// - positions: each row starts from its first pixel's numerators and denominator in double precision; a
//   pixel i columns on adds i times a column's change to them and divides, in single precision, then
//   rounds to 1/32 pixel. warpPerspective does all of it in double, so a position that lies within about
//   a hundredth of a step of a rounding boundary may round the other way: one 1/32 step off at most.
// - the blend: each row's two neighbours are blended across exactly (byte weights 32 - ax and ax), the
//   two rows down in 16 bits with two roundings where warpPerspective rounds once, so a value may be one
//   off.
// The wide (AVX2) and the portable code do the same operations in the same order (single-precision
// multiplies and adds, never fused, and IEEE division), so they paint the same bytes. (Built for
// processors with fused multiply-adds, the compiler would fuse some and not others; the accuracy check in
// the tests would show it.)
constexpr int kBits = 5, kSteps = 1 << kBits;

struct Warp {
    const uchar* data;
    size_t step;
    int lastX, lastY;
    double m[9];      // region pixel -> picture pixel, row by row
    float dx, dy, dw; // what one column to the right adds to the two numerators and the denominator
    ptrdiff_t size;   // bytes from data to just past the picture's last pixel
    bool wide;        // AVX2 passes
    // A picture row that region rows further on read and this one does not, as bytes from a pixel's upper
    // neighbour, so that the wide passes can ask for its lines early (the picture is mostly out of the
    // nearest caches, and a slanted row's reads are beyond the processor's own foresight).
    ptrdiff_t ahead = 0;

    Warp(const cv::Mat& picture, const cv::Matx33d& h)
        : data(picture.data), step(picture.step[0]), lastX(picture.cols - 1),
          lastY(picture.rows - 1), m{h(0, 0), h(0, 1), h(0, 2), h(1, 0), h(1, 1),
                                     h(1, 2), h(2, 0), h(2, 1), h(2, 2)},
          dx(float(h(0, 0))), dy(float(h(1, 0))), dw(float(h(2, 0))),
          size(ptrdiff_t(lastY) * ptrdiff_t(step) + ptrdiff_t(picture.cols) * picture.channels()),
          wide(HasWide() && double(picture.rows) * double(step) < double(INT_MAX)) {}

    // Works out ahead from how far the region's middle steps through the picture from one row to the next;
    // none where it leaps (a strong shrink). Not the next row's first new picture row but one six rows
    // beyond it: asked for a row early, the lines are not yet there when they are read (measured on the
    // compositor's bench, 1.6 ms a frame against 2.0 with the plane of a video).
    void Foresee(cv::Size region) {
        const double cx = region.width / 2.0, cy = region.height / 2.0;
        const double w0 = m[6] * cx + m[7] * cy + m[8], w1 = w0 + m[7];
        if (w0 <= 0 || w1 <= 0)
            return;
        const double pace = (m[3] * cx + m[4] * (cy + 1) + m[5]) / w1 - (m[3] * cx + m[4] * cy + m[5]) / w0;
        if (!std::isfinite(pace) || std::abs(pace) > 2)
            return;
        constexpr int kFurther = 6;
        const int rows = std::max(1, int(std::ceil(std::abs(pace)))) + kFurther;
        ahead = ptrdiff_t(step) * (pace >= 0 ? 1 + rows : -rows);
    }

    static bool HasWide() { return ProcessorHasAvx2() && WideAllowed().load(std::memory_order_relaxed); }
};

// A region row's numerators and denominator at its first sampled column.
struct RowStart {
    float x, y, w;
    RowStart(const Warp& w, int row, int column) {
        const double* m = w.m;
        x = float(m[0] * column + (m[1] * row + m[2]));
        y = float(m[3] * column + (m[4] * row + m[5]));
        this->w = float(m[6] * column + (m[7] * row + m[8]));
    }
};

// Positions far outside the picture are held here: still far outside, and their 1/32 steps fit in an int.
constexpr float kFar = 1 << 30;

// A position in 1/32 pixel from its numerator and the reciprocal, as the wide code rounds it: clamped as
// max then min instructions do (a NaN gives the lower bound), then rounded to nearest, halves to even.
inline int32_t Steps(float v) {
    v = v > -kFar ? v : -kFar;
    v = v < kFar ? v : kFar;
#if defined(__SSE2__)
    return _mm_cvtss_si32(_mm_set_ss(v)); // the processor's rounding, as its vector conversion
#else
    return int32_t(std::lrint(v));
#endif
}

// Where the pixel i columns from the row's start reads, in 1/32 pixel.
inline void PositionAt(const Warp& w, const RowStart& s, int i, int32_t& X, int32_t& Y) {
    const float at = float(i);
    const float d = s.w + w.dw * at;
    const float r = d != 0 ? float(kSteps) / d : 0.0f;
    X = Steps((s.x + w.dx * at) * r);
    Y = Steps((s.y + w.dy * at) * r);
}

// One channel blended from its four neighbours at steps (ax, ay): across exactly, then down in 16 bits as
// the wide code does it (a rounded high product, then the sum rounded to bytes).
inline int Bilinear(int p00, int p01, int p10, int p11, int ax, int ay) {
    const int top = (kSteps - ax) * p00 + ax * p01, bottom = (kSteps - ax) * p10 + ax * p11;
    const int t = top + (((bottom - top) * (ay << 10) + (1 << 14)) >> 15);
    return (t * 1024 + (1 << 14)) >> 15;
}

// The sample at (X, Y) in 1/32 pixel: Cn channels into out (which has room for 4).
template <int Cn> inline void SampleAt(const Warp& w, int X, int Y, uchar* out) {
    const int sx = X >> kBits, sy = Y >> kBits, ax = X & (kSteps - 1), ay = Y & (kSteps - 1);
    const uchar* p00 = w.data + size_t(std::clamp(sy, 0, w.lastY)) * w.step + std::clamp(sx, 0, w.lastX) * Cn;
    const uchar* p10 = sy >= 0 && sy < w.lastY ? p00 + w.step : p00;
    const int dx = sx >= 0 && sx < w.lastX ? Cn : 0;
    const uchar *p01 = p00 + dx, *p11 = p10 + dx;
    for (int c = 0; c < Cn; ++c)
        out[c] = uchar(Bilinear(p00[c], p01[c], p10[c], p11[c], ax, ay));
}

#if defined(__x86_64__) && defined(__GNUC__)
// The eight-byte words at offsets a, b (first lane) and c, d (second lane) from source. Plain loads: they
// keep pace with the processor's gathers where it has fast ones, and outrun them where not.
[[gnu::target("avx2")]] inline __m256i FourWords(const uchar* source, uint32_t a, uint32_t b, uint32_t c,
                                                 uint32_t d) {
    long long q[4];
    std::memcpy(&q[0], source + a, 8);
    std::memcpy(&q[1], source + b, 8);
    std::memcpy(&q[2], source + c, 8);
    std::memcpy(&q[3], source + d, 8);
    return _mm256_set_epi64x(q[3], q[2], q[1], q[0]);
}

// Samples of n pixels of a row from its start, as four bytes each (for BGR the fourth is of no use), eight
// at a time: positions as PositionAt works them out, then each pixel's two neighbours in a row read as one
// eight-byte word (a group of eight takes sixteen words), blended as Bilinear does. Left and right of the
// picture its edge pixels repeat here too; a group that reaches above or below it, or past its last byte,
// is left to SampleAt. A row's last group ends at its end, over pixels of the one before (the same
// samples again). With direct, the samples of pixels [opaque, clear) of a BGR picture go straight into that
// canvas row instead (the untinted picture wholly covering them), the rest into out.
template <int Cn> // 3 or 4
[[gnu::target("avx2")]] void SampleRowWide(const Warp& w, const RowStart& s, int n, uint32_t* out,
                                           uchar* direct = nullptr, int opaque = 0, int clear = 0) {
    const __m256 dx = _mm256_set1_ps(w.dx), dy = _mm256_set1_ps(w.dy), dw = _mm256_set1_ps(w.dw);
    const __m256 sx0 = _mm256_set1_ps(s.x), sy0 = _mm256_set1_ps(s.y), sw0 = _mm256_set1_ps(s.w);
    const __m256 steps = _mm256_set1_ps(float(kSteps)), lo = _mm256_set1_ps(-kFar), hi = _mm256_set1_ps(kFar);
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7), eight = _mm256_set1_ps(8);
    const __m256i zero = _mm256_setzero_si256(), rightmost = _mm256_set1_epi32(w.lastX * kSteps),
                  lastLeft = _mm256_set1_epi32(w.lastX - 1), lastTop = _mm256_set1_epi32(w.lastY - 1),
                  fraction = _mm256_set1_epi32(kSteps - 1), whole = _mm256_set1_epi32(kSteps),
                  step = _mm256_set1_epi32(int(w.step)),
                  lastWord = _mm256_set1_epi32(int(w.size - 8 - ptrdiff_t(w.step))),
                  toBytes = _mm256_set1_epi16(1 << 10);
    // A word's two pixels channel by channel: left[0], right[0], left[1], right[1], ...
    const __m256i pairs = Cn == 4 ? _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                                     4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
                                  : _mm256_setr_epi8(0, 3, 1, 4, 2, 5, 6, 7, 8, 11, 9, 12, 10, 13, 14, 15, 0,
                                                     3, 1, 4, 2, 5, 6, 7, 8, 11, 9, 12, 10, 13, 14, 15);
    // Each pixel's weights (across: two bytes, down: 16 bits) spread over its word's four channels, for
    // the pixels 0, 1 | 4, 5 (first) and 2, 3 | 6, 7 (second).
    const __m256i acrossFirst = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1,
                                                 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5),
                  acrossSecond = _mm256_add_epi8(acrossFirst, _mm256_set1_epi8(8)),
                  downFirst = _mm256_add_epi8(acrossFirst, _mm256_set1_epi8(2)),
                  downSecond = _mm256_add_epi8(acrossFirst, _mm256_set1_epi8(10));
    const uchar *top = w.data, *bottom = w.data + w.step;
    const ptrdiff_t ahead = w.ahead;
    // First where each group of eight reads (its upper neighbours' offsets and its weights, and whether
    // it lies inside), then the reading: the offsets come back from memory long after they were stored,
    // never waiting on the store.
    static thread_local std::vector<uint32_t> plan;
    static thread_local std::vector<uchar> outside;
    // A row shorter than a group, or a picture one pixel wide or high, is left to SampleAt.
    const int groups = n < 8 || w.lastX < 1 || w.lastY < 1 ? 0 : (n + 7) / 8;
    if (plan.size() < size_t(16 * groups))
        plan.resize(16 * groups), outside.resize(groups);
    uint32_t* offsets = plan.data();
    uint32_t* weightsOf = offsets + 8 * groups;
    __m256 at = lanes;
    for (int g = 0; g < groups; ++g, at = _mm256_add_ps(at, eight)) {
        if (g == groups - 1)
            at = _mm256_add_ps(_mm256_set1_ps(float(n - 8)), lanes);
        const __m256 r = _mm256_div_ps(steps, _mm256_add_ps(sw0, _mm256_mul_ps(dw, at)));
        const __m256 fx = _mm256_mul_ps(_mm256_add_ps(sx0, _mm256_mul_ps(dx, at)), r);
        const __m256 fy = _mm256_mul_ps(_mm256_add_ps(sy0, _mm256_mul_ps(dy, at)), r);
        // As PositionAt, columns held as Steps holds them. Rows are not held: a row beyond the int range,
        // or an infinite or NaN one from a zero denominator, converts to INT_MIN, which lies outside, and an
        // outside group's positions are worked out again by PositionAt.
        const __m256i X = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(fx, lo), hi));
        const __m256i Y = _mm256_cvtps_epi32(fy);
        // Left of the picture: its first column with weight 32 on the left; right of it: the last but one
        // with weight 32 on the right, so that the word stays inside; the same sums as SampleAt's.
        const __m256i held = _mm256_min_epi32(_mm256_max_epi32(X, zero), rightmost);
        const __m256i sx = _mm256_min_epi32(_mm256_srai_epi32(held, kBits), lastLeft);
        const __m256i ax = _mm256_sub_epi32(held, _mm256_slli_epi32(sx, kBits));
        const __m256i sy = _mm256_srai_epi32(Y, kBits), ay = _mm256_and_si256(Y, fraction);
        const __m256i o = _mm256_add_epi32(_mm256_mullo_epi32(sy, step),
                                           Cn == 4 ? _mm256_slli_epi32(sx, 2)
                                                   : _mm256_add_epi32(sx, _mm256_add_epi32(sx, sx)));
        // Rows 0 .. lastY - 1 as upper neighbours, and (for BGR, at the last column but one of the last
        // rows) the lower word inside.
        __m256i inside = _mm256_cmpeq_epi32(_mm256_min_epu32(sy, lastTop), sy);
        if constexpr (Cn == 3)
            inside = _mm256_andnot_si256(_mm256_cmpgt_epi32(o, lastWord), inside);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + 8 * g), o);
        outside[g] = uchar(!_mm256_testc_si256(inside, _mm256_set1_epi32(-1)));
        // Per pixel: (32 - ax) | ax << 8 in the low half, ay << 10 in the high half.
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(weightsOf + 8 * g),
            _mm256_or_si256(_mm256_or_si256(_mm256_sub_epi32(whole, ax), _mm256_slli_epi32(ax, 8)),
                            _mm256_slli_epi32(ay, 26)));
    }
    // A group's eight samples as BGR, twelve bytes from each half, in order.
    const __m256i threes = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                            4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    // Pixels [i, i + 8) of a group that went into out: those of them in the opaque run copied to the canvas.
    const auto copyOpaque = [&](int i) {
        for (int k = std::max(i, opaque); k < std::min(i + 8, clear); ++k)
            std::memcpy(direct + 3 * k, out + k, 3);
    };
    for (int g = 0; g < groups; ++g) {
        const int i = std::min(8 * g, n - 8);
        const uint32_t* o = offsets + 8 * g;
        const uint32_t o0 = o[0], o1 = o[1], o2 = o[2], o3 = o[3], o4 = o[4], o5 = o[5], o6 = o[6], o7 = o[7];
        if (outside[g]) {
            for (int k = i; k < i + 8; ++k) {
                int32_t px, py;
                PositionAt(w, s, k, px, py);
                SampleAt<Cn>(w, px, py, reinterpret_cast<uchar*>(out + k));
            }
            if (Cn == 3 && direct)
                copyOpaque(i);
            continue;
        }
        // The line that the next region row will read anew, asked for now.
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(top) + o0 + ahead),
                     _MM_HINT_T0);
        const __m256i t0 = _mm256_shuffle_epi8(FourWords(top, o0, o1, o4, o5), pairs);
        const __m256i t1 = _mm256_shuffle_epi8(FourWords(top, o2, o3, o6, o7), pairs);
        const __m256i b0 = _mm256_shuffle_epi8(FourWords(bottom, o0, o1, o4, o5), pairs);
        const __m256i b1 = _mm256_shuffle_epi8(FourWords(bottom, o2, o3, o6, o7), pairs);
        const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weightsOf + 8 * g));
        const __m256i across0 = _mm256_shuffle_epi8(weights, acrossFirst),
                      across1 = _mm256_shuffle_epi8(weights, acrossSecond);
        const __m256i down0 = _mm256_shuffle_epi8(weights, downFirst),
                      down1 = _mm256_shuffle_epi8(weights, downSecond);
        const __m256i top0 = _mm256_maddubs_epi16(t0, across0), bottom0 = _mm256_maddubs_epi16(b0, across0);
        const __m256i top1 = _mm256_maddubs_epi16(t1, across1), bottom1 = _mm256_maddubs_epi16(b1, across1);
        const __m256i v0 = _mm256_mulhrs_epi16(
            _mm256_add_epi16(top0, _mm256_mulhrs_epi16(_mm256_sub_epi16(bottom0, top0), down0)), toBytes);
        const __m256i v1 = _mm256_mulhrs_epi16(
            _mm256_add_epi16(top1, _mm256_mulhrs_epi16(_mm256_sub_epi16(bottom1, top1), down1)), toBytes);
        // Pixels 0, 1 with 2, 3 and 4, 5 with 6, 7: in order.
        const __m256i bytes = _mm256_packus_epi16(v0, v1);
        if (Cn == 3 && direct && i >= opaque && i + 8 <= clear) {
            const __m256i bgr = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, threes), together);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(direct + 3 * i), _mm256_castsi256_si128(bgr));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(direct + 3 * i + 16),
                             _mm256_extracti128_si256(bgr, 1));
            continue;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
        if (Cn == 3 && direct)
            copyOpaque(i);
    }
    for (int i = groups ? n : 0; i < n; ++i) {
        int32_t X, Y;
        PositionAt(w, s, i, X, Y);
        SampleAt<Cn>(w, X, Y, reinterpret_cast<uchar*>(out + i));
    }
    if (direct && !groups)
        for (int k = opaque; k < clear; ++k)
            std::memcpy(direct + 3 * k, out + k, 3);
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
    const RowStart s(w, y, a);
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (Cn >= 3)
        if (w.wide)
            return SampleRowWide<Cn>(w, s, b - a, out);
#endif
    for (int i = 0; i < b - a; ++i) {
        int32_t X, Y;
        PositionAt(w, s, i, X, Y);
        SampleAt<Cn>(w, X, Y, reinterpret_cast<uchar*>(out + i));
    }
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
#if defined(__x86_64__) && defined(__GNUC__)
            if constexpr (decltype(blend)::kCopies) {
                if (warp.wide) {
                    // The row's opaque run sampled straight into the canvas; only its soft ends blended.
                    int opaque = a;
                    while (opaque < b && m[opaque] != 255)
                        ++opaque;
                    const int clear = RunEnd(m, opaque, b, 255);
                    SampleRowWide<3>(warp, RowStart(warp, y, a), b - a, samples.data(), d + 3 * a, opaque - a,
                                     clear - a);
                    for (int x = a; x < b; ++x) {
                        if (x == opaque)
                            x = clear;
                        if (x < b && m[x])
                            decltype(blend)::Pixel(d + 3 * x, sample + 4 * (x - a), m[x], factors);
                    }
                    continue;
                }
            }
#endif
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
