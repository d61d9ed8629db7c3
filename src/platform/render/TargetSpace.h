#pragma once
#include <optional>

#include <opencv2/core.hpp>

#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform {

// Target space: the object space of an ImageTarget's scene object.
//
// The target image lies in the local XZ plane, centred on the origin, 1 unit wide along +X and
// aspect = imageHeight / imageWidth units deep along Z; +X points to the image's right edge, +Z to its top
// edge, +Y out of the printed side, towards whoever looks at it. A point (x, 0, z) is the image pixel
//     u = (x + 0.5) * imageWidth,    v = (0.5 - z / aspect) * imageHeight = 0.5 * imageHeight - z *
//     imageWidth
// (continuous pixel coordinates: (0, 0) is the image's top-left corner, (imageWidth, imageHeight) its
// bottom-right), which the target's Homography() takes to the camera frame. So a Plane renderer with scale
// (1, 1, aspect) on the target covers the target image exactly.
//
// Points off the plane (y != 0) are placed by a pose recovered from the homography with a nominal camera:
// focal length equal to the frame width, principal point at the frame centre. Points on the plane go
// through the homography exactly whatever the real camera; off the plane the nominal camera only shapes
// the perspective, so things standing on a target lean and shrink as they would, near enough.
class TargetProjection {
public:
    // Nothing when the homography is degenerate (the target seen edge-on or not at all).
    static std::optional<TargetProjection> Make(const cv::Matx33d& homography, cv::Size imageSize,
                                                cv::Size frameSize);

    // Image pixel of a point of the target plane.
    static cv::Point2d ImagePixel(double x, double z, cv::Size imageSize);

    // Camera space of the nominal camera (x right, y down, z forward), in units of the target's width.
    cv::Vec3d ToCamera(const Vector3& targetPoint) const;
    // Camera-frame pixel of a target-space point; nothing when it lies behind the camera (or too close).
    std::optional<cv::Point2d> ToFrame(const Vector3& targetPoint) const;

    double Focal() const { return focal_; }
    cv::Point2d PrincipalPoint() const { return centre_; }
    const cv::Matx33d& PlaneToFrame() const { return planeToFrame_; } // (x, z, 1) -> frame pixel

private:
    cv::Matx33d planeToFrame_;
    cv::Vec3d axisX_, axisZ_, normal_, origin_;
    double focal_ = 1;
    cv::Point2d centre_;
};

} // namespace Tovrel::Senvale::Platform
