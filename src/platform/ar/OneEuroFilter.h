#pragma once
#include <opencv2/core/types.hpp>

namespace Tovrel::Senvale::Platform {

// Speed-adaptive low-pass filter for one noisy value: strong smoothing while the value is still (no jitter),
// little while it moves fast (no lag). minCutoff in Hz, beta per unit of speed.
class OneEuroFilter {
public:
    OneEuroFilter(double minCutoff = 1.0, double beta = 0.0, double derivativeCutoff = 1.0)
        : minCutoff_(minCutoff), beta_(beta), derivativeCutoff_(derivativeCutoff) {}

    double Filter(double value, double time);
    void Reset() { initialised_ = false; }
    bool Initialised() const { return initialised_; }

private:
    double minCutoff_, beta_, derivativeCutoff_;
    bool initialised_ = false;
    double value_ = 0, derivative_ = 0, time_ = 0;
};

// The same for a point, smoothed by how fast it moves whichever way: a hand shaking back and forth is fast
// although its mean velocity is nil, so it is followed closely, not averaged.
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
