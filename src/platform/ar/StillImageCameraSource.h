/*
 * Declares a camera source that repeats a held picture; Open builds one from a file, the
 * constructor from a picture in memory, and Read counts the frames.
 */
#pragma once
#include "platform/ar/CameraSource.h"

namespace Tovrel::Senvale::Platform {

// One image shown in every frame.
class StillImageCameraSource : public CameraSource {
public:
    // Returns nullptr and fills error when the file is missing or cannot be read as an image.
    static std::unique_ptr<StillImageCameraSource> Open(const std::string& path, double fps, int frames,
                                                        std::string& error);
    explicit StillImageCameraSource(cv::Mat image, double fps = 30, int frames = -1,
                                    std::string name = "image");

    bool Read(CameraFrame& frame) override;
    bool IsEndless() const override { return true; }
    cv::Size FrameSize() const override { return image_.size(); }
    double FramesPerSecond() const override { return fps_; }
    std::string Describe() const override { return "still image " + name_; }

private:
    cv::Mat image_;
    double fps_;
    int frames_; // < 0: without end
    std::string name_;
    // Index of the next frame, and so also the number already served.
    int next_ = 0;
};

} // namespace Tovrel::Senvale::Platform
