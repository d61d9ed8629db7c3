/*
 * Projects points and target corners through a homography and judges whether the quad that comes
 * out can be a real sighting of the target. Corners go through ProjectCorners in the order TL, TR,
 * BR, BL, which Plausible relies on when it compares edges. Nothing here keeps state, so calls may
 * come in any order.
 */
#include "platform/ar/TrackerGeometry.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace Tovrel::Senvale::Platform::TrackerGeometry {

std::vector<cv::Point2f> Project(const cv::Matx33d& h, const std::vector<cv::Point2f>& points) {
    std::vector<cv::Point2f> out;
    // perspectiveTransform raises an error on an empty input, so no points give an empty list.
    if (!points.empty())
        cv::perspectiveTransform(points, out, cv::Mat(h));
    return out;
}

TargetCorners ProjectCorners(const cv::Matx33d& h, const TargetCorners& corners) {
    std::vector<cv::Point2f> in(corners.begin(), corners.end());
    std::vector<cv::Point2f> out = Project(h, in);
    return {out[0], out[1], out[2], out[3]};
}

namespace {
double Cross(cv::Point2f a, cv::Point2f b) {
    return double(a.x) * b.y - double(a.y) * b.x;
}
} // namespace

bool Plausible(const TargetCorners& c, cv::Size frame, cv::Size target) {
    constexpr double kMinCornerAngle = 15, kMaxCornerAngle = 165; // degrees
    constexpr double kMinArea = 400, kMinAreaShare = 0.0005, kMaxAreaShare = 16;
    constexpr double kMaxOppositeSides = 6, kMaxAspectChange = 4;
    for (const auto& p : c)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    for (int i = 0; i < 4; ++i) {
        cv::Point2f e1 = c[(i + 1) % 4] - c[i], e2 = c[(i + 2) % 4] - c[(i + 1) % 4];
        // With y pointing down, an unmirrored quad turns the same way at each corner: edges (10,0)
        // then (0,10) give +100. A mirrored, dented or flat corner gives zero or less.
        if (Cross(e1, e2) <= 0)
            return false;
        // The minus turns the edge arriving at the corner back, so a square corner gives 0 and a
        // sharp one nears 1.
        double cosine = -(double(e1.x) * e2.x + double(e1.y) * e2.y) / (Length(e1) * Length(e2) + 1e-9);
        if (cosine > std::cos(kMinCornerAngle * CV_PI / 180) ||
            cosine < std::cos(kMaxCornerAngle * CV_PI / 180))
            return false;
    }
    double area = std::abs(cv::contourArea(std::vector<cv::Point2f>(c.begin(), c.end())));
    double frameArea = double(frame.area());
    // At 1280 x 720 the least area is 0.0005 * 921600 = 460.8 px; at 640 x 480 the fixed 400
    // holds.
    if (area < std::max(kMinArea, kMinAreaShare * frameArea) || area > kMaxAreaShare * frameArea)
        return false;
    double top = Length(c[1] - c[0]), bottom = Length(c[2] - c[3]);
    double left = Length(c[3] - c[0]), right = Length(c[2] - c[1]);
    if (std::max(top, bottom) > kMaxOppositeSides * std::min(top, bottom) ||
        std::max(left, right) > kMaxOppositeSides * std::min(left, right))
        return false;
    // A 512 x 256 target (2.0) seen as 200 x 200 (1.0) gives r = 0.5, within 0.25 to 4.
    double aspect = (top + bottom) / (left + right + 1e-9);
    double targetAspect = double(target.width) / std::max(1, target.height);
    double r = aspect / targetAspect;
    return r > 1 / kMaxAspectChange && r < kMaxAspectChange;
}

double QuadSize(const TargetCorners& c) {
    return std::max(Length(c[2] - c[0]), Length(c[3] - c[1]));
}

} // namespace Tovrel::Senvale::Platform::TrackerGeometry
