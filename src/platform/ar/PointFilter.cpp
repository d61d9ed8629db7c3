#include "platform/ar/PointFilter.h"

#include <cmath>
#include <numbers>

namespace Tovrel::Senvale::Platform {

namespace {
double Alpha(double cutoff, double dt) {
    double tau = 1.0 / (2 * std::numbers::pi * cutoff);
    return 1.0 / (1.0 + tau / dt);
}
} // namespace

cv::Point2d PointFilter::Filter(cv::Point2d value, double time) {
    if (!initialised_) {
        initialised_ = true;
        value_ = value;
        speed_ = 0;
        time_ = time;
        return value;
    }
    double dt = time - time_;
    // A repeated or backwards timestamp (still image, restarted source) still counts as one frame.
    if (!(dt > 1e-6))
        dt = 1.0 / 30;
    time_ = time;
    double rawSpeed = cv::norm(value - value_) / dt;
    speed_ += Alpha(speedCutoff_, dt) * (rawSpeed - speed_);
    double cutoff = minCutoff_ + beta_ * speed_;
    value_ += Alpha(cutoff, dt) * (value - value_);
    return value_;
}

} // namespace Tovrel::Senvale::Platform
