#include "platform/render/Scaler.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/render/Raster.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Tovrel::Senvale::Platform::Raster {

namespace {

// OpenCV's 8-bit bilinear resize in fixed point: weights in 1/2048, each source row first blended across
// (exact in 32 bits), kept as a sixteenth of that, then two rows blended down with 16-bit high products.
// Every step below is that arithmetic, in the same order; only where it reads and writes differs.
constexpr int kWeightBits = 11, kWeightOne = 1 << kWeightBits;
constexpr int kChunk = 8; // output bytes blended across in one wide step

// A column's sixteenth-scaled blend across one source row: what both row blends take.
inline int16_t Across(const uchar* row, int32_t off0, int32_t off1, int16_t a0, int16_t a1) {
    return int16_t((row[off0] * a0 + row[off1] * a1) >> 4);
}

inline uchar Down(int16_t top, int16_t bottom, int16_t b0, int16_t b1) {
    return uchar((((b0 * top) >> 16) + ((b1 * bottom) >> 16) + 2) >> 2);
}

} // namespace

struct Scaler::Plan {
    cv::Size from, to;
    int channels = 0;
    bool ours = false; // false: the picture's scale is one OpenCV resizes another way, so it does
    // For each output byte (column x 3 + channel): the two source bytes of its row and their weights.
    std::vector<int32_t> off0, off1;
    std::vector<int16_t> a0, a1;
    // The same for the wide steps, eight output bytes each: where in the source row its 16-byte window
    // starts, which window bytes make its pairs, and the pairs' weights. Empty when a step's bytes do not
    // fit in one window (a strong shrink) or the rows are narrower than one.
    std::vector<int32_t> base;
    std::vector<std::array<uint8_t, 16>> pick;
    std::vector<std::array<int16_t, 16>> weights;
    // For each output row: its two source rows and their weights.
    std::vector<int> row0, row1;
    std::vector<int16_t> b0, b1;

    Plan(cv::Size f, cv::Size t, int cn) : from(f), to(t), channels(cn) {
        const double scaleX = 1. / (double(to.width) / from.width),
                     scaleY = 1. / (double(to.height) / from.height);
        const int wholeX = cv::saturate_cast<int>(scaleX), wholeY = cv::saturate_cast<int>(scaleY);
        // Halving both ways OpenCV does as an area average.
        ours = !(std::abs(scaleX - wholeX) < DBL_EPSILON && std::abs(scaleY - wholeY) < DBL_EPSILON &&
                 wholeX == 2 && wholeY == 2);
        if (!ours)
            return;
        const int bytes = to.width * 3;
        off0.resize(bytes), off1.resize(bytes), a0.resize(bytes), a1.resize(bytes);
        for (int dx = 0; dx < to.width; ++dx) {
            float fx = float((dx + 0.5) * scaleX - 0.5);
            int sx = cvFloor(fx);
            fx -= float(sx);
            if (sx < 0)
                fx = 0, sx = 0;
            if (sx >= from.width - 1)
                fx = 0, sx = from.width - 1;
            const auto w0 = cv::saturate_cast<short>((1.f - fx) * kWeightOne),
                       w1 = cv::saturate_cast<short>(fx * kWeightOne);
            for (int c = 0; c < 3; ++c) {
                // Grey shows as three equal channels; BGRA's alpha is not read.
                const int at = dx * 3 + c, first = sx * channels + (channels == 1 ? 0 : c);
                off0[at] = first;
                off1[at] = sx + 1 < from.width ? first + channels : first; // its weight is 0 then
                a0[at] = w0, a1[at] = w1;
            }
        }
        for (int dy = 0; dy < to.height; ++dy) {
            float fy = float((dy + 0.5) * scaleY - 0.5);
            const int sy = cvFloor(fy);
            fy -= float(sy);
            row0.push_back(std::clamp(sy, 0, from.height - 1));
            row1.push_back(std::clamp(sy + 1, 0, from.height - 1));
            b0.push_back(cv::saturate_cast<short>((1.f - fy) * kWeightOne));
            b1.push_back(cv::saturate_cast<short>(fy * kWeightOne));
        }
        const int rowBytes = from.width * channels;
        if (rowBytes < 16)
            return;
        const int chunks = (bytes + kChunk - 1) / kChunk;
        for (int c = 0; c < chunks; ++c) {
            const int first = c * kChunk, last = std::min(bytes, first + kChunk);
            int lo = off0[first], hi = 0;
            for (int i = first; i < last; ++i)
                lo = std::min(lo, off0[i]), hi = std::max(hi, off1[i]);
            const int start = std::min(lo, rowBytes - 16);
            if (hi - start >= 16) {
                base.clear(), pick.clear(), weights.clear();
                return;
            }
            std::array<uint8_t, 16> p{};
            std::array<int16_t, 16> w{};
            for (int i = first; i < last; ++i) {
                const int k = 2 * (i - first);
                p[k] = uint8_t(off0[i] - start), p[k + 1] = uint8_t(off1[i] - start);
                w[k] = a0[i], w[k + 1] = a1[i];
            }
            base.push_back(start);
            pick.push_back(p);
            weights.push_back(w);
        }
    }

