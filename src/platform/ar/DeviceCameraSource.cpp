/*
 * Delivers a V4L2 device's pictures as three-channel frames through OpenCV's capture. Open asks
 * for the wanted size and rate before reading both back, since a driver may settle on other
 * values, and the source keeps what was read back. Read then numbers and times each picture.
 */
#include "platform/ar/DeviceCameraSource.h"

#include <filesystem>

#include <opencv2/imgproc.hpp>

namespace Tovrel::Senvale::Platform {

std::unique_ptr<DeviceCameraSource> DeviceCameraSource::Open(const std::string& device, int width, int height,
                                                             double fps, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(device, ec)) {
        error = "Camera source '" + device + "': no such device";
        return nullptr;
    }
    std::unique_ptr<DeviceCameraSource> source(new DeviceCameraSource(device));
    if (!source->capture_.open(device, cv::CAP_V4L2)) {
        error = "Camera source '" + device + "': the device cannot be opened";
        return nullptr;
    }
    // Width and height count only as a pair; one alone leaves the device's own size.
    if (width > 0 && height > 0) {
        source->capture_.set(cv::CAP_PROP_FRAME_WIDTH, width);
        source->capture_.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    }
    if (fps > 0)
        source->capture_.set(cv::CAP_PROP_FPS, fps);
    source->size_ = cv::Size(static_cast<int>(source->capture_.get(cv::CAP_PROP_FRAME_WIDTH)),
                             static_cast<int>(source->capture_.get(cv::CAP_PROP_FRAME_HEIGHT)));
    double deviceFps = source->capture_.get(cv::CAP_PROP_FPS);
    // Never zero, because Read divides by it: the reported rate first, then the requested one,
    // then 30.
    source->fps_ = deviceFps > 0 ? deviceFps : (fps > 0 ? fps : 30);
    if (source->size_.empty()) {
        error = "Camera source '" + device + "': the device reports no picture size";
        return nullptr;
    }
    return source;
}

bool DeviceCameraSource::Read(CameraFrame& frame) {
    cv::Mat image;
    if (!capture_.read(image) || image.empty()) {
        error_ = "camera " + device_ + " stopped delivering pictures";
        return false;
    }
    if (image.channels() != 3) {
        cv::Mat bgr;
        cv::cvtColor(image, bgr, image.channels() == 4 ? cv::COLOR_BGRA2BGR : cv::COLOR_GRAY2BGR);
        image = bgr;
    }
    frame.image = image;
    double ms = capture_.get(cv::CAP_PROP_POS_MSEC);
    // Without a device timestamp the time comes from the count before it is raised: at 30 fps,
    // index 60 gives 2 seconds.
    frame.time = ms > 0 ? ms / 1000.0 : next_ / fps_;
    frame.index = next_++;
    // A caller may reuse one frame, so truth left by another source must go.
    frame.truth.clear();
    return true;
}

} // namespace Tovrel::Senvale::Platform
