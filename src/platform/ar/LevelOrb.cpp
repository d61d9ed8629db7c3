#include "platform/ar/LevelOrb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/TargetFeatures.h"
#include "platform/base/Cores.h"

namespace Tovrel::Senvale::Platform {

namespace {

constexpr int kPatchSize = 31;

// For each pixel of the new size, the pixel of the old one before it and the weight (8 fraction bits) of
// the one after: 0 where the new pixel lies before the first or past the last old one, which it copies.
struct Taps {
    std::vector<int32_t> from, weight;
};

Taps LinearTaps(int source, int target) {
    Taps t;
    t.from.resize(target);
    t.weight.resize(target);
    const double scale = 1.0 / (double(target) / source);
    for (int i = 0; i < target; ++i) {
        const double at = scale * (i + 0.5) - 0.5;
        const int before = int(std::floor(at));
        if (before < 0 || source < 2) {
            t.from[i] = 0;
            t.weight[i] = 0;
        } else if (before >= source - 1) {
            t.from[i] = source - 1;
            t.weight[i] = 0;
        } else {
            t.from[i] = before;
            t.weight[i] = int32_t(std::lrint((at - before) * 256));
        }
    }
    return t;
}

// One row across: old pixels weighed in pairs, 8 fraction bits kept. row is padded by 4 readable bytes.
[[gnu::target("avx2")]] void Across(const uchar* row, const Taps& t, int32_t* out, int width) {
    int x = 0;
    const __m256i low = _mm256_set1_epi32(0xff);
    for (; x + 8 <= width; x += 8) {
        __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.from.data() + x));
        __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.weight.data() + x));
        __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), at, 1);
        __m256i first = _mm256_and_si256(pair, low);
        __m256i second = _mm256_and_si256(_mm256_srli_epi32(pair, 8), low);
        __m256i v = _mm256_add_epi32(_mm256_slli_epi32(first, 8),
                                     _mm256_mullo_epi32(_mm256_sub_epi32(second, first), w));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
    }
    for (; x < width; ++x) {
        const int f = t.from[x], w = t.weight[x];
        out[x] = row[f] * 256 + (row[f + 1] - row[f]) * w;
    }
}

[[gnu::target("avx2")]] inline __m256i DownEight(const int32_t* a, const int32_t* b, __m256i weight) {
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    __m256i s =
        _mm256_add_epi32(_mm256_slli_epi32(va, 8), _mm256_mullo_epi32(_mm256_sub_epi32(vb, va), weight));
    return _mm256_srli_epi32(_mm256_add_epi32(s, _mm256_set1_epi32(1 << 15)), 16);
}

// One row down from two rows across, rounded to bytes.
[[gnu::target("avx2")]] void Down(const int32_t* a, const int32_t* b, int w, uchar* out, int width) {
    int x = 0;
    const __m256i weight = _mm256_set1_epi32(w);
    for (; x + 16 <= width; x += 16) {
        __m256i words = _mm256_permute4x64_epi64(
            _mm256_packs_epi32(DownEight(a + x, b + x, weight), DownEight(a + x + 8, b + x + 8, weight)),
            0xd8);
        __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
    }
    for (; x < width; ++x)
        out[x] = uchar((a[x] * 256 + (b[x] - a[x]) * w + (1 << 15)) >> 16);
}

void ResizeWide(const cv::Mat& src, cv::Size size, cv::Mat& dst) {
    const Taps across = LinearTaps(src.cols, size.width), down = LinearTaps(src.rows, size.height);
    dst.create(size, CV_8U);
    std::vector<uchar> padded(src.cols + 4, 0);
    std::vector<int32_t> lines[2] = {std::vector<int32_t>(size.width), std::vector<int32_t>(size.width)};
    int held[2] = {-1, -1};
    // Rows across are asked for in order, each at most twice: the two last are kept.
    auto line = [&](int y) -> const int32_t* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == y)
                return lines[k].data();
        const int k = held[0] < held[1] ? 0 : 1;
        std::memcpy(padded.data(), src.ptr<uchar>(y), src.cols);
        Across(padded.data(), across, lines[k].data(), size.width);
        held[k] = y;
        return lines[k].data();
    };
    for (int y = 0; y < size.height; ++y) {
        const int f = down.from[y], w = down.weight[y];
        const int32_t* a = line(f);
        const int32_t* b = w ? line(f + 1) : a; // evicts neither f nor what is asked
        Down(a, b, w, dst.ptr<uchar>(y), size.width);
    }
}

} // namespace

