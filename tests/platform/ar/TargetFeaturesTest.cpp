#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ProceduralImage.h"
#include "platform/ar/TargetFeatures.h"

using namespace Tovrel::Senvale::Platform;

TEST(TargetFeatures, PicturesUnpackExactlyAsTheyWerePacked) {
    cv::Mat print;
    cv::cvtColor(ProceduralImage::Target(7, {512, 384}), print, cv::COLOR_BGR2GRAY);
    cv::Mat noise(97, 131, CV_8U);
    cv::randu(noise, 0, 256);
    cv::Mat wraps(40, 33, CV_8U);
    for (int y = 0; y < wraps.rows; ++y)
        wraps.row(y).setTo(y % 2 ? 255 : 0); // differences that wrap round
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
        ASSERT_EQ(back.size(), c.picture.size()) << c.name;
        EXPECT_EQ(cv::norm(back, c.picture, cv::NORM_INF), 0) << c.name;
    }
    std::vector<uchar> packed;
    ASSERT_TRUE(Features::PackPicture(print, packed));
    EXPECT_LT(packed.size(), print.total() / 3);

    // Anything but the picture packed, at its size, gives no picture rather than a wrong one.
    std::vector<uchar> cut(packed.begin(), packed.begin() + packed.size() / 2), spoilt = packed;
    spoilt[spoilt.size() / 2] ^= 0x5a;
    EXPECT_TRUE(Features::UnpackPicture(cut, print.size()).empty());
    EXPECT_TRUE(Features::UnpackPicture(spoilt, print.size()).empty());
    EXPECT_TRUE(Features::UnpackPicture(packed, {print.cols, print.rows - 1}).empty());
    EXPECT_TRUE(Features::UnpackPicture(packed, {print.cols, print.rows + 1}).empty());
    EXPECT_TRUE(Features::UnpackPicture({}, print.size()).empty());
    EXPECT_FALSE(Features::PackPicture(cv::Mat(), packed));
    EXPECT_FALSE(Features::PackPicture(cv::Mat(8, 8, CV_8UC3), packed));
}
