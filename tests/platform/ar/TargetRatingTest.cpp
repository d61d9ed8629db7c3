#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ImageTargetTracker.h"
#include "platform/ar/ProceduralImage.h"
#include "platform/ar/TargetRating.h"

using namespace Tovrel::Senvale::Platform;

namespace {

cv::Mat Rich() {
    return ProceduralImage::Target(61, {640, 480});
}

} // namespace

// The pictures the rating benchmark measures, in small: the order of their stars is the order in which they
// track under hard conditions (docs/tracker-figures.md), not the order of their corner counts.
TEST(TargetRating, OrdersPicturesAsTheyTrack) {
    cv::Mat small, dull, tiled, corner(360, 480, CV_8UC3, cv::Scalar(230, 230, 230));
    cv::resize(Rich(), small, {96, 72}, 0, 0, cv::INTER_AREA);
    Rich().convertTo(dull, CV_8U, 0.25, 96);
    cv::repeat(ProceduralImage::Target(7, {64, 48}), 10, 10, tiled);
    ProceduralImage::Target(72, {120, 90}).copyTo(corner(cv::Rect(10, 10, 120, 90)));
    struct Case {
        const char* name;
        cv::Mat picture;
        int fewestStars, mostStars;
    } cases[] = {
        {"rich poster", Rich(), 4, 5},
        // Few pixels, but every corner survives being small: it tracks as well as the large one.
        {"the same poster at 96x72", small, 3, 5},
        {"texture in one corner", corner, 1, 2},
        {"a quarter of the contrast", dull, 0, 2},
        {"one pattern repeated", tiled, 0, 1},
    };
    for (const auto& c : cases) {
        ImageTargetTracker tracker;
        std::string error;
        tracker.AddTarget(c.name, c.picture, error);
        const TargetRating* r = tracker.Rating(c.name);
        const TargetRating rating = r ? *r : RateTarget(c.picture);
        EXPECT_GE(rating.stars, c.fewestStars) << c.name << ": " << rating.Describe();
        EXPECT_LE(rating.stars, c.mostStars) << c.name << ": " << rating.Describe();
        EXPECT_EQ(rating.poor, rating.stars <= 2) << c.name;
    }
}

TEST(TargetRating, IsTheSameEveryTime) {
    const TargetRating a = RateTarget(Rich()), b = RateTarget(Rich());
    EXPECT_EQ(a.views, b.views);
    EXPECT_EQ(a.stars, b.stars);
}

TEST(ImageTargetTracker, NamesTargetsThatLookAlikeOnce) {
    // The same poster photographed again from an angle, and a poster of its own.
    cv::Mat angled;
    const cv::Point2f from[] = {{0, 0}, {640, 0}, {640, 480}, {0, 480}};
    const cv::Point2f to[] = {{60, 30}, {600, 0}, {640, 480}, {20, 450}};
    cv::warpPerspective(Rich(), angled, cv::getPerspectiveTransform(from, to), {640, 480}, cv::INTER_LINEAR,
                        cv::BORDER_REPLICATE);
    ImageTargetTracker tracker;
    std::string error;
    ASSERT_TRUE(tracker.AddTarget("poster", Rich(), error)) << error;
    ASSERT_TRUE(tracker.AddTarget("other", ProceduralImage::Target(62, {640, 480}), error)) << error;
    EXPECT_TRUE(tracker.LookAlikes().empty());
    ASSERT_TRUE(tracker.AddTarget("poster again", angled, error)) << error;
    const auto alike = tracker.LookAlikes();
    ASSERT_EQ(alike.size(), 1u);
    EXPECT_EQ(alike[0].first == "poster" ? alike[0].second : alike[0].first, "poster again");
    EXPECT_GE(alike[0].shared, 25);
}
