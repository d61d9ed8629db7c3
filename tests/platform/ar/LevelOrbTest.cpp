/*
 * Holds two routines against OpenCV on the same input and asks for identical results, not merely
 * close ones. The first test compares resized pictures byte for byte with cv::resize. The second
 * crosses settings, masks and pictures, and compares the keypoints and descriptor rows of LevelOrb
 * with those of a reference detector built from the same three arguments.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/LevelOrb.h"
#include "platform/ar/ProceduralImage.h"
#include "platform/ar/TargetFeatures.h"

using namespace Tovrel::Senvale::Platform;

namespace {

// The procedural pictures have three colour channels, while the routines are compared on
// single-channel ones.
cv::Mat Gray(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

} // namespace

// Every level of a searched frame is made by it: it must be OpenCV's bytes exactly.
TEST(LevelOrb, ResizeGivesOpenCvsBytes) {
    cv::Mat noise(720, 1280, CV_8U);
    // The upper bound is exclusive, so the noise covers every byte value from 0 to 255.
    cv::randu(noise, 0, 256);
    cv::Mat print = Gray(ProceduralImage::Target(9, {640, 360}));
    // The noise cases with a rectangle are views into the large matrix. Their rows lie 1280 bytes
    // apart whatever their width, so code that took the width for the row distance would fail.
    struct Case {
        const char* name;
        cv::Mat picture;
        cv::Size size;
    } cases[] = {{"a searched frame's second level", print, {533, 300}},
                 {"noise, one level down", noise(cv::Rect(0, 0, 640, 360)), {533, 300}},
                 {"noise, several levels down", noise, {370, 208}},
                 {"odd sides", noise(cv::Rect(3, 5, 507, 421)), {423, 351}},
                 {"larger", noise(cv::Rect(0, 0, 301, 207)), {517, 333}},
                 {"wider only", noise(cv::Rect(0, 0, 100, 90)), {161, 90}},
                 {"to one pixel", noise(cv::Rect(0, 0, 40, 30)), {1, 1}},
                 {"one row", noise(cv::Rect(0, 0, 200, 1)), {123, 1}},
                 {"exact half", noise(cv::Rect(0, 0, 200, 100)), {100, 50}},
                 {"same size", noise(cv::Rect(0, 0, 64, 48)), {64, 48}}};
    for (const auto& c : cases) {
        cv::Mat expected, got;
        // Zero for both factors makes OpenCV derive them from the sizes, separately for each
        // direction.
        cv::resize(c.picture, expected, c.size, 0, 0, cv::INTER_LINEAR_EXACT);
        Features::ResizeLinearExact(c.picture, c.size, got);
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        // The infinity norm is the largest difference of any byte, so 0 means that all bytes
        // agree.
        EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0) << c.name;
    }
}

// The levels found one by one must give cv::ORB's own features: every match and pose depends on them.
TEST(LevelOrb, GivesCvOrbsFeaturesExactly) {
    cv::Mat background = Gray(ProceduralImage::Background(41, {640, 360}));
    cv::Mat print = Gray(ProceduralImage::Target(17, {640, 360}));
    cv::Mat noise = Gray(ProceduralImage::Noise(5, {640, 360}));
    cv::Mat scene = background.clone();
    cv::Mat small;
    cv::resize(print, small, {200, 150});
    small.copyTo(scene(cv::Rect(380, 170, 200, 150)));
    cv::Mat large = Gray(ProceduralImage::Background(7, {1280, 720}));
    // A uniform picture has no corners and covers the case of an empty result.
    cv::Mat flat(360, 640, CV_8U, cv::Scalar(128));
    cv::Mat hole(360, 640, CV_8U, cv::Scalar(255));
    cv::circle(hole, {300, 180}, 120, cv::Scalar(0), cv::FILLED);
    // Only columns 0 to 399 are searched, so this mask cuts through the print that lies at columns
    // 380 to 579 of the scene.
    cv::Mat edge(360, 640, CV_8U, cv::Scalar(0));
    edge(cv::Rect(0, 0, 400, 360)).setTo(255);
    struct Picture {
        const char* name;
        cv::Mat image;
    } pictures[] = {{"sparse background", background},
                    {"print", print},
                    {"noise", noise},
                    {"print on a background", scene},
                    {"flat", flat},
                    {"part of a larger frame", large(cv::Rect(387, 150, 506, 420))}};
    struct Settings {
        int features, levels;
    } settings[] = {{500, 2}, {600, 1}, {500, 8}, {3, 3}};
    // Four settings, three mask choices and six pictures give 72 comparisons.
    for (const auto& s : settings)
        for (const cv::Mat* mask : std::vector<const cv::Mat*>{nullptr, &hole, &edge}) {
            // One detector serves all six pictures in turn, so anything left over from the
            // previous picture would show up as a difference.
            LevelOrb orb(s.features, s.levels, 12);
            auto reference = Features::MakeOrb(s.features, s.levels, 12);
            for (const auto& p : pictures) {
                // Masks are 640 by 360, so the 506 by 420 part of the larger frame runs without
                // one in every round.
                cv::Mat m = mask && mask->size() == p.image.size() ? *mask : cv::Mat();
                std::vector<cv::KeyPoint> expected, got;
                cv::Mat expectedRows, gotRows;
                reference->detectAndCompute(p.image, m, expected, expectedRows);
                orb.DetectAndCompute(p.image, m, got, gotRows);
                std::string what = std::string(p.name) + ", " + std::to_string(s.features) + " features, " +
                                   std::to_string(s.levels) + " levels" + (m.empty() ? "" : ", masked");
                ASSERT_EQ(got.size(), expected.size()) << what;
                // Compares by index, so the order of the keypoints must match too, and
                // floating-point fields must be equal without tolerance.
                for (size_t i = 0; i < got.size(); ++i) {
                    ASSERT_EQ(got[i].pt, expected[i].pt) << what << ", keypoint " << i;
                    ASSERT_EQ(got[i].angle, expected[i].angle) << what << ", keypoint " << i;
                    ASSERT_EQ(got[i].size, expected[i].size) << what << ", keypoint " << i;
                    ASSERT_EQ(got[i].octave, expected[i].octave) << what << ", keypoint " << i;
                    ASSERT_EQ(got[i].response, expected[i].response) << what << ", keypoint " << i;
                }
                ASSERT_EQ(gotRows.rows, expectedRows.rows) << what;
                // Without keypoints there are no descriptor rows to compare. Otherwise the Hamming
                // norm counts differing bits, and not one is allowed.
                if (!got.empty()) {
                    EXPECT_EQ(cv::norm(gotRows, expectedRows, cv::NORM_HAMMING), 0) << what;
                }
            }
        }
}
