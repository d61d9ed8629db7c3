/*
 * Checks DescriptorIndex against plain bit counting on random 32-byte rows. RandomRows makes a
 * collection and Flipped makes a near copy of a row at an exact distance, so the right answer to
 * each query is known in advance. The searches cover both the direct comparison with all rows and
 * the hashed mode used above kExhaustiveRows; only the direct one is held to the exact order of a
 * full sort. Fixed seeds keep the rows the same from run to run.
 */
#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "platform/ar/DescriptorIndex.h"

using namespace Tovrel::Senvale::Platform;

namespace {

// A row has 32 bytes, which are 256 bits, so two unrelated rows differ in about 128 of them.
cv::Mat RandomRows(int n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    cv::Mat rows(n, 32, CV_8U);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < 32; ++c)
            rows.at<std::uint8_t>(r, c) = std::uint8_t(rng());
    return rows;
}

// The row with `bits` of its bits flipped, spread over the descriptor.
cv::Mat Flipped(const cv::Mat& row, int bits, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> positions(256);
    for (int i = 0; i < 256; ++i)
        positions[i] = i;
    // Taking the first entries of a shuffled list gives distinct positions, so exactly `bits` bits
    // change. Independent draws could hit one bit twice and undo it. Position 77, for example, is
    // bit 5 of byte 9.
    std::shuffle(positions.begin(), positions.end(), rng);
    cv::Mat out = row.clone();
    for (int i = 0; i < bits; ++i)
        out.at<std::uint8_t>(0, positions[i] >> 3) ^= std::uint8_t(1u << (positions[i] & 7));
    return out;
}

} // namespace

TEST(DescriptorIndex, DistancesMatchOneByOne) {
    cv::Mat rows = RandomRows(40, 7);
    std::vector<int> out(rows.rows);
    // The scan starts at row 5, so out[0] belongs to row 5 and only the first 35 of the 40 entries
    // are filled.
    DescriptorIndex::Distances(rows.ptr<std::uint8_t>(3), rows, 5, out.data());
    for (int r = 5; r < rows.rows; ++r)
        EXPECT_EQ(out[r - 5],
                  DescriptorIndex::Distance(rows.ptr<std::uint8_t>(3), rows.ptr<std::uint8_t>(r)));
    EXPECT_EQ(DescriptorIndex::Distance(rows.ptr<std::uint8_t>(0), Flipped(rows.row(0), 17, 1).data), 17);
}

TEST(DescriptorIndex, FindsNearRowsByTheirGivenIndexInBothModes) {
    // Small enough to compare with every row, and large enough for the hash tables; each query is a stored
    // row with a few bits changed, and a second copy of it (a corner found again on the next level) sits
    // elsewhere in the collection.
    for (int n : {2000, DescriptorIndex::kExhaustiveRows * 3}) {
        SCOPED_TRACE(n);
        cv::Mat rows = RandomRows(n, 11);
        const int twinOf = 123, twin = n - 7;
        // The twin is written before Build, so the index sees it. For n = 2000 it is row 1993, a
        // copy of row 123 with 3 bits changed.
        Flipped(rows.row(twinOf), 3, 5).copyTo(rows.row(twin));
        DescriptorIndex index;
        index.Build(rows);
        EXPECT_EQ(index.Hashed(), n > DescriptorIndex::kExhaustiveRows);
        EXPECT_EQ(index.Rows(), n);

        std::vector<int> sources;
        for (int i = 0; i < 50; ++i)
            sources.push_back((i * 977 + 31) % n);
        // Added last, so that knn.back() below is the answer for the row that has a twin.
        sources.push_back(twinOf);
        cv::Mat queries;
        // Between 2 and 11 bits are flipped, far fewer than the roughly 128 that separate
        // unrelated rows, so the source row should come first.
        for (size_t i = 0; i < sources.size(); ++i)
            queries.push_back(Flipped(rows.row(sources[i]), 2 + int(i % 10), std::uint32_t(i)));
        std::vector<std::vector<cv::DMatch>> knn;
        index.Knn(queries, 3, knn);
        ASSERT_EQ(knn.size(), sources.size());
        for (size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_FALSE(knn[i].empty());
            // Fewer than three answers are accepted, because the hash tables need not turn up
            // three candidates.
            ASSERT_LE(knn[i].size(), 3u);
            EXPECT_EQ(knn[i][0].trainIdx, sources[i]);
            EXPECT_EQ(knn[i][0].queryIdx, int(i));
            std::set<int> distinct;
            for (size_t j = 0; j < knn[i].size(); ++j) {
                const cv::DMatch& m = knn[i][j];
                EXPECT_TRUE(distinct.insert(m.trainIdx).second) << "row " << m.trainIdx << " twice";
                // Distances are small whole numbers, which a float holds exactly, so comparing for
                // equality is sound.
                EXPECT_EQ(m.distance, float(DescriptorIndex::Distance(queries.ptr<std::uint8_t>(int(i)),
                                                                      rows.ptr<std::uint8_t>(m.trainIdx))));
                if (j > 0) {
                    EXPECT_LE(knn[i][j - 1].distance, m.distance);
                }
            }
        }
        // The look-alike of a row is its runner-up.
        ASSERT_GE(knn.back().size(), 2u);
        // The last query has 2 flipped bits, so it is 2 from row 123 and at most 2 + 3 = 5 from
        // the twin.
        EXPECT_EQ(knn.back()[1].trainIdx, twin);
    }
}

