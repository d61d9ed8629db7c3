#pragma once
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace Tovrel::Senvale::Platform {

// ORB features of a picture over several levels: the same keypoints, in the same order, and the same
// descriptors as cv::ORB made with Features::MakeOrb(features, levels, fastThreshold), found level by level
// (cv::ORB judges each level's corners apart from the others'), each level's picture made by
// Features::ResizeLinearExact instead of OpenCV's exact linear resize, whose general path for a step of 1.2
// cost a searched frame a tenth of its time.
class LevelOrb {
public:
    LevelOrb(int features, int levels, int fastThreshold);

    // As cv::ORB::detectAndCompute; mask may be empty.
    void DetectAndCompute(const cv::Mat& image, const cv::Mat& mask, std::vector<cv::KeyPoint>& keypoints,
                          cv::Mat& descriptors);

private:
    std::vector<cv::Ptr<cv::ORB>> levelOrbs_; // one level each, with that level's share of the features
    std::vector<float> scales_;
};

namespace Features {

// cv::resize(src, dst, size, 0, 0, cv::INTER_LINEAR_EXACT) of a grey 8-bit picture, byte for byte.
void ResizeLinearExact(const cv::Mat& src, cv::Size size, cv::Mat& dst);

} // namespace Features

} // namespace Tovrel::Senvale::Platform
