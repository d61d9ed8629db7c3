#include "platform/render/Raster.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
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

template <int Kind, bool Alpha, bool Plain> struct Blender {
    static void Pixel(uchar* d, const uchar* s, int cover, const Factors& f) {
        BlendPixel<Kind, Alpha, Plain>(d, s, cover, f);
    }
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

// Bilinear sampling of a picture through the inverse of a quad's homography, for the pixels of a region.
// Positions are rounded to 1/32 pixel and weighted in fixed point, outside the picture its edge pixels
// repeat: the same sampling as OpenCV's warpPerspective (INTER_LINEAR, BORDER_REPLICATE), but only for
// the pixels a quad covers, straight into the canvas, with no warped copy in between.
//
// A row is sampled in two passes: first where each pixel reads (asking the memory for those places at
// once), then the reads themselves. A large picture seen at a slant is read across its rows, so nearly
// every pixel needs memory the caches do not hold; asked for together, those reads overlap.
template <int Cn> class Sampler {
public:
    static constexpr int kBits = 5, kSteps = 1 << kBits;

    // Where one pixel reads, in 1/32 of the picture's pixels.
    struct Tap {
        int32_t x, y;
    };

    Sampler(const cv::Mat& picture, const cv::Matx33d& m)
        : data_(picture.data), step_(picture.step[0]), lastX_(picture.cols - 1),
          lastY_(picture.rows - 1), m_{m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1),
                                       m(1, 2), m(2, 0), m(2, 1), m(2, 2)} {}

    // Where columns [a, b) of region row y read, into taps[0 .. b - a).
    void Locate(int y, int a, int b, Tap* taps) const {
        const double x0 = m_[1] * y + m_[2], y0 = m_[4] * y + m_[5], w0 = m_[7] * y + m_[8];
        int x = a;
#if defined(__SSE2__)
        // Two pixels at a time, with the same operations in the same order as one at a time below.
        const __m128d mx = _mm_set1_pd(m_[0]), my = _mm_set1_pd(m_[3]), mw = _mm_set1_pd(m_[6]);
        const __m128d vx0 = _mm_set1_pd(x0), vy0 = _mm_set1_pd(y0), vw0 = _mm_set1_pd(w0);
        const __m128d steps = _mm_set1_pd(kSteps), zero = _mm_setzero_pd(), two = _mm_set1_pd(2);
        const __m128d lo = _mm_set1_pd(INT_MIN), hi = _mm_set1_pd(INT_MAX);
        __m128d xs = _mm_set_pd(a + 1, a);
        for (; x + 1 < b; x += 2, xs = _mm_add_pd(xs, two)) {
            __m128d w = _mm_add_pd(vw0, _mm_mul_pd(mw, xs));
            w = _mm_and_pd(_mm_div_pd(steps, w), _mm_cmpneq_pd(w, zero));
            const __m128d fx = _mm_add_pd(vx0, _mm_mul_pd(mx, xs)), fy = _mm_add_pd(vy0, _mm_mul_pd(my, xs));
            const __m128i ix = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(_mm_mul_pd(fx, w), lo), hi));
            const __m128i iy = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(_mm_mul_pd(fy, w), lo), hi));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(taps + (x - a)), _mm_unpacklo_epi32(ix, iy));
        }
#endif
        for (; x < b; ++x) {
            double w = w0 + m_[6] * x;
            w = w ? kSteps / w : 0;
            taps[x - a] = {Round((x0 + m_[0] * x) * w), Round((y0 + m_[3] * x) * w)};
        }
    }

    // Asks the memory for what a tap reads, ahead of reading it.
    [[gnu::always_inline]] inline void Prefetch(const Tap& t) const {
        const uchar* p = data_ + ptrdiff_t(t.y >> kBits) * ptrdiff_t(step_) + (t.x >> kBits) * Cn;
        __builtin_prefetch(p);
        __builtin_prefetch(p + step_);
    }

    // The sample of a tap: Cn channels into out (which has room for 4).
    [[gnu::always_inline]] inline void At(const Tap& t, uchar* out) const {
        const int sx = t.x >> kBits, sy = t.y >> kBits, ax = t.x & (kSteps - 1), ay = t.y & (kSteps - 1);
        const uchar* p00 = data_ + size_t(std::clamp(sy, 0, lastY_)) * step_ + std::clamp(sx, 0, lastX_) * Cn;
        const uchar* p10 = sy >= 0 && sy < lastY_ ? p00 + step_ : p00;
        const int dx = sx >= 0 && sx < lastX_ ? Cn : 0;
        // Weights in 1/1024: whole products of the 1/32 steps, so they sum to exactly 1.
        const int w00 = (kSteps - ax) * (kSteps - ay), w01 = ax * (kSteps - ay), w10 = (kSteps - ax) * ay,
                  w11 = ax * ay;
#if defined(__SSE2__)
        if constexpr (Cn >= 3) {
            // Each row's two neighbours interleaved channel by channel, then one multiply-add per pair.
            const __m128i zero = _mm_setzero_si128();
            const __m128i top = _mm_unpacklo_epi8(Pair(p00, dx), zero),
                          bottom = _mm_unpacklo_epi8(Pair(p10, dx), zero);
            __m128i sum = _mm_add_epi32(_mm_madd_epi16(top, _mm_set1_epi32((w01 << 16) | w00)),
                                        _mm_madd_epi16(bottom, _mm_set1_epi32((w11 << 16) | w10)));
            sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(512)), 10);
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), sum);
            const int v = _mm_cvtsi128_si32(bytes);
            std::memcpy(out, &v, 4);
            return;
        }
