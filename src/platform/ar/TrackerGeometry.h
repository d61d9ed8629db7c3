#pragma once
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

using TargetCorners = std::array<cv::Point2f, 4>; // TL, TR, BR, BL of the target image, camera pixels

// Part of a camera frame in grey, as the search and the follower look at it.
struct GrayView {
    cv::Mat gray;     // part of the frame, grey
    cv::Mat half;     // the same at half size
    cv::Point offset; // of gray in the frame
};

// What the collection, the search and the follower of a tracker share: targets seen as quads in the camera
// image, and the thresholds more than one of them judges by.
namespace TrackerGeometry {

constexpr double kFullSizeBelow = 240; // diagonal, px: smaller targets are anchored and judged at full size
constexpr double kRansacConfidence = 0.995;

std::vector<cv::Point2f> Project(const cv::Matx33d& h, const std::vector<cv::Point2f>& points);
TargetCorners ProjectCorners(const cv::Matx33d& h, const TargetCorners& corners);

inline double Length(cv::Point2f a) {
    return std::sqrt(double(a.x) * a.x + double(a.y) * a.y);
}

// The longer diagonal.
double QuadSize(const TargetCorners& c);

// A projected target must look like a printed rectangle seen by a camera: convex and not mirrored, of a
// size a camera can see, and not squashed beyond what a steep view gives.
bool Plausible(const TargetCorners& c, cv::Size frame, cv::Size target);

} // namespace TrackerGeometry

} // namespace Tovrel::Senvale::Platform
