#include "platform/render/TargetSpace.h"

#include <cmath>

namespace Tovrel::Senvale::Platform {

namespace {
constexpr double kNear = 1e-3; // target widths in front of the camera
}

cv::Point2d TargetProjection::ImagePixel(double x, double z, cv::Size imageSize) {
    return {(x + 0.5) * imageSize.width, 0.5 * imageSize.height - z * imageSize.width};
}

std::optional<TargetProjection> TargetProjection::Make(const cv::Matx33d& homography, cv::Size imageSize,
                                                       cv::Size frameSize) {
    if (imageSize.width <= 0 || imageSize.height <= 0 || frameSize.width <= 0 || frameSize.height <= 0)
        return std::nullopt;
    const double w = imageSize.width, h = imageSize.height;
    const cv::Matx33d planeToImage(w, 0, 0.5 * w, 0, -w, 0.5 * h, 0, 0, 1);
    TargetProjection p;
    p.planeToFrame_ = homography * planeToImage;
    p.focal_ = frameSize.width;
    p.centre_ = {0.5 * frameSize.width, 0.5 * frameSize.height};
    const cv::Matx33d kInv(1 / p.focal_, 0, -p.centre_.x / p.focal_, 0, 1 / p.focal_, -p.centre_.y / p.focal_,
                           0, 0, 1);
    const cv::Matx33d m = kInv * p.planeToFrame_;
    cv::Vec3d c1(m(0, 0), m(1, 0), m(2, 0)), c2(m(0, 1), m(1, 1), m(2, 1)), t(m(0, 2), m(1, 2), m(2, 2));
    double scale = 0.5 * (cv::norm(c1) + cv::norm(c2));
    if (!(scale > 1e-12) || !std::isfinite(scale))
        return std::nullopt;
    // The homography is known up to a factor; the one that puts the target in front of the camera is wanted.
    if (t[2] < 0)
        scale = -scale;
    c1 /= scale;
    c2 /= scale;
    t /= scale;
    if (t[2] <= kNear)
        return std::nullopt;
    cv::Vec3d n = c1.cross(c2);
    const double nn = cv::norm(n);
    if (nn < 1e-12)
        return std::nullopt;
    // A target the camera sees shows it its printed side, whatever the view's mirroring did to the axes.
    n /= nn;
    if (n.dot(t) > 0)
        n = -n;
    p.axisX_ = c1;
    p.axisZ_ = c2;
    p.normal_ = n * std::sqrt(cv::norm(c1) * cv::norm(c2));
    p.origin_ = t;
    return p;
}

cv::Vec3d TargetProjection::ToCamera(const Vector3& q) const {
    return axisX_ * double(q.x) + normal_ * double(q.y) + axisZ_ * double(q.z) + origin_;
}

std::optional<cv::Point2d> TargetProjection::ToFrame(const Vector3& q) const {
    const cv::Vec3d c = ToCamera(q);
    if (c[2] <= kNear)
        return std::nullopt;
    return cv::Point2d(centre_.x + focal_ * c[0] / c[2], centre_.y + focal_ * c[1] / c[2]);
}

} // namespace Tovrel::Senvale::Platform
