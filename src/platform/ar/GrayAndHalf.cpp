#include "platform/ar/GrayAndHalf.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <immintrin.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/TargetFeatures.h"
#include "platform/base/Cores.h"

namespace Tovrel::Senvale::Platform::Features {

namespace {

// Grey as 15-bit fixed point weights of blue, green and red, rounded: the weights cv::cvtColor uses, so that
// the bytes are the same (checked on every colour).
constexpr int kBlue = 3735, kGreen = 19235, kRed = 9798, kShift = 15;
constexpr int kSmallest = 64; // sides below this go to OpenCV, as does a frame of another kind

inline uchar GrayOf(const uchar* p) {
    return uchar((p[0] * kBlue + p[1] * kGreen + p[2] * kRed + (1 << (kShift - 1))) >> kShift);
}

// Mirrors an index past either end without repeating the edge (cba|abcd|dcb), as pyrDown does.
inline int Mirror(int i, int n) {
    return i < 0 ? -i : i >= n ? 2 * n - 2 - i : i;
}

// Eight pixels in grey as 32-bit values: each 128-bit half takes four pixels (12 bytes), blue and green as
// 16-bit pairs for one multiply-add, red beside the rounding constant for another.
[[gnu::target("avx2")]] inline __m256i GrayEight(const uchar* p) {
    const __m256i takeBlueGreen = _mm256_setr_epi8(0, -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 0,
                                                   -1, 1, -1, 3, -1, 4, -1, 6, -1, 7, -1, 9, -1, 10, -1);
    const __m256i takeRed = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 2,
                                             -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m256i rounding = _mm256_set1_epi32((1 << (kShift - 1)) << 16);
    const __m256i blueGreen = _mm256_set1_epi32(kBlue | (kGreen << 16));
    const __m256i redOne = _mm256_set1_epi32(kRed | (1 << 16));
    __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    __m256i bg = _mm256_madd_epi16(_mm256_shuffle_epi8(v, takeBlueGreen), blueGreen);
    __m256i r = _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(v, takeRed), rounding), redOne);
    return _mm256_srli_epi32(_mm256_add_epi32(bg, r), kShift);
}

[[gnu::target("avx2")]] void GrayRow(const uchar* bgr, uchar* out, int width) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    // The last 16-byte load of a block of 32 pixels reaches 4 bytes past the block: stop before the row's
    // end.
    for (; x + 34 <= width; x += 32) {
        const uchar* p = bgr + 3 * x;
        __m256i a = GrayEight(p), b = GrayEight(p + 24), c = GrayEight(p + 48), d = GrayEight(p + 72);
        __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permutevar8x32_epi32(bytes, order));
    }
    for (; x < width; ++x)
        out[x] = GrayOf(bgr + 3 * x);
}

// 1 4 6 4 1 down five rows' 16-bit values.
[[gnu::target("avx2")]] inline __m256i Weighted(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e) {
    __m256i outer = _mm256_add_epi16(a, e), inner = _mm256_add_epi16(b, d);
    return _mm256_add_epi16(_mm256_add_epi16(outer, _mm256_slli_epi16(inner, 2)),
                            _mm256_add_epi16(_mm256_slli_epi16(c, 2), _mm256_slli_epi16(c, 1)));
}

[[gnu::target("avx2")]] inline __m256i Load(const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Sixteen bytes of the half-size row from the split vertical sums, rounded.
[[gnu::target("avx2")]] inline __m256i HalfSixteen(const uint16_t* even, const uint16_t* odd) {
    __m256i e1 = Load(even + 1);
    __m256i s = _mm256_add_epi16(_mm256_add_epi16(Load(even), Load(even + 2)),
                                 _mm256_slli_epi16(_mm256_add_epi16(Load(odd), Load(odd + 1)), 2));
    s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_slli_epi16(e1, 2), _mm256_slli_epi16(e1, 1)));
    return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(128)), 8);
}

inline uint16_t ColumnSum(const uchar* const rows[5], int x) {
    return uint16_t(rows[0][x] + rows[4][x] + 4 * (rows[1][x] + rows[3][x]) + 6 * rows[2][x]);
}