namespace Features {

void ResizeLinearExact(const cv::Mat& src, cv::Size size, cv::Mat& dst) {
    const bool wide = ProcessorHasAvx2();
    // OpenCV halves (or copies) such pictures another way; those are left to it.
    const bool plain = size.width * 2 != src.cols || size.height * 2 != src.rows;
    if (wide && plain && src.type() == CV_8UC1 && size != src.size() && src.cols >= 2 && src.rows >= 2 &&
        size.width >= 1 && size.height >= 1) {
        ResizeWide(src, size, dst);
        return;
    }
    cv::resize(src, dst, size, 0, 0, cv::INTER_LINEAR_EXACT);
}

} // namespace Features

LevelOrb::LevelOrb(int features, int levels, int fastThreshold) {
    features = std::max(1, features);
    levels = std::max(1, levels);
    // cv::ORB's share of the features for each level, and its scale, computed as it does.
    const double scaleFactor = float(Features::kLevelScale);
    const float factor = float(1.0 / scaleFactor);
    float perLevel = features * (1 - factor) / (1 - float(std::pow(double(factor), double(levels))));
    int given = 0;
    for (int level = 0; level < levels; ++level) {
        const int budget = level < levels - 1 ? cvRound(perLevel) : std::max(features - given, 0);
        given += budget;
        perLevel *= factor;
        levelOrbs_.push_back(budget > 0 ? Features::MakeOrb(budget, 1, fastThreshold) : nullptr);
        scales_.push_back(float(std::pow(scaleFactor, double(level))));
    }
}

void LevelOrb::DetectAndCompute(const cv::Mat& image, const cv::Mat& mask,
                                std::vector<cv::KeyPoint>& keypoints, cv::Mat& descriptors) {
    keypoints.clear();
    descriptors.release();
    if (image.empty())
        return;
    cv::Mat level = image, levelMask;
    if (!mask.empty())
        cv::threshold(mask, levelMask, 0, 255, cv::THRESH_BINARY);
    std::vector<cv::Mat> rows;
    for (size_t l = 0; l < levelOrbs_.size(); ++l) {
        if (l > 0) {
            // Each level from the one above, at its size from the image's, as cv::ORB makes them; the mask
            // keeps only what stays wholly inside it.
            const float inverse = 1.0f / scales_[l];
            const cv::Size size(cvRound(image.cols * inverse), cvRound(image.rows * inverse));
            if (size.width <= 0 || size.height <= 0)
                break;
            cv::Mat next;
            Features::ResizeLinearExact(level, size, next);
            level = next;
            if (!levelMask.empty()) {
                cv::Mat nextMask;
                Features::ResizeLinearExact(levelMask, size, nextMask);
                cv::threshold(nextMask, nextMask, 254, 0, cv::THRESH_TOZERO);
                levelMask = nextMask;
            }
        }
        if (!levelOrbs_[l])
            continue;
        std::vector<cv::KeyPoint> found;
        cv::Mat described;
        levelOrbs_[l]->detectAndCompute(level, levelMask, found, described);
        for (auto k : found) {
            k.pt *= scales_[l];
            k.size = kPatchSize * scales_[l];
            k.octave = int(l);
            keypoints.push_back(k);
        }
        if (!found.empty())
            rows.push_back(described);
    }
    if (!rows.empty())
        cv::vconcat(rows, descriptors);
}

} // namespace Tovrel::Senvale::Platform
