#pragma once
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/ar/LevelOrb.h"

namespace Tovrel::Senvale::Platform {

// Binary corner features with where they lie, how large their patch is and which way it faces: enough to
// tell a chance match from a real one before any pose is fitted.
struct FeatureSet {
    std::vector<cv::Point2f> points; // pixels of the image they describe (for frames: full-resolution pixels)
    std::vector<float> angles;       // degrees
    std::vector<float> sizes;        // patch diameter, same pixels as points
    std::vector<float> heights; // for targets: the target's shorter side at the scale the feature was found
    cv::Mat descriptors;

    int Count() const { return int(points.size()); }
    void Clear();
};

namespace Features {

// Grey view of a BGR, BGRA or grey 8-bit picture; a grey one is shared, not copied.
void ToGray(const cv::Mat& in, cv::Mat& out);

// The one ORB configuration used everywhere, so that target and frame descriptors stay comparable.
cv::Ptr<cv::ORB> MakeOrb(int features, int levels, int fastThreshold);

// Scale step between the levels of a target's feature pyramid (and of a frame's).
constexpr double kLevelScale = 1.2;

// Features of a target's working image at every level from its own size down to the level whose shorter
// side is about smallestSide. Each level is framed with a plain border so that corners near the image's edge
// still get a descriptor, and gets its own budget (levelBudget at full size, less further down, never below
// minLevelBudget) so that small sizes are not starved by large ones. Points, sizes and heights are in
// working-image pixels.
FeatureSet TargetPyramid(const cv::Mat& work, int smallestSide, int levelBudget, int minLevelBudget);

// Detects and describes features of image (under mask, which may be empty) with orb and appends them to out,
// mapped to frame pixels by p * scale + offset.
void DetectInto(cv::ORB& orb, const cv::Mat& image, const cv::Mat& mask, float scale, cv::Point2f offset,
                FeatureSet& out);
// The same with cv::ORB's features found level by level (the same features).
void DetectInto(LevelOrb& orb, const cv::Mat& image, const cv::Mat& mask, float scale, cv::Point2f offset,
                FeatureSet& out);

// A grey 8-bit picture packed without loss (a print to about a fifth), and unpacked again; unpacking gives
// an empty picture when packed is not a picture of exactly that size.
bool PackPicture(const cv::Mat& picture, std::vector<uchar>& out);
cv::Mat UnpackPicture(const std::vector<uchar>& packed, cv::Size size);

} // namespace Features

} // namespace Tovrel::Senvale::Platform
