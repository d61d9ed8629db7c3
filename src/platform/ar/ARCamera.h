#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

#include "platform/ar/CameraSource.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

enum class CameraPosition { Back = 0, Front = 1, Unspecified = 2 };
enum class FlashMode { Off = 0, On = 1 };
enum class FocusMode { Locked = 0, AutoFocus = 1, ContinuousAutoFocus = 2 };
enum class AutoFocusRestriction { None = 0, Near = 1, Far = 2 };

struct CameraError {
    int code = 0;
    std::string domain;
    std::string message;
};

// The AR camera: reads one frame from its camera source in the camera phase of every frame and publishes
// it as the view shows it (mirrored for the front camera, digitally zoomed by centre crop). The frame as
// the camera saw it stays available for whoever needs raw pixels.
class ARCamera : public Component {
public:
    SENVALE_COMPONENT(ARCamera)

    static constexpr int kOpenFailed = 1;
    static constexpr int kReadFailed = 2;

    ARCamera() = default;
    ARCamera(const ARCamera& other); // the settings, not the open source
    ~ARCamera() override;

    // Settings. Sources are camera-source texts (see OpenCameraSource). Without a front source the front
    // camera is the back one, mirrored.
    std::string backSource;
    std::string frontSource;
    bool flashSupported = false; // files and most webcams have no flash
    float maxZoomLevel = 4.0f;

    // Takes sources that are already open instead of the texts above (the front one may be null).
    void UseSources(std::unique_ptr<CameraSource> back, std::unique_ptr<CameraSource> front = nullptr);

    CameraPosition Position() const { return position_; }
    void SetPosition(CameraPosition position);
    bool IsMirrored() const { return position_ == CameraPosition::Front; }

    FlashMode Flash() const { return flash_; }
    void SetFlashMode(FlashMode mode);
    bool IsFlashModeSupported(FlashMode mode) const { return mode == FlashMode::Off || flashSupported; }

    FocusMode Focus() const { return focus_; }
    void SetFocusMode(FocusMode mode) { focus_ = mode; }
    AutoFocusRestriction FocusRestriction() const { return restriction_; }
    void SetAutoFocusRestriction(AutoFocusRestriction r) { restriction_ = r; }
    float ManualFocusDistance() const { return focusDistance_; }
    void SetManualFocusDistance(float distance) { focusDistance_ = distance; }

    // 1 is no zoom; values are kept within 1 .. maxZoomLevel.
    float ZoomLevel() const { return zoom_; }
    void SetZoomLevel(float level);

    bool IsOpened() const { return source_ != nullptr; }
    // A recorded source that has given all of its frames.
    bool HasEnded() const { return ended_; }
    bool HasFrame() const { return hasFrame_; }
    // The frame as the view shows it; truth corners are mapped the same way.
    const CameraFrame& LatestFrame() const { return view_; }
    // The frame as the camera delivered it.
    const CameraFrame& RawFrame() const { return raw_; }
    cv::Size FrameSize() const;
    // Where a point of the camera's picture lands in the view (zoom and mirror applied).
    cv::Point2f ViewFromCamera(cv::Point2f p) const;
    // The picture transform: view = M * camera (2x3, for cv::warpAffine).
    cv::Matx23d ViewTransform(cv::Size size) const;

    Event<> opened;
    Event<const CameraError&> error;
    // After each new frame is published, in the camera phase.
    Event<const CameraFrame&> frameArrived;

    // The camera that is enabled now (the last one enabled), or nullptr.
    static ARCamera* Current();

    void VisitFields(FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    void CameraPhase();
    bool DueForFrame();
    bool OpenWanted();
    void CloseSource();
    void Publish(const CameraFrame& frame);
    void ReportError(int code, const std::string& message);
    void StartCapture();
    void StopCapture();

    CameraPosition position_ = CameraPosition::Back;
    FlashMode flash_ = FlashMode::Off;
    FocusMode focus_ = FocusMode::ContinuousAutoFocus;
    AutoFocusRestriction restriction_ = AutoFocusRestriction::None;
    float focusDistance_ = 0;
    float zoom_ = 1;

    std::unique_ptr<CameraSource> givenBack_, givenFront_;
    std::unique_ptr<CameraSource> ownedSource_;
    CameraSource* source_ = nullptr;
    bool sourceIsFront_ = false;
    bool reopen_ = true;
    bool ended_ = false;
    bool failed_ = false;
    int hook_ = 0;
    double openedAtGameTime_ = 0;
    long framesRead_ = 0;

    CameraFrame raw_, view_;
    bool hasFrame_ = false;

    // Live devices are read on a thread of their own; the camera phase takes the newest frame.
    std::thread capture_;
    std::mutex captureMutex_;
    std::atomic<bool> captureStop_{false};
    CameraFrame captured_;
    bool capturedNew_ = false;
    std::string captureError_;
};

} // namespace Tovrel::Senvale::Platform
