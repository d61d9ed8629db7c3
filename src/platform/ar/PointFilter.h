#pragma once
#include <opencv2/core/types.hpp>

namespace Tovrel::Senvale::Platform {

// Speed-adaptive low-pass filter for a noisy point: strong smoothing while it is still (no jitter), little
// while it moves fast (no lag). Speed is how fast the point moves whichever way, so a hand shaking back and
// forth counts as fast although its mean velocity is nil, and is followed closely rather than averaged.
// minCutoff in Hz, beta in Hz per px/s of speed, speedCutoff in Hz for the speed estimate itself.
class PointFilter {
public:
    PointFilter(double minCutoff = 1.0, double beta = 0.0, double speedCutoff = 1.0)
        : minCutoff_(minCutoff), beta_(beta), speedCutoff_(speedCutoff) {}

    cv::Point2d Filter(cv::Point2d value, double time);
    void Reset() { initialised_ = false; }

private:
    double minCutoff_, beta_, speedCutoff_;
    bool initialised_ = false;
    cv::Point2d value_;
    double speed_ = 0, time_ = 0;
};

} // namespace Tovrel::Senvale::Platform
