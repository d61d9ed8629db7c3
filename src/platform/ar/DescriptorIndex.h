#pragma once
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// Nearest neighbours among 256-bit binary descriptors by Hamming distance. A small collection is searched
// exhaustively; a large one through hash tables keyed on fixed random subsets of the bits, so a query only
// meets the rows that agree with it on one whole key and the cost grows far slower than the collection. A
// bucket far fuller than the average is passed over: what so many rows share does not tell them apart.
// Built once, then read only; the same rows always give the same tables.
class DescriptorIndex {
public:
    // Rows of CV_8U, 32 columns each.
    void Build(const cv::Mat& descriptors);
    int Rows() const { return rows_.rows; }
    bool Hashed() const { return hashed_; }

    // Up to k nearest rows per query, nearest first (fewer when the tables offer fewer).
    void Knn(const cv::Mat& queries, int k, std::vector<std::vector<cv::DMatch>>& out) const;

    // Hamming distance of two 32-byte descriptors.
    static int Distance(const std::uint8_t* a, const std::uint8_t* b);
    // Hamming distances of a to rows from, from + 1, ... of rows (CV_8U, 32 columns), into out.
    static void Distances(const std::uint8_t* a, const cv::Mat& rows, int from, int* out);

    // Above this many rows the index hashes instead of comparing with every row.
    static constexpr int kExhaustiveRows = 6000;

private:
    static constexpr int kTables = 12;
    // Keys grow with the collection so that a bucket holds about kRowsPerBucket rows: longer keys meet
    // fewer rows per query but miss more of the weaker true matches.
    static constexpr int kMinKeyBits = 12, kMaxKeyBits = 16;
    static constexpr int kRowsPerBucket = 8;
    static constexpr int kCrowdedBucket = 8 * kRowsPerBucket; // rows of a bucket a query passes over
    std::uint32_t Key(const std::uint8_t* descriptor, int table) const;
    // Distance of each query to the rows it meets: those of query q are met[firstMet[q]] up to
    // met[firstMet[q + 1]], rows of rows_.
    void MetDistances(const cv::Mat& queries, const std::uint32_t* firstMet, const std::uint32_t* met,
                      std::uint16_t* distances) const;
    void ExhaustiveKnn(const std::uint8_t* query, int queryIndex, int k, std::vector<cv::DMatch>& best) const;

    cv::Mat rows_;
    bool hashed_ = false;
    int keyBits_ = kMinKeyBits;
    std::vector<std::uint8_t> keyBytes_, keyShifts_; // kTables * keyBits_ bit positions: byte, bit in it
    std::vector<std::uint32_t> offsets_;             // per table, 2^kKeyBits + 1 offsets into members_
    std::vector<std::uint32_t> members_;             // per table, rows by key
    std::vector<std::uint32_t> original_; // hashed: which row of the given descriptors each row of rows_ is
    // Exhaustive: the rows by 64-bit word, word w of row r at w * paddedRows_ + r, so that one vector
    // compares a query with several rows at once.
    std::vector<std::uint64_t> words_;
    int paddedRows_ = 0;
};

} // namespace Tovrel::Senvale::Platform