#endif
        const uchar *p01 = p00 + dx, *p11 = p10 + dx;
        for (int c = 0; c < Cn; ++c)
            out[c] = uchar((p00[c] * w00 + p01[c] * w01 + p10[c] * w10 + p11[c] * w11 + 512) >> 10);
    }

private:
    // Nearest whole number, halves to even (as cvRound), within the int range.
    static int Round(double v) {
        return cvRound(std::clamp(v, double(INT_MIN), double(INT_MAX)));
    }

#if defined(__SSE2__)
    // The pixel at p and its right neighbour (at p + dx), channel by channel: p[0], q[0], p[1], q[1], ...
    // Never reads outside the two pixels' bytes, so neither the first nor the last pixel of a picture is
    // read past.
    static __m128i Pair(const uchar* p, int dx) {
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

    const uchar* data_;
    size_t step_;
    int lastX_, lastY_;
    double m_[9];
};

// The columns of a mask row that the quad touches at all; the quad is convex, so they are one run.
inline std::pair<int, int> Touched(const uchar* m, int width) {
    int a = 0, b = width;
    while (a < b && m[a] == 0)
        ++a;
    while (b > a && m[b - 1] == 0)
        --b;
    return {a, b};
}

// How many pixels ahead of the one being read the memory is asked for.
constexpr int kAhead = 24;

template <int Kind>
void PaintRows(cv::Mat& dst, const cv::Mat& mask, const cv::Mat& pic, const cv::Matx33d& regionToPicture,
               const Paint& p, const Factors& f, const cv::Range& rows) {
    using Picture = Sampler<Kind == 0 ? 1 : Kind>;
    static thread_local std::vector<typename Picture::Tap> taps;
    if (taps.size() < size_t(dst.cols))
        taps.resize(dst.cols);
    WithBlend<Kind>(p, f, [&](auto blend) {
        const Picture sampler(Kind == 0 ? mask : pic, regionToPicture);
        const Factors factors = f;
        typename Picture::Tap* tap = taps.data();
        alignas(4) uchar px[4] = {0, 0, 0, 0};
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar* m = mask.ptr<uchar>(y);
            uchar* d = dst.ptr<uchar>(y);
            const auto [a, b] = Touched(m, dst.cols);
            if constexpr (Kind != 0)
                sampler.Locate(y, a, b, tap);
            for (int x = a; x < b; ++x) {
                const int cover = m[x];
                if (cover == 0)
                    continue;
                if constexpr (Kind != 0) {
                    sampler.Prefetch(tap[std::min(x - a + kAhead, b - a - 1)]);
                    sampler.At(tap[x - a], px);
                }
                decltype(blend)::Pixel(d + 3 * x, px, cover, factors);
            }
        }
    });
}

// Quads this large are painted in bands on OpenCV's worker threads (one band on one core).
constexpr int kParallelPixels = 64 * 1024, kBandRows = 32;

void PaintMasked(cv::Mat dst, const cv::Mat& mask, const cv::Mat& pic, const cv::Matx33d& regionToPicture,
                 const Paint& p) {
    const Factors f(p);
    if (f.amount == 0)
        return;
    const int kind = pic.empty() ? 0 : pic.channels();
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
    auto rows = [&]<int Kind>() {
        WithBlend<Kind>(p, f, [&](auto blend) {
            for (int y = 0; y < dst.rows; ++y) {
                uchar* d = dst.ptr<uchar>(y);
                const uchar* s = Kind == 0 ? nullptr : pic.ptr<uchar>(y);
                for (int x = 0; x < dst.cols; ++x)
                    decltype(blend)::Pixel(d + 3 * x, Kind == 0 ? nullptr : s + x * Kind, 255, f);
            }
        });
    };
    if (pic.empty())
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

void PaintRect(cv::Mat& canvas, const cv::Rect2d& rect, const Paint& paint) {
    if (!Usable(canvas, paint))
        return;
    const int x0 = int(std::lround(rect.x)), y0 = int(std::lround(rect.y));
    const int x1 = int(std::lround(rect.x + rect.width)), y1 = int(std::lround(rect.y + rect.height));
    const cv::Rect full(x0, y0, x1 - x0, y1 - y0);
    if (full.width <= 0 || full.height <= 0)
        return;
    const cv::Rect roi = full & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (roi.empty())
        return;
    cv::Mat sized;
    if (!paint.picture.empty()) {
        const cv::Vec4d w = WindowOf(paint);
        const bool flipX = w[0] > w[2], flipY = w[1] > w[3];
        const int px0 = std::clamp(int(std::lround(std::min(w[0], w[2]))), 0, paint.picture.cols);
        const int px1 = std::clamp(int(std::lround(std::max(w[0], w[2]))), 0, paint.picture.cols);
        const int py0 = std::clamp(int(std::lround(std::min(w[1], w[3]))), 0, paint.picture.rows);
        const int py1 = std::clamp(int(std::lround(std::max(w[1], w[3]))), 0, paint.picture.rows);
        if (px1 <= px0 || py1 <= py0)
            return;
        cv::Mat part = paint.picture(cv::Rect(px0, py0, px1 - px0, py1 - py0));
        if (part.size() == full.size())
            sized = part;
        else {
            const bool shrinking = part.cols > 2 * full.width && part.rows > 2 * full.height;
            cv::resize(part, sized, full.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        }
        if (flipX || flipY) {
            cv::Mat flipped;
            cv::flip(sized, flipped, flipX && flipY ? -1 : (flipX ? 1 : 0));
            sized = flipped;
        }
        sized = sized(cv::Rect(roi.x - full.x, roi.y - full.y, roi.width, roi.height));
    }
    BlendUpright(canvas(roi), sized, paint);
}

} // namespace Tovrel::Senvale::Platform::Raster
