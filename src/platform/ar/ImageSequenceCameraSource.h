#pragma once
#include "platform/ar/CameraSource.h"

namespace Tovrel::Senvale::Platform {

// Numbered image files, printf style: "frames/%04d.png" reads frames/0000.png, frames/0001.png, ... (or
// from 1 when there is no 0), until a number is missing.
class ImageSequenceCameraSource : public CameraSource {
public:
    static std::unique_ptr<ImageSequenceCameraSource> Open(const std::string& pattern, double fps, bool loop,
                                                           std::string& error);
    // The file name for one number, or "" when the pattern is not a single %d conversion (with optional
    // zero flag and width) and literal text with %% escapes. Never hands the pattern to printf.
    static std::string FileFor(const std::string& pattern, int number);

    bool Read(CameraFrame& frame) override;
    bool IsEndless() const override { return loop_; }
    cv::Size FrameSize() const override { return size_; }
    double FramesPerSecond() const override { return fps_; }
    std::string Describe() const override { return "image sequence " + pattern_; }
    std::string Error() const override { return error_; }

private:
    ImageSequenceCameraSource(std::string pattern, double fps, bool loop)
        : pattern_(std::move(pattern)), fps_(fps), loop_(loop) {}
    bool LoadNumber(int number, cv::Mat& image);

    std::string pattern_;
    double fps_;
    bool loop_;
    int first_ = 0;
    int number_ = 0;
    int next_ = 0;
    cv::Size size_;
    cv::Mat firstImage_;
    std::string error_;
};

} // namespace Tovrel::Senvale::Platform
