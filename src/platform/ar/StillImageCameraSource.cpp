/*
 * Serves one loaded picture as a run of camera frames, with index and time counted up by Read.
 */
#include "platform/ar/StillImageCameraSource.h"

#include <filesystem>

#include <opencv2/imgcodecs.hpp>

namespace Tovrel::Senvale::Platform {

std::unique_ptr<StillImageCameraSource> StillImageCameraSource::Open(const std::string& path, double fps,
                                                                     int frames, std::string& error) {
    // With an error code, a failed file query returns false and does not throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "Camera source '" + path + "': no such file";
        return nullptr;
    }
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    if (image.empty()) {
        error = "Camera source '" + path + "': cannot read the image";
        return nullptr;
    }
    return std::make_unique<StillImageCameraSource>(image, fps, frames, path);
}

// An fps of 0 or less becomes 30, so Read can divide by it.
StillImageCameraSource::StillImageCameraSource(cv::Mat image, double fps, int frames, std::string name)
    : image_(std::move(image)), fps_(fps > 0 ? fps : 30), frames_(frames), name_(std::move(name)) {}

bool StillImageCameraSource::Read(CameraFrame& frame) {
    // With frames_ at 3, indices 0, 1 and 2 are served and the fourth call returns false; a
    // negative count never stops.
    if (frames_ >= 0 && next_ >= frames_)
        return false;
    // A copy each time: whoever gets the frame may draw on it.
    frame.image = image_.clone();
    frame.index = next_;
    frame.time = next_ / fps_;
    frame.truth.clear();
    ++next_;
    return true;
}

} // namespace Tovrel::Senvale::Platform