    bool Wide() const { return !base.empty() && WideInstructions(); }

    // One source row blended across, sixteenth-scaled, into out (room for the chunks, rounded up to 16).
    void AcrossRow(const uchar* row, int16_t* out, bool wide) const;
    // Output row from two blended source rows.
    void DownRow(const int16_t* top, const int16_t* bottom, int dy, uchar* out, bool wide) const;
};

#if defined(__x86_64__) && defined(__GNUC__)
namespace {

[[gnu::target("avx2")]] inline __m256i AcrossChunk(const uchar* row, int32_t base, const uint8_t* pick,
                                                   const int16_t* weights) {
    const __m128i window = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base));
    const __m128i pairs = _mm_shuffle_epi8(window, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pick)));
    const __m256i sums = _mm256_madd_epi16(_mm256_cvtepu8_epi16(pairs),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
    return _mm256_srai_epi32(sums, 4);
}

[[gnu::target("avx2")]] void AcrossWide(const uchar* row, const Scaler::Plan& p, int16_t* out) {
    const int chunks = int(p.base.size());
    const int32_t* base = p.base.data();
    const uint8_t* pick = p.pick.data()->data();
    const int16_t* weights = p.weights.data()->data();
    int c = 0;
    for (; c + 1 < chunks; c += 2) {
        const __m256i first = AcrossChunk(row, base[c], pick + 16 * c, weights + 16 * c);
        const __m256i second = AcrossChunk(row, base[c + 1], pick + 16 * (c + 1), weights + 16 * (c + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c * kChunk),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xd8));
    }
    if (c < chunks) {
        const __m256i v = AcrossChunk(row, base[c], pick + 16 * c, weights + 16 * c);
        const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c * kChunk), packed);
    }
}

[[gnu::target("avx2")]] inline __m256i DownStep(const int16_t* top, const int16_t* bottom, __m256i w0,
                                                __m256i w1) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    const __m256i sum = _mm256_add_epi16(_mm256_mulhi_epi16(t, w0), _mm256_mulhi_epi16(b, w1));
    return _mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

[[gnu::target("avx2")]] int DownWide(const int16_t* top, const int16_t* bottom, int16_t b0, int16_t b1, int n,
                                     uchar* out) {
    const __m256i w0 = _mm256_set1_epi16(b0), w1 = _mm256_set1_epi16(b1);
    int x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i bytes = _mm256_packus_epi16(DownStep(top + x, bottom + x, w0, w1),
                                                  DownStep(top + x + 16, bottom + x + 16, w0, w1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(bytes, 0xd8));
    }
    if (x + 16 <= n) { // a row of 720 BGR pixels ends so
        const __m256i bytes =
            _mm256_packus_epi16(DownStep(top + x, bottom + x, w0, w1), _mm256_setzero_si256());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0xd8)));
        x += 16;
    }
    return x;
}

} // namespace
#endif

