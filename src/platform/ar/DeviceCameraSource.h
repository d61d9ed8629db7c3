/*
 * Wraps an OpenCV video capture as a live camera source. The constructor is private, so other code
 * gets an instance through Open; the size, rate and error getters return stored members without
 * asking the device.
 */
#pragma once
#include <opencv2/videoio.hpp>

#include "platform/ar/CameraSource.h"

namespace Tovrel::Senvale::Platform {

// A V4L2 camera (/dev/videoN) through OpenCV's videoio.
class DeviceCameraSource : public CameraSource {
public:
    // width/height/fps <= 0 keep the device's own mode.
    static std::unique_ptr<DeviceCameraSource> Open(const std::string& device, int width, int height,
                                                    double fps, std::string& error);

    bool Read(CameraFrame& frame) override;
    cv::Size FrameSize() const override { return size_; }
    double FramesPerSecond() const override { return fps_; }
    bool IsLive() const override { return true; }
    std::string Describe() const override { return "camera " + device_; }
    std::string Error() const override { return error_; }

private:
    // Only stores the device name: capture_ is still closed and size_ empty after construction.
    explicit DeviceCameraSource(std::string device) : device_(std::move(device)) {}
    std::string device_;
    cv::VideoCapture capture_;
    cv::Size size_;
    double fps_ = 30;
    int next_ = 0;
    std::string error_;
};

} // namespace Tovrel::Senvale::Platform
