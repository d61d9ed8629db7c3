#include "platform/ar/DescriptorIndex.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SENVALE_WIDE_POPCOUNT 1
#endif

namespace Tovrel::Senvale::Platform {

namespace {

constexpr int kBytes = 32;
constexpr int kWords = kBytes / 8;
constexpr int kLanes = 8; // rows compared at once by the wide loop

// Keeps best as the k nearest rows met so far, nearest first; of rows at one distance the first met stays
// ahead. Returns the distance a row must now be under to get in.
int Offer(std::vector<cv::DMatch>& best, int k, int query, int row, int distance) {
    cv::DMatch m(query, row, float(distance));
    auto at = std::upper_bound(best.begin(), best.end(), m, [](const cv::DMatch& a, const cv::DMatch& b) {
        return a.distance < b.distance;
    });
    best.insert(at, m);
    if (int(best.size()) > k)
        best.pop_back();
    return int(best.size()) == k ? int(best.back().distance) : INT_MAX;
}

} // namespace

namespace {

inline int Hamming(const std::uint8_t* a, const std::uint8_t* b) {
    int d = 0;
    for (int i = 0; i < kBytes; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        d += __builtin_popcountll(x ^ y);
    }
    return d;
}

} // namespace

// The loops that compare descriptors are built twice, picked at load time: with the processor's population
// count where it has one. The comparison itself is inlined into them. Not with clang, which cannot clone a
// member that is called above its definition (the fuzzing builds).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SENVALE_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define SENVALE_POPCOUNT_CLONES
#endif

SENVALE_POPCOUNT_CLONES
int DescriptorIndex::Distance(const std::uint8_t* a, const std::uint8_t* b) {
    return Hamming(a, b);
}

SENVALE_POPCOUNT_CLONES
void DescriptorIndex::Distances(const std::uint8_t* a, const cv::Mat& rows, int from, int* out) {
    for (int r = from; r < rows.rows; ++r)
        out[r - from] = Hamming(a, rows.ptr<std::uint8_t>(r));
}

std::uint32_t DescriptorIndex::Key(const std::uint8_t* d, int table) const {
    // Each bit lands in its own place of the key, so the bits are read independently of one another.
    const std::uint8_t* bytes = &keyBytes_[size_t(table) * keyBits_];
    const std::uint8_t* shifts = &keyShifts_[size_t(table) * keyBits_];
    std::uint32_t key = 0;
    for (int i = 0; i < keyBits_; ++i)
        key |= std::uint32_t((d[bytes[i]] >> shifts[i]) & 1u) << (keyBits_ - 1 - i);
    return key;
}

void DescriptorIndex::Build(const cv::Mat& descriptors) {
    CV_Assert(descriptors.empty() || (descriptors.type() == CV_8U && descriptors.cols == kBytes));
    rows_ = descriptors.isContinuous() ? descriptors : descriptors.clone();
    hashed_ = rows_.rows > kExhaustiveRows;
    keyBytes_.clear();
    keyShifts_.clear();
    offsets_.clear();
    members_.clear();
    original_.clear();
    words_.clear();
    paddedRows_ = 0;
    if (!hashed_) {
        paddedRows_ = (rows_.rows + kLanes - 1) / kLanes * kLanes;
        words_.assign(size_t(kWords) * paddedRows_, 0);
        for (int r = 0; r < rows_.rows; ++r)
            for (int w = 0; w < kWords; ++w)
                std::memcpy(&words_[size_t(w) * paddedRows_ + r], rows_.ptr<std::uint8_t>(r) + 8 * w, 8);
        return;
    }
    keyBits_ = std::clamp(int(std::lround(std::log2(double(rows_.rows) / kRowsPerBucket))), kMinKeyBits,
                          kMaxKeyBits);
    // A fixed seed: the same collection gives the same tables, so runs repeat exactly.
    std::mt19937 rng(0x5eed);
    std::vector<std::uint16_t> all(kBytes * 8);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = std::uint16_t(i);
    for (int t = 0; t < kTables; ++t) {
        std::shuffle(all.begin(), all.end(), rng);
        for (int i = 0; i < keyBits_; ++i) {
            keyBytes_.push_back(std::uint8_t(all[i] >> 3));
            keyShifts_.push_back(std::uint8_t(all[i] & 7));
        }
    }
    const std::uint32_t buckets = 1u << keyBits_;
    const auto n = std::uint32_t(rows_.rows);
    // Rows that agree on one key sit side by side: the same corner found on neighbouring pyramid levels
    // meets a query in every table, and read from neighbouring rows it costs one fetch, not several.
    std::vector<std::uint32_t> order(n);
    {
        std::vector<std::uint32_t> count(buckets + 1, 0);
        std::vector<std::uint16_t> first(n);
        for (std::uint32_t r = 0; r < n; ++r)
            ++count[(first[r] = std::uint16_t(Key(rows_.ptr<std::uint8_t>(int(r)), 0))) + 1];
        for (std::uint32_t b = 0; b < buckets; ++b)
            count[b + 1] += count[b];
        for (std::uint32_t r = 0; r < n; ++r)
            order[count[first[r]]++] = r;
    }
    cv::Mat sorted(rows_.rows, kBytes, CV_8U);
    for (std::uint32_t i = 0; i < n; ++i)
        std::memcpy(sorted.ptr<std::uint8_t>(int(i)), rows_.ptr<std::uint8_t>(int(order[i])), kBytes);
    rows_ = sorted;
    original_ = std::move(order);

    // Every key of a row while it is at hand, then one counting sort per table.
    std::vector<std::uint16_t> keys(size_t(kTables) * n);
    for (std::uint32_t r = 0; r < n; ++r) {
        const std::uint8_t* d = rows_.ptr<std::uint8_t>(int(r));
        for (int t = 0; t < kTables; ++t)
            keys[size_t(t) * n + r] = std::uint16_t(Key(d, t));
    }
    offsets_.assign(size_t(kTables) * (buckets + 1), 0);
    members_.resize(size_t(kTables) * n);
    for (int t = 0; t < kTables; ++t) {
        std::uint32_t* offsets = &offsets_[size_t(t) * (buckets + 1)];
        const std::uint16_t* tableKeys = &keys[size_t(t) * n];
        for (std::uint32_t r = 0; r < n; ++r)
            ++offsets[tableKeys[r] + 1];
        for (std::uint32_t b = 0; b < buckets; ++b)
            offsets[b + 1] += offsets[b];
        std::vector<std::uint32_t> fill(offsets, offsets + buckets);
        std::uint32_t* members = &members_[size_t(t) * n];
        for (std::uint32_t r = 0; r < n; ++r)
            members[fill[tableKeys[r]]++] = r;
    }
}

SENVALE_POPCOUNT_CLONES
void DescriptorIndex::MetDistances(const cv::Mat& queries, const std::uint32_t* firstMet,
                                   const std::uint32_t* met, std::uint16_t* distances) const {
    // One row at a time: gathered eight at a time they were no faster, as the time is the wait for memory.
    // Fetched far enough ahead for a row to arrive before it is compared, near enough not to crowd the cache.
    constexpr std::uint32_t kAhead = 32;
    const std::uint32_t total = firstMet[queries.rows];
    const std::uint8_t* rows = rows_.ptr<std::uint8_t>(0);
    for (std::uint32_t i = 0; i < std::min(kAhead, total); ++i)
        __builtin_prefetch(rows + size_t(met[i]) * kBytes);
    for (int q = 0; q < queries.rows; ++q) {
        const std::uint8_t* query = queries.ptr<std::uint8_t>(q);
        for (std::uint32_t i = firstMet[q]; i < firstMet[q + 1]; ++i) {
            if (i + kAhead < total)
                __builtin_prefetch(rows + size_t(met[i + kAhead]) * kBytes);
            distances[i] = std::uint16_t(Hamming(query, rows + size_t(met[i]) * kBytes));
        }
    }
}

void DescriptorIndex::Knn(const cv::Mat& queries, int k, std::vector<std::vector<cv::DMatch>>& out) const {
    out.clear();
    if (rows_.empty() || queries.empty() || k <= 0) {
        out.resize(queries.rows);
        return;
    }
    CV_Assert(queries.type() == CV_8U && queries.cols == kBytes);
    out.resize(queries.rows);
    if (!hashed_) {
        for (int q = 0; q < queries.rows; ++q)
            ExhaustiveKnn(queries.ptr<std::uint8_t>(q), q, k, out[q]);
        return;
    }
    // A large collection does not stay in the cache between frames, and a query's buckets, their lists and
    // their rows are three trips to memory, one after the other. Taken a step at a time for all queries, each
    // step's trips overlap: every key first, then every bucket's bounds and list, then every row met.
    const std::uint32_t buckets = 1u << keyBits_;
    const auto n = std::uint32_t(rows_.rows);
    const size_t slots = size_t(queries.rows) * kTables;
    std::vector<std::uint32_t> begin(slots), end(slots);
    for (int q = 0; q < queries.rows; ++q)
        for (int t = 0; t < kTables; ++t) {
            std::uint32_t at = std::uint32_t(t) * (buckets + 1) + Key(queries.ptr<std::uint8_t>(q), t);
            begin[size_t(q) * kTables + t] = at;
            __builtin_prefetch(&offsets_[at]);
        }
    for (size_t i = 0; i < slots; ++i) {
        const std::uint32_t at = begin[i];
        begin[i] = offsets_[at];
        end[i] = offsets_[at + 1];
        // A bucket far fuller than most holds a pattern common to many pictures (a plain edge, a smooth
        // patch), which tells little about which target is seen and would cost most of the query.
        if (end[i] - begin[i] > std::uint32_t(kCrowdedBucket))
            end[i] = begin[i];
        __builtin_prefetch(&members_[(i % kTables) * n + begin[i]]);
    }
    // Then the rows each query meets, listed in the order it meets them, are all compared in one run whose
    // loads do not wait on one another, so that many trips to memory are under way at once; each query then
    // takes its distances in that order.
    std::vector<std::uint32_t> firstMet(size_t(queries.rows) + 1, 0);
    for (int q = 0; q < queries.rows; ++q) {
        std::uint32_t count = 0;
        for (size_t i = size_t(q) * kTables; i < size_t(q + 1) * kTables; ++i)
            count += end[i] - begin[i];
        firstMet[q + 1] = firstMet[q] + count;
    }
    std::vector<std::uint32_t> met(firstMet.back());
    for (size_t i = 0, at = 0; i < slots; ++i) {
        const std::uint32_t* members = &members_[(i % kTables) * n];
        std::copy(members + begin[i], members + end[i], met.begin() + std::ptrdiff_t(at));
        at += end[i] - begin[i];
    }
    std::vector<std::uint16_t> distances(met.size());
    MetDistances(queries, firstMet.data(), met.data(), distances.data());
    // The k nearest so far as (distance, row of rows_), nearest first; of rows at one distance the first met
    // stays ahead. Rows are told apart by where they sit here, and named as given only once chosen.
    std::vector<std::pair<int, std::uint32_t>> nearest;
    nearest.reserve(size_t(k) + 1);
    for (int q = 0; q < queries.rows; ++q) {
        nearest.clear();
        int limit = INT_MAX;
        // A row met in an earlier table is either among the best already or was no nearer than the k-th
        // best then, which has only come closer since.
        for (std::uint32_t i = firstMet[q]; i < firstMet[q + 1]; ++i) {
            const int distance = distances[i];
            if (distance >= limit)
                continue;
            const std::uint32_t r = met[i];
            if (std::any_of(nearest.begin(), nearest.end(), [r](const auto& m) { return m.second == r; }))
                continue;
            auto at = std::find_if(nearest.begin(), nearest.end(),
                                   [distance](const auto& m) { return m.first > distance; });
            nearest.insert(at, {distance, r});
            if (int(nearest.size()) > k)
                nearest.pop_back();
            if (int(nearest.size()) == k)
                limit = nearest.back().first;
        }
        out[q].reserve(nearest.size());
        for (const auto& [distance, r] : nearest)
            out[q].emplace_back(q, int(original_[r]), float(distance));
    }
}

namespace {

#ifdef SENVALE_WIDE_POPCOUNT
// Eight rows a step: each word of the query against the same word of eight rows, counted in one vector.
// Only rows nearer than the k-th best leave the vector, and after the first few rows those are rare.
__attribute__((target("avx512f,avx512vpopcntdq"))) void WideKnn(const std::uint64_t* words, int paddedRows,
                                                                int rows, const std::uint8_t* query, int q,
                                                                int k, std::vector<cv::DMatch>& best) {
    __m512i qw[kWords];
    for (int w = 0; w < kWords; ++w) {
        std::uint64_t x;
        std::memcpy(&x, query + 8 * w, 8);
        qw[w] = _mm512_set1_epi64(std::int64_t(x));
    }
    int limit = INT_MAX;
    alignas(64) std::int64_t lane[kLanes];
    for (int r = 0; r < paddedRows; r += kLanes) {
        __m512i d = _mm512_popcnt_epi64(_mm512_xor_si512(_mm512_loadu_si512(words + r), qw[0]));
        for (int w = 1; w < kWords; ++w)
            d = _mm512_add_epi64(d, _mm512_popcnt_epi64(_mm512_xor_si512(
                                        _mm512_loadu_si512(words + size_t(w) * paddedRows + r), qw[w])));
        unsigned nearer = _mm512_cmplt_epi64_mask(d, _mm512_set1_epi64(limit));
        if (rows - r < kLanes)
            nearer &= (1u << (rows - r)) - 1;
        if (!nearer)
            continue;
        _mm512_store_si512(lane, d);
        for (; nearer; nearer &= nearer - 1) {
            int i = __builtin_ctz(nearer);
            if (int(lane[i]) < limit)
                limit = Offer(best, k, q, r + i, int(lane[i]));
        }
    }
}

bool HasWidePopcount() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("avx512vpopcntdq");
    return has;
}
#endif

} // namespace

SENVALE_POPCOUNT_CLONES
void DescriptorIndex::ExhaustiveKnn(const std::uint8_t* d, int q, int k,
                                    std::vector<cv::DMatch>& best) const {
#ifdef SENVALE_WIDE_POPCOUNT
    if (HasWidePopcount()) {
        WideKnn(words_.data(), paddedRows_, rows_.rows, d, q, k, best);
        return;
    }
#endif
    int limit = INT_MAX;
    for (int r = 0; r < rows_.rows; ++r) {
        int distance = Hamming(d, rows_.ptr<std::uint8_t>(r));
        if (distance < limit)
            limit = Offer(best, k, q, r, distance);
    }
}

} // namespace Tovrel::Senvale::Platform
