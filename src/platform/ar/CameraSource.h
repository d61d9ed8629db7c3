#pragma once
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// Where a target truly is in a camera frame (known only for synthetic sources). Corners are camera-image
// points in the order top-left, top-right, bottom-right, bottom-left of the target image.
struct TargetTruth {
    std::string name;
    std::vector<cv::Point2f> corners;
    bool visible = false; // at least partly inside the frame
};

struct CameraFrame {
    cv::Mat image;   // CV_8UC3, BGR
    int index = 0;   // counted from 0 per source
    double time = 0; // seconds of source time
    std::vector<TargetTruth> truth;
};

// A stream of camera frames: a video file, a still image, a numbered image pattern, a V4L2 device or a
// synthetic scene. Read() blocks until the next frame is there; it returns false at the end or on error.
class CameraSource {
public:
    virtual ~CameraSource() = default;
    virtual bool Read(CameraFrame& frame) = 0;
    virtual cv::Size FrameSize() const = 0;
    virtual double FramesPerSecond() const = 0;
    // True for sources that cannot be replayed at will (a live device).
    virtual bool IsLive() const { return false; }
    // True for sources that never end by themselves (a still image, a looping file, a live device).
    virtual bool IsEndless() const { return IsLive(); }
    virtual std::string Describe() const = 0;
    // Text of the last failure, "" when none.
    virtual std::string Error() const { return {}; }
};

// Opens a source from its command-line form. On failure returns nullptr and sets error to a clear text that
// names the source and the reason.
std::unique_ptr<CameraSource> OpenCameraSource(const std::string& spec, std::string& error);

// Without opening it: "" when the file, folder or device the source names is there, else one line saying
// what is missing. A source that is there and cannot be opened is the camera's own error, reported when it
// opens.
std::string CameraSourceProblem(const std::string& spec);

} // namespace Tovrel::Senvale::Platform