inline void Put(uint16_t* even, uint16_t* odd, int place, uint16_t v) {
    if (place % 2)
        odd[place / 2] = v;
    else
        even[place / 2] = v;
}

// One row of the half-size picture from five grey rows (weights 1 4 6 4 1 both ways, rounded). The
// vertical sums are kept split into even and odd columns, shifted by the two mirrored ones on the left:
// even[j] is column 2j - 2, odd[j] column 2j - 1.
[[gnu::target("avx2")]] void HalfRow(const uchar* const rows[5], int width, uint16_t* even, uint16_t* odd,
                                     uchar* out, int halfWidth) {
    const __m256i low = _mm256_set1_epi16(0xff);
    int c = 0;
    for (; c + 32 <= width; c += 32) {
        __m256i r[5];
        for (int k = 0; k < 5; ++k)
            r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + c));
        __m256i e =
            Weighted(_mm256_and_si256(r[0], low), _mm256_and_si256(r[1], low), _mm256_and_si256(r[2], low),
                     _mm256_and_si256(r[3], low), _mm256_and_si256(r[4], low));
        __m256i o =
            Weighted(_mm256_srli_epi16(r[0], 8), _mm256_srli_epi16(r[1], 8), _mm256_srli_epi16(r[2], 8),
                     _mm256_srli_epi16(r[3], 8), _mm256_srli_epi16(r[4], 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + c / 2 + 1), e);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + c / 2 + 1), o);
    }
    // Column x sits at place x + 2 of the padded row; place p is even[p / 2] or odd[p / 2] by its parity.
    for (int x = c; x < width; ++x)
        Put(even, odd, x + 2, ColumnSum(rows, x));
    Put(even, odd, 0, ColumnSum(rows, Mirror(-2, width)));
    Put(even, odd, 1, ColumnSum(rows, Mirror(-1, width)));
    Put(even, odd, width + 2, ColumnSum(rows, Mirror(width, width)));
    Put(even, odd, width + 3, ColumnSum(rows, Mirror(width + 1, width)));

    int x = 0;
    // Reads reach even[x + 33]: the buffers hold halfWidth + 34 entries.
    for (; x + 32 <= halfWidth; x += 32) {
        __m256i bytes =
            _mm256_packus_epi16(HalfSixteen(even + x, odd + x), HalfSixteen(even + x + 16, odd + x + 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(bytes, 0xd8));
    }
    for (; x < halfWidth; ++x)
        out[x] = uchar((even[x] + even[x + 2] + 4 * (odd[x] + odd[x + 1]) + 6 * even[x + 1] + 128) >> 8);
}

[[gnu::target("avx2")]] void GrayAndHalfWide(const cv::Mat& frame, cv::Mat& gray, cv::Mat& half) {
    const int w = frame.cols, h = frame.rows;
    gray.create(h, w, CV_8U);
    half.create((h + 1) / 2, (w + 1) / 2, CV_8U);
    const int halfWidth = half.cols;
    std::vector<uint16_t> even(halfWidth + 34), odd(halfWidth + 34);
    int converted = 0;
    for (int y = 0; y < half.rows; ++y) {
        const int needed = std::min(h, 2 * y + 3);
        for (; converted < needed; ++converted)
            GrayRow(frame.ptr<uchar>(converted), gray.ptr<uchar>(converted), w);
        const uchar* rows[5];
        for (int k = 0; k < 5; ++k)
            rows[k] = gray.ptr<uchar>(Mirror(2 * y - 2 + k, h));
        HalfRow(rows, w, even.data(), odd.data(), half.ptr<uchar>(y), halfWidth);
    }
    for (; converted < h; ++converted)
        GrayRow(frame.ptr<uchar>(converted), gray.ptr<uchar>(converted), w);
}

} // namespace

void GrayAndHalf(const cv::Mat& frame, cv::Mat& gray, cv::Mat& half) {
    if (ProcessorHasAvx2() && frame.type() == CV_8UC3 && frame.cols >= kSmallest && frame.rows >= kSmallest) {
        GrayAndHalfWide(frame, gray, half);
        return;
    }
    ToGray(frame, gray);
    cv::pyrDown(gray, half);
}

} // namespace Tovrel::Senvale::Platform::Features
