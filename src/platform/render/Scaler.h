#pragma once
#include <memory>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform::Raster {

// Fills a BGR canvas with a picture (8-bit grey, BGR or BGRA) scaled to the canvas's size: the same bytes
// as converting it to BGR and then cv::resize with INTER_LINEAR, but written straight into the canvas with
// no converted copy in between, and with what each column and row reads worked out once and kept while the
// sizes stay the same (a camera's frames all have one size). Eight columns at a time with AVX2 where the
// processor has it (UseWideInstructions), the same bytes either way. Not shared between threads.
class Scaler {
public:
    Scaler();
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // Does nothing for a picture of another depth or channel count, or a canvas that is not CV_8UC3.
    void Fill(const cv::Mat& picture, cv::Mat& canvas);

    struct Plan;

private:
    std::unique_ptr<Plan> plan_;
    cv::Mat converted_; // a picture converted to BGR, for the few scales the plan does not take
};

} // namespace Tovrel::Senvale::Platform::Raster
