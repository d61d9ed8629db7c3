#pragma once
#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform::Features {

// A frame in grey and its half-size picture, byte for byte what cv::cvtColor (BGR to grey) and cv::pyrDown
// give, made in one pass over the frame where the processor allows: each grey row is halved while it is
// still in the cache. A grey frame is shared, not copied.
void GrayAndHalf(const cv::Mat& frame, cv::Mat& gray, cv::Mat& half);

} // namespace Tovrel::Senvale::Platform::Features