TEST(DescriptorIndex, EmptyCollectionOrQueriesGiveEmptyAnswers) {
    DescriptorIndex index;
    index.Build(cv::Mat());
    std::vector<std::vector<cv::DMatch>> knn;
    index.Knn(RandomRows(4, 1), 3, knn);
    ASSERT_EQ(knn.size(), 4u);
    for (const auto& k : knn)
        EXPECT_TRUE(k.empty());
    // The same knn is used again and still holds four lists, so the call without queries has to
    // clear it.
    index.Build(RandomRows(DescriptorIndex::kExhaustiveRows + 1, 2));
    index.Knn(cv::Mat(), 3, knn);
    EXPECT_TRUE(knn.empty());
}

TEST(DescriptorIndex, ComparedWithEveryRowGivesTheNearestInOrder) {
    // Collections that do and do not fill whole steps of the loop, and some smaller than k; of rows at one
    // distance the earlier comes first.
    for (int n : {1, 2, 7, 8, 9, 61, 1003}) {
        SCOPED_TRACE(n);
        cv::Mat rows = RandomRows(n, 29);
        // Copying row 1 into the last row makes two rows at the same distance from every query,
        // which puts the tie rule to the test when both are among the nearest.
        if (n > 4)
            rows.row(1).copyTo(rows.row(n - 1));
        DescriptorIndex index;
        index.Build(rows);
        ASSERT_FALSE(index.Hashed());
        cv::Mat queries = RandomRows(20, 31);
        // A query equal to a stored row adds the case of distance 0.
        queries.push_back(rows.row(n / 2));
        std::vector<std::vector<cv::DMatch>> knn;
        index.Knn(queries, 3, knn);
        ASSERT_EQ(knn.size(), size_t(queries.rows));
        for (int q = 0; q < queries.rows; ++q) {
            std::vector<std::pair<int, int>> all; // (distance, row)
            for (int r = 0; r < n; ++r)
                all.emplace_back(
                    DescriptorIndex::Distance(queries.ptr<std::uint8_t>(q), rows.ptr<std::uint8_t>(r)), r);
            // Pairs sort by distance and then by row, which is just the order expected of the
            // index, ties included.
            std::sort(all.begin(), all.end());
            // A collection smaller than 3 gives as many answers as it has rows, so n = 1 gives
            // one.
            ASSERT_EQ(knn[q].size(), std::min<size_t>(3, all.size()));
            for (size_t j = 0; j < knn[q].size(); ++j) {
                EXPECT_EQ(knn[q][j].trainIdx, all[j].second);
                EXPECT_EQ(knn[q][j].distance, float(all[j].first));
                EXPECT_EQ(knn[q][j].queryIdx, q);
            }
        }
    }
}