void Scaler::Plan::AcrossRow(const uchar* row, int16_t* out, bool wide) const {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide)
        return AcrossWide(row, *this, out);
#endif
    (void)wide;
    const int n = int(off0.size());
    for (int i = 0; i < n; ++i)
        out[i] = Across(row, off0[i], off1[i], a0[i], a1[i]);
}

void Scaler::Plan::DownRow(const int16_t* top, const int16_t* bottom, int dy, uchar* out, bool wide) const {
    const int n = int(off0.size());
    int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide)
        x = DownWide(top, bottom, b0[dy], b1[dy], n, out);
#endif
    (void)wide;
    for (; x < n; ++x)
        out[x] = Down(top[x], bottom[x], b0[dy], b1[dy]);
}

Scaler::Scaler() = default;
Scaler::~Scaler() = default;

void Scaler::Fill(const cv::Mat& picture, cv::Mat& canvas) {
    if (picture.empty() || canvas.empty() || canvas.type() != CV_8UC3 ||
        (picture.type() != CV_8UC1 && picture.type() != CV_8UC3 && picture.type() != CV_8UC4))
        return;
    const int cn = picture.channels();
    if (picture.size() == canvas.size()) {
        if (cn == 3)
            picture.copyTo(canvas);
        else
            cv::cvtColor(picture, canvas, cn == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
        return;
    }
    if (!plan_ || plan_->from != picture.size() || plan_->to != canvas.size() || plan_->channels != cn)
        plan_ = std::make_unique<Plan>(picture.size(), canvas.size(), cn);
    const Plan& plan = *plan_;
    if (!plan.ours) {
        const cv::Mat* bgr = &picture;
        if (cn != 3) {
            cv::cvtColor(picture, converted_, cn == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
            bgr = &converted_;
        }
        cv::resize(*bgr, canvas, canvas.size(), 0, 0, cv::INTER_LINEAR);
        return;
    }
    const bool wide = plan.Wide();
    // Room for whole wide steps past the row's end.
    const size_t across = (plan.off0.size() + 2 * kChunk + 15) & ~size_t(15);
    const size_t rowBytes = size_t(picture.cols) * cn;
    auto band = [&](const cv::Range& rows) {
        // Each band blends its own source rows across, each once while consecutive output rows share it.
        std::vector<int16_t> buffer(2 * across);
        int16_t* held[2] = {buffer.data(), buffer.data() + across};
        int heldRow[2] = {-1, -1};
        // A source row blended across, from what is held or made now in the slot the other row does not use.
        auto blended = [&](int sy, int other) -> const int16_t* {
            for (int i = 0; i < 2; ++i)
                if (heldRow[i] == sy)
                    return held[i];
            const int slot = heldRow[0] == other ? 1 : 0;
            plan.AcrossRow(picture.ptr<uchar>(sy), held[slot], wide);
            heldRow[slot] = sy;
            // The next source row asked for while this one is blended down: a camera's picture is rarely
            // in the caches still, and its rows' parts are too short and far apart for the processor to
            // foresee.
            if (sy + 1 < picture.rows)
                for (size_t at = 0; at < rowBytes; at += 64)
                    __builtin_prefetch(picture.ptr<uchar>(sy + 1) + at);
            return held[slot];
        };
        for (int dy = rows.start; dy < rows.end; ++dy) {
            const int16_t* top = blended(plan.row0[dy], plan.row1[dy]);
            const int16_t* bottom = blended(plan.row1[dy], plan.row0[dy]);
            plan.DownRow(top, bottom, dy, canvas.ptr<uchar>(dy), wide);
        }
    };
    // Rows in bands on OpenCV's worker threads, as its own resize does.
    cv::parallel_for_(cv::Range(0, canvas.rows), band, double(canvas.total()) / (1 << 16));
}

} // namespace Tovrel::Senvale::Platform::Raster
