#include "platform/ar/TargetRating.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/ar/DescriptorIndex.h"
#include "platform/ar/TargetFeatures.h"
#include "platform/ar/TrackerGeometry.h"

namespace Tovrel::Senvale::Platform {

namespace {

struct View {
    double shorterSide; // px
    double tilt;        // degrees about the horizontal axis, the far edge narrower
    double blur;        // px of motion, horizontal
    double contrast;    // share of the picture's contrast kept
    double darker;      // grey levels taken off
    double noise;       // sigma of the sensor noise, grey levels
};

// The four views, as the conditions of the rating benchmark (bench/tracker_rating.cpp) show them to the
// tracker: scale 12 % of a 720-line frame, tilt 55 degrees, 15 px of motion blur, dim light.
constexpr View kViews[4] = {
    {86, 0, 0, 1, 0, 0}, {216, 55, 0, 1, 0, 0}, {180, 0, 15, 1, 0, 0}, {180, 0, 0, 0.2, 60, 8}};
constexpr int kViewFeatures = 250;     // what a frame's search finds in a print of that size, about
constexpr int kViewFastThreshold = 12; // as the frame's search detects them
constexpr double kRatio = 0.8;         // the matcher's ratio test
constexpr float kInPlace = 3;          // px in the view: a match found where the feature truly is
// Features found again over the four views, from which the stars follow: measured on photographs and poor
// targets (docs/tracker-figures.md), a target under 15 loses most conditions and one over 80 loses none.
constexpr int kStarSteps[4] = {15, 30, 50, 80};
constexpr int kPoorBelow = 30; // two stars or fewer

// The view of picture as kViews[v] shows it, and where picture's pixels land in it.
cv::Mat RenderView(const cv::Mat& picture, const View& v, cv::Matx33d& toView) {
    const float w = float(picture.cols), h = float(picture.rows);
    // A strip of a picture is not drawn kilometres long to make its shorter side fit: its views stay within a
    // frame's width or so, and it is rated as small as it then is.
    constexpr double kLongestViewSide = 2048;
    const double scale = std::min(v.shorterSide / std::min(w, h), kLongestViewSide / std::max(w, h));
    const double a = v.tilt * CV_PI / 180;
    const float c = float(std::cos(a)), narrow = float(0.25 * std::sin(a));
    const float margin = 24; // plain ground around the print, as a frame has
    std::vector<cv::Point2f> from = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    std::vector<cv::Point2f> to = {{w * narrow, h * (1 - c) / 2},
                                   {w * (1 - narrow), h * (1 - c) / 2},
                                   {w, h * (1 + c) / 2},
                                   {0, h * (1 + c) / 2}};
    for (auto& p : to)
        p = p * float(scale) + cv::Point2f(margin, margin);
    toView = cv::getPerspectiveTransform(from, to);
    const cv::Size size(int(w * scale + 2 * margin), int(h * scale + 2 * margin));
    constexpr double kGround = 110;
    cv::Mat view(size, CV_8U, cv::Scalar(kGround));
    cv::warpPerspective(picture, view, cv::Mat(toView), size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    if (v.blur > 1) {
        const int length = int(std::lround(v.blur));
        cv::Mat kernel = cv::Mat::zeros(length, length, CV_32F);
        cv::line(kernel, {0, length / 2}, {length - 1, length / 2}, cv::Scalar(1.0));
        kernel /= cv::sum(kernel)[0];
        cv::filter2D(view, view, -1, kernel);
    }
    if (v.contrast != 1 || v.darker != 0 || v.noise > 0) {
        cv::Mat f;
        view.convertTo(f, CV_32F, v.contrast, kGround * (1 - v.contrast) - v.darker);
        if (v.noise > 0) {
            cv::Mat noise(f.size(), CV_32F);
            cv::RNG rng(7); // the same noise every time: a rating never changes from one load to the next
            rng.fill(noise, cv::RNG::NORMAL, 0, v.noise);
            f += noise;
        }
        f.convertTo(view, CV_8U);
    }
    return view;
}

// Distinct features of the picture found again in a view: a view feature whose nearest picture feature passes
// the ratio test and lies where that feature truly lands.
int FoundAgain(const cv::Mat& picture, const std::vector<cv::KeyPoint>& points, const cv::Mat& descriptors,
               const View& v) {
    cv::Matx33d toView;
    cv::Mat view = RenderView(picture, v, toView);
    std::vector<cv::KeyPoint> viewPoints;
    cv::Mat viewDescriptors;
    Features::MakeOrb(kViewFeatures, 4, kViewFastThreshold)
        ->detectAndCompute(view, cv::noArray(), viewPoints, viewDescriptors);
    if (descriptors.rows < 2 || viewDescriptors.empty())
        return 0;
    std::vector<cv::Point2f> where;
    cv::KeyPoint::convert(points, where);
    where = TrackerGeometry::Project(toView, where);
    std::vector<int> distances(descriptors.rows);
    int found = 0;
    for (int q = 0; q < viewDescriptors.rows; ++q) {
        DescriptorIndex::Distances(viewDescriptors.ptr<uchar>(q), descriptors, 0, distances.data());
        int best = 0, bestDistance = INT32_MAX, second = INT32_MAX;
        for (int j = 0; j < descriptors.rows; ++j) {
            if (distances[j] < bestDistance) {
                second = bestDistance;
                bestDistance = distances[j];
                best = j;
            } else if (distances[j] < second) {
                second = distances[j];
            }
        }
        if (bestDistance < kRatio * second &&
            TrackerGeometry::Length(where[best] - viewPoints[q].pt) < kInPlace)
            ++found;
    }
    return found;
}

} // namespace

const char* TargetRating::Weakest() const {
    return kViewNames[std::min_element(views.begin(), views.end()) - views.begin()];
}

std::string TargetRating::Describe() const {
    std::string out =
        std::to_string(stars) + " of 5 stars: " + std::to_string(features) + " features, found again";
    for (size_t v = 0; v < views.size(); ++v)
        out += std::string(v ? ", " : " ") + kViewNames[v] + " " + std::to_string(views[v]);
    return out;
}

TargetRating RateTarget(const cv::Mat& image) {
    cv::Mat gray;
    Features::ToGray(image, gray);
    TargetRating rating;
    if (gray.empty())
        return rating;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    Features::MakeOrb(1000, 8, 20)->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
    // A feature helps only if nothing elsewhere on the image looks like it: the points along one smooth edge
    // or a repeated pattern all share a descriptor and would fail the matcher's ratio test.
    constexpr double kSamePlace = 8;      // px: the same corner found again on another pyramid level
    constexpr int kDistinctDistance = 30; // bits of 256
    // Look-alike is mutual: each pair is compared once and marks both.
    std::vector<char> distinct(keypoints.size(), 1);
    std::vector<int> distances(descriptors.rows);
    for (int i = 0; i < descriptors.rows; ++i) {
        DescriptorIndex::Distances(descriptors.ptr<uchar>(i), descriptors, i + 1, distances.data());
        for (int j = i + 1; j < descriptors.rows; ++j)
            if (distances[j - i - 1] < kDistinctDistance &&
                TrackerGeometry::Length(keypoints[j].pt - keypoints[i].pt) > kSamePlace)
                distinct[i] = distinct[j] = 0;
    }
    constexpr int grid = 8;
    std::vector<int> cells(grid * grid, 0);
    std::vector<cv::KeyPoint> kept;
    cv::Mat keptDescriptors;
    for (size_t i = 0; i < keypoints.size(); ++i) {
        if (!distinct[i])
            continue;
        kept.push_back(keypoints[i]);
        keptDescriptors.push_back(descriptors.row(int(i)));
        const auto& k = keypoints[i];
        int cx = std::clamp(int(k.pt.x * grid / gray.cols), 0, grid - 1);
        int cy = std::clamp(int(k.pt.y * grid / gray.rows), 0, grid - 1);
        ++cells[cy * grid + cx];
    }
    rating.features = int(kept.size());
    rating.spread =
        double(std::count_if(cells.begin(), cells.end(), [](int n) { return n >= 1; })) / cells.size();
    for (size_t v = 0; v < rating.views.size(); ++v)
        rating.views[v] = FoundAgain(gray, kept, keptDescriptors, kViews[v]);
    const int found = rating.FoundAgain();
    // No star for a picture of which nothing is found again: nothing would recognise it.
    rating.stars = found == 0 ? 0
                              : 1 + int(std::count_if(std::begin(kStarSteps), std::end(kStarSteps),
                                                      [found](int step) { return found >= step; }));
    rating.poor = found < kPoorBelow;
    return rating;
}

} // namespace Tovrel::Senvale::Platform
