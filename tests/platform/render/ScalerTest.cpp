// The camera picture's own scaler must give OpenCV's bytes at every size and position: each case is scaled
// next to cv::cvtColor + cv::resize and compared exactly, with the wide instructions and without.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ProceduralImage.h"
#include "platform/render/Raster.h"
#include "platform/render/Scaler.h"

using namespace Tovrel::Senvale::Platform;

namespace {

struct Case {
    cv::Size from, to;
    int channels;
};

cv::Mat Picture(cv::Size size, int channels, int seed) {
    cv::Mat bgr = ProceduralImage::Target(seed, {std::max(size.width, 16), std::max(size.height, 16)});
    cv::resize(bgr, bgr, size, 0, 0, cv::INTER_NEAREST);
    // Noise too, so that neighbouring pixels differ and every weight shows.
    cv::Mat noise(size, CV_8UC3);
    cv::randu(noise, 0, 256);
    cv::addWeighted(bgr, 0.5, noise, 0.5, 0, bgr);
    if (channels == 3)
        return bgr;
    cv::Mat out;
    cv::cvtColor(bgr, out, channels == 1 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGR2BGRA);
    if (channels == 4) {
        std::vector<cv::Mat> planes;
        cv::split(out, planes);
        cv::randu(planes[3], 0, 256); // alpha is not shown, whatever it holds
        cv::merge(planes, out);
    }
    return out;
}

} // namespace

TEST(ScalerTest, FillsAsConvertingAndResizingDoes) {
    const Case cases[] = {
        {{405, 720}, {720, 1280}, 3}, // a landscape camera on a portrait screen
        {{405, 720}, {720, 1280}, 1},   {{405, 720}, {720, 1280}, 4},
        {{1280, 720}, {1920, 1080}, 3}, // the bytes per row not a multiple of the wide steps'
        {{640, 480}, {643, 479}, 3},    {{17, 9}, {333, 101}, 3},
        {{5, 3}, {7, 11}, 3},           {{1, 1}, {9, 5}, 3},
        {{3, 40}, {40, 3}, 4},          {{720, 1280}, {405, 720}, 3}, // shrinking
        {{1000, 600}, {720, 400}, 1},   {{2000, 1000}, {720, 1280}, 3},
        {{1440, 2560}, {720, 1280}, 3}, // halved: OpenCV averages instead
        {{300, 200}, {300, 200}, 4},    {{301, 199}, {1280, 720}, 4},
    };
    struct Restore {
        ~Restore() { Raster::UseWideInstructions(true); }
    } restore;
    int seed = 1;
    for (const Case& c : cases) {
        // The picture is the bottom-right part of a larger one, as the camera's centre crop is a view into
        // its frame: reading past its rows' ends or its last row would show under the sanitizers.
        const cv::Mat whole = Picture({c.from.width + 7, c.from.height + 3}, c.channels, seed++);
        const cv::Mat picture = whole(cv::Rect(7, 3, c.from.width, c.from.height));
        cv::Mat bgr = picture, expected;
        if (c.channels != 3)
            cv::cvtColor(picture, bgr, c.channels == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
        cv::resize(bgr, expected, c.to, 0, 0, cv::INTER_LINEAR);
        for (const bool wide : {true, false}) {
            Raster::UseWideInstructions(wide);
            Raster::Scaler scaler;
            for (int round = 0; round < 2; ++round) { // the plan kept from the first frame
                cv::Mat canvas(c.to, CV_8UC3, cv::Scalar(1, 2, 3));
                scaler.Fill(picture, canvas);
                SCOPED_TRACE(testing::Message() << c.from << " x" << c.channels << " -> " << c.to
                                                << (wide ? " wide" : " portable") << " round " << round);
                ASSERT_EQ(cv::norm(canvas, expected, cv::NORM_INF), 0);
            }
        }
    }
}

TEST(ScalerTest, LeavesWhatItCannotTakeAlone) {
    Raster::Scaler scaler;
    cv::Mat canvas(8, 8, CV_8UC3, cv::Scalar(9, 9, 9));
    scaler.Fill(cv::Mat(4, 4, CV_16UC3, cv::Scalar(1000, 0, 0)), canvas);
    scaler.Fill(cv::Mat(4, 4, CV_8UC2, cv::Scalar(1, 2)), canvas);
    scaler.Fill(cv::Mat(), canvas);
    EXPECT_EQ(cv::norm(canvas, cv::Mat(8, 8, CV_8UC3, cv::Scalar(9, 9, 9)), cv::NORM_INF), 0);
    cv::Mat grey(8, 8, CV_8UC1, cv::Scalar(9)); // not a BGR canvas
    scaler.Fill(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), grey);
    EXPECT_EQ(cv::countNonZero(grey != 9), 0);
}
