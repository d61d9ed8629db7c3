#include "platform/ar/DescriptorIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include <opencv2/features2d.hpp>

namespace Tovrel::Senvale::Platform {

namespace {

constexpr int kBytes = 32;

} // namespace

#if defined(__x86_64__) && defined(__GNUC__)
// Built twice, picked at load time: with the processor's population count where it has one.
__attribute__((target_clones("popcnt", "default")))
#endif
int DescriptorIndex::Distance(const std::uint8_t* a, const std::uint8_t* b) {
    int d = 0;
    for (int i = 0; i < kBytes; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d += __builtin_popcountll(x ^ y);
    }
    return d;
}

std::uint32_t DescriptorIndex::Key(const std::uint8_t* d, int table) const {
    std::uint32_t key = 0;
    const std::uint16_t* bits = &bits_[size_t(table) * keyBits_];
    for (int i = 0; i < keyBits_; ++i)
        key = (key << 1) | ((d[bits[i] >> 3] >> (bits[i] & 7)) & 1u);
    return key;
}

void DescriptorIndex::Build(const cv::Mat& descriptors) {
    CV_Assert(descriptors.empty() || (descriptors.type() == CV_8U && descriptors.cols == kBytes));
    rows_ = descriptors.isContinuous() ? descriptors : descriptors.clone();
    hashed_ = rows_.rows > kExhaustiveRows;
    bits_.clear();
    offsets_.clear();
    members_.clear();
    seen_.clear();
    if (!hashed_)
        return;
    keyBits_ = std::clamp(int(std::lround(std::log2(double(rows_.rows) / kRowsPerBucket))), kMinKeyBits,
                          kMaxKeyBits);
    // A fixed seed: the same collection gives the same tables, so runs repeat exactly.
    std::mt19937 rng(0x5eed);
    std::vector<std::uint16_t> all(kBytes * 8);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = std::uint16_t(i);
    for (int t = 0; t < kTables; ++t) {
        std::shuffle(all.begin(), all.end(), rng);
        bits_.insert(bits_.end(), all.begin(), all.begin() + keyBits_);
    }
    const std::uint32_t buckets = 1u << keyBits_;
    const auto n = std::uint32_t(rows_.rows);
    offsets_.assign(size_t(kTables) * (buckets + 1), 0);
    members_.resize(size_t(kTables) * n);
    std::vector<std::uint32_t> keys(n);
    for (int t = 0; t < kTables; ++t) {
        std::uint32_t* offsets = &offsets_[size_t(t) * (buckets + 1)];
        for (std::uint32_t r = 0; r < n; ++r) {
            keys[r] = Key(rows_.ptr<std::uint8_t>(int(r)), t);
            ++offsets[keys[r] + 1];
        }
        for (std::uint32_t b = 0; b < buckets; ++b)
            offsets[b + 1] += offsets[b];
        std::vector<std::uint32_t> fill(offsets, offsets + buckets);
        std::uint32_t* members = &members_[size_t(t) * n];
        for (std::uint32_t r = 0; r < n; ++r)
            members[fill[keys[r]]++] = r;
    }
    seen_.assign(n, 0);
}

void DescriptorIndex::Knn(const cv::Mat& queries, int k, std::vector<std::vector<cv::DMatch>>& out) const {
    out.clear();
    if (rows_.empty() || queries.empty() || k <= 0) {
        out.resize(queries.rows);
        return;
    }
    CV_Assert(queries.type() == CV_8U && queries.cols == kBytes);
    if (!hashed_) {
        cv::BFMatcher(cv::NORM_HAMMING).knnMatch(queries, rows_, out, k);
        out.resize(queries.rows);
        return;
    }
    out.resize(queries.rows);
    const std::uint32_t buckets = 1u << keyBits_;
    const auto n = std::uint32_t(rows_.rows);
    for (int q = 0; q < queries.rows; ++q) {
        const std::uint8_t* d = queries.ptr<std::uint8_t>(q);
        if (++query_ == 0) { // wrapped: forget every stamp
            std::fill(seen_.begin(), seen_.end(), 0);
            query_ = 1;
        }
        std::vector<cv::DMatch>& best = out[q];
        for (int t = 0; t < kTables; ++t) {
            std::uint32_t key = Key(d, t);
            const std::uint32_t* offsets = &offsets_[size_t(t) * (buckets + 1)];
            const std::uint32_t* members = &members_[size_t(t) * n];
            for (std::uint32_t i = offsets[key]; i < offsets[key + 1]; ++i) {
                std::uint32_t r = members[i];
                if (seen_[r] == query_)
                    continue;
                seen_[r] = query_;
                float distance = float(Distance(d, rows_.ptr<std::uint8_t>(int(r))));
                if (int(best.size()) == k && distance >= best.back().distance)
                    continue;
                cv::DMatch m(q, int(r), distance);
                auto at = std::upper_bound(
                    best.begin(), best.end(), m,
                    [](const cv::DMatch& a, const cv::DMatch& b) { return a.distance < b.distance; });
                best.insert(at, m);
                if (int(best.size()) > k)
                    best.pop_back();
            }
        }
    }
}

} // namespace Tovrel::Senvale::Platform
