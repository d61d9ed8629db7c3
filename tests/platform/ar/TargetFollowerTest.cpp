#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/ar/ProceduralImage.h"
#include "platform/ar/TargetFollower.h"

using namespace Tovrel::Senvale::Platform;

namespace {

cv::Mat Gray(const cv::Mat& bgr) {
    cv::Mat g;
    cv::cvtColor(bgr, g, cv::COLOR_BGR2GRAY);
    return g;
}

// The picture moved a little and turned, as the next frame of a hand-held camera.
cv::Mat Moved(const cv::Mat& picture, double dx, double dy, double degrees) {
    cv::Mat m = cv::getRotationMatrix2D({picture.cols / 2.f, picture.rows / 2.f}, degrees, 1.0);
    m.at<double>(0, 2) += dx;
    m.at<double>(1, 2) += dy;
    cv::Mat out;
    cv::warpAffine(picture, out, m, picture.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    return out;
}

} // namespace

// The flow with the derivatives worked out only where it reads them gives the very answers of the library's
// flow over pyramids built with all their derivatives: every point, found or lost, to the bit.
TEST(PointFlow, FindsExactlyWhatTheFullPyramidsFind) {
    cv::Mat print = Gray(ProceduralImage::Target(5, {520, 410}));
    cv::Mat room = Gray(ProceduralImage::Background(9, {700, 500}));
    cv::Mat noise(61, 47, CV_8U);
    cv::randu(noise, 0, 256);
    struct Case {
        const char* name;
        cv::Mat prev, next;
        int points; // many enough and every level is worked out whole
        int levels;
        bool guess;
    } cases[] = {
        {"few points, three levels", print, Moved(print, 3.5, -2.25, 1.5), 40, 3, false},
        {"few points, four levels, a first guess", print, Moved(print, 12, 7, -3), 60, 4, true},
        {"many points", room, Moved(room, -6, 4.5, 2), 900, 4, true},
        {"part of a larger picture", room(cv::Rect(33, 21, 301, 257)),
         Moved(room, 2, 1, 0)(cv::Rect(33, 21, 301, 257)), 50, 3, false},
        {"small picture: the pyramid stops early", noise, Moved(noise, 1.5, 0.5, 0), 30, 4, false},
        {"moved out of the picture", room, Moved(room, 24, -18, 4), 400, 3, true},
        {"one level, guesses far off", noise, Moved(noise, 3, 2, 10), 300, 0, true},
    };
    const cv::Size window(15, 15);
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03);
    std::mt19937 rng(3);
    PointFlow flow; // one for all cases: what it keeps from a call must not leak into the next
    for (const auto& c : cases) {
        // Points all over, some on the edge, some beyond it, some far outside.
        std::uniform_real_distribution<float> x(-20.f, c.prev.cols + 20.f), y(-20.f, c.prev.rows + 20.f);
        std::vector<cv::Point2f> from, guess;
        for (int i = 0; i < c.points; ++i) {
            from.emplace_back(x(rng), y(rng));
            guess.push_back(from.back() + cv::Point2f(float(i % 7) * 6 - 18, float(i % 5) * 6 - 12));
        }
        from.emplace_back(0.f, 0.f);
        from.emplace_back(float(c.prev.cols - 1), float(c.prev.rows - 1));
        from.emplace_back(-400.f, 30.f);
        guess.resize(from.size(), {5.f, 5.f});

        std::vector<cv::Mat> fullPrev, fullNext;
        cv::buildOpticalFlowPyramid(c.prev, fullPrev, window, c.levels, true);
        cv::buildOpticalFlowPyramid(c.next, fullNext, window, c.levels, true);
        std::vector<cv::Point2f> expected = guess;
        std::vector<uchar> expectedStatus;
        std::vector<float> err;
        int flags = c.guess ? cv::OPTFLOW_USE_INITIAL_FLOW : 0;
        cv::calcOpticalFlowPyrLK(fullPrev, fullNext, from, expected, expectedStatus, err, window, c.levels,
                                 criteria, flags);

        std::vector<cv::Mat> prev, next;
        PointFlow::BuildPyramid(c.prev, prev, window, c.levels);
        PointFlow::BuildPyramid(c.next, next, window, c.levels);
        std::vector<cv::Point2f> found = guess;
        std::vector<uchar> status;
        flow.Flow(prev, next, from, found, status, window, c.levels, criteria, flags);

        ASSERT_EQ(found.size(), expected.size()) << c.name;
        ASSERT_EQ(status, expectedStatus) << c.name;
        EXPECT_EQ(std::memcmp(found.data(), expected.data(), found.size() * sizeof(cv::Point2f)), 0)
            << c.name;
        int kept = 0;
        for (uchar s : status)
            kept += s;
        EXPECT_GT(kept, int(from.size()) / 3) << c.name; // the case does follow points
        EXPECT_LT(kept, int(from.size())) << c.name;     // and loses some
    }
}
