/*
 * Holds two image routines to byte-exact results. Packed pictures must unpack to the same pixels,
 * and damaged or mismatched data must give an empty picture. GrayAndHalf must equal ToGray
 * followed by OpenCV's pyrDown. Both tests run a table of pictures chosen for awkward sizes,
 * memory layouts and values, and name the failing case.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/GrayAndHalf.h"
#include "platform/ar/ProceduralImage.h"
#include "platform/ar/TargetFeatures.h"

using namespace Tovrel::Senvale::Platform;

TEST(TargetFeatures, PicturesUnpackExactlyAsTheyWerePacked) {
    cv::Mat print;
    cv::cvtColor(ProceduralImage::Target(7, {512, 384}), print, cv::COLOR_BGR2GRAY);
    cv::Mat noise(97, 131, CV_8U);
    // The upper bound is exclusive, so 256 lets every byte value occur.
    cv::randu(noise, 0, 256);
    cv::Mat wraps(40, 33, CV_8U);
    for (int y = 0; y < wraps.rows; ++y)
        wraps.row(y).setTo(y % 2 ? 255 : 0); // differences that wrap round
    // The last case is a view into print: its rows are 101 bytes long but 512 apart, so code that
    // treats the pixels as one unbroken block would fail here.
    struct Case {
        const char* name;
        cv::Mat picture;
    } cases[] = {{"print", print},
                 {"noise", noise},
                 {"wrapping rows", wraps},
                 {"one row", noise.row(3).clone()},
                 {"one column", noise.col(5).clone()},
                 {"part of a larger picture", print(cv::Rect(17, 9, 101, 77))}};
    for (const auto& c : cases) {
        std::vector<uchar> packed;
        ASSERT_TRUE(Features::PackPicture(c.picture, packed)) << c.name;
        cv::Mat back = Features::UnpackPicture(packed, c.picture.size());
        // Sizes must agree before cv::norm, which throws on a mismatch; an assertion stops with
        // the case's name instead.
        ASSERT_EQ(back.size(), c.picture.size()) << c.name;
        EXPECT_EQ(cv::norm(back, c.picture, cv::NORM_INF), 0) << c.name;
    }
    std::vector<uchar> packed;
    ASSERT_TRUE(Features::PackPicture(print, packed));
    // Noise cannot shrink, so only the print is held to a size: 512 x 384 is 196608 bytes, and a
    // third of that is 65536.
    EXPECT_LT(packed.size(), print.total() / 3);

    // Anything but the picture packed, at its size, gives no picture rather than a wrong one.
    std::vector<uchar> cut(packed.begin(), packed.begin() + packed.size() / 2), spoilt = packed;
    // XOR with a nonzero value is certain to change the byte, whatever it held.
    spoilt[spoilt.size() / 2] ^= 0x5a;
    EXPECT_TRUE(Features::UnpackPicture(cut, print.size()).empty());
    EXPECT_TRUE(Features::UnpackPicture(spoilt, print.size()).empty());
    // One row too few and one too many: the size asked for must match exactly, not merely fit.
    EXPECT_TRUE(Features::UnpackPicture(packed, {print.cols, print.rows - 1}).empty());
    EXPECT_TRUE(Features::UnpackPicture(packed, {print.cols, print.rows + 1}).empty());
    EXPECT_TRUE(Features::UnpackPicture({}, print.size()).empty());
    // These calls take packed as their output, so they come after the checks that still need its
    // contents.
    EXPECT_FALSE(Features::PackPicture(cv::Mat(), packed));
    EXPECT_FALSE(Features::PackPicture(cv::Mat(8, 8, CV_8UC3), packed));
}

// The one-pass grey and half must be OpenCV's bytes exactly: every feature and pose downstream depends on
// them.
TEST(TargetFeatures, GrayAndHalfGiveOpenCvsBytes) {
    cv::Mat noise(720, 1280, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::Mat extremes(99, 131, CV_8UC3);
    // Every third diagonal is black and the rest white, which puts full-range steps next to each
    // other in both directions.
    for (int y = 0; y < extremes.rows; ++y)
        for (int x = 0; x < extremes.cols; ++x)
            extremes.at<cv::Vec3b>(y, x) = (x + y) % 3 ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 0);
    cv::Mat wide(200, 400, CV_8UC3);
    cv::randu(wide, 0, 256);
    cv::Mat everyColour(4096, 4096, CV_8UC3);
    // 4096 x 4096 is 2^24, so each BGR value occurs once. For i = 66051 (0x010203) the pixel at
    // row 16, column 515 gets blue 3, green 2, red 1.
    for (int i = 0; i < 1 << 24; ++i)
        everyColour.at<cv::Vec3b>(i / 4096, i % 4096) = cv::Vec3b(uchar(i), uchar(i >> 8), uchar(i >> 16));
    cv::Mat grey;
    cv::cvtColor(noise, grey, cv::COLOR_BGR2GRAY);
    // The 64x64 and 63x40 crops stand on either side of the size limit their names mention; if
    // that limit moves, move them too.
    struct Case {
        const char* name;
        cv::Mat frame;
    } cases[] = {{"camera frame", ProceduralImage::Background(3, {1280, 720})},
                 {"noise", noise},
                 {"every colour", everyColour},
                 {"odd sides", noise(cv::Rect(0, 0, 1001, 555))},
                 {"part of a larger frame, odd place", noise(cv::Rect(3, 7, 333, 211))},
                 {"black and white", extremes},
                 {"smallest sides done in one pass", wide(cv::Rect(5, 5, 64, 64))},
                 {"too small for one pass", wide(cv::Rect(0, 0, 63, 40))},
                 {"grey", grey},
                 {"with alpha", [&] {
                      // The lambda runs at once, while the table is being built, and must come
                      // after noise has been filled.
                      cv::Mat bgra;
                      cv::cvtColor(noise, bgra, cv::COLOR_BGR2BGRA);
                      return bgra;
                  }()}};
    for (const auto& c : cases) {
        cv::Mat gray, half, expectedGray, expectedHalf;
        Features::ToGray(c.frame, expectedGray);
        // pyrDown rounds odd sides up, so the 1001x555 case expects a half of 501x278.
        cv::pyrDown(expectedGray, expectedHalf);
        Features::GrayAndHalf(c.frame, gray, half);
        ASSERT_EQ(gray.size(), expectedGray.size()) << c.name;
        ASSERT_EQ(half.size(), expectedHalf.size()) << c.name;
        EXPECT_EQ(cv::norm(gray, expectedGray, cv::NORM_INF), 0) << c.name;
        EXPECT_EQ(cv::norm(half, expectedHalf, cv::NORM_INF), 0) << c.name;
    }
}
