#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ar/CameraSource.h"
#include "platform/ar/ImageTargetTracker.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

class ARCamera;
class ImageTarget;

// The tracking service of the scene. In the camera phase of each frame it hands the newest camera frame to
// the tracker and turns the tracker's reports into the image targets' found and lost events (Found: a fresh
// augmentation object under the target; Lost: the object is destroyed at the end of the frame).
// Frames come from, in this order of preference: a frame function, a camera source it reads itself, or the
// scene's current AR camera.
class ImageTracker : public Component {
public:
    SENVALE_COMPONENT_UNIQUE(ImageTracker)

    explicit ImageTracker(TrackerSettings settings = {});
    ~ImageTracker() override;

    // Returns the frame to look at now, or nullptr when there is none. Frames already seen are skipped.
    void SetFrameFunction(std::function<const CameraFrame*()> latest);
    // Reads one frame per engine frame from source (not owned).
    void SetCameraSource(CameraSource* source);

    ImageTargetTracker& Tracker() { return *tracker_; }
    bool AddTarget(const std::string& name, const cv::Mat& image, std::string& error);
    // Every image file of a folder; the file stem is the target's name. Returns how many were added.
    int AddTargetFolder(const std::string& folder, std::string& error);

    // After each processed frame, with the frame as shown and what the tracker made of it (in the same
    // coordinates: with the AR camera, the view's).
    Event<const CameraFrame&, const TrackerFrameResult&> processed;
    const TrackerFrameResult& LastResult() const { return last_; }
    long FramesProcessed() const { return framesProcessed_; }

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    void CameraPhase();
    // Tracks frame; shown and toView give the picture as the view shows it and the map onto it.
    void Process(const CameraFrame& frame, const CameraFrame* shown = nullptr,
                 const cv::Matx33d* toView = nullptr);
    void ProcessCamera(const ARCamera& camera);
    ImageTarget* TargetNamed(const std::string& name) const;

    std::unique_ptr<ImageTargetTracker> tracker_;
    std::function<const CameraFrame*()> latest_;
    CameraSource* source_ = nullptr;
    CameraFrame read_;
    // Cameras we listen to; their listeners hold only a weak token, so either side may go first.
    std::vector<const ARCamera*> listenedTo_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    int hook_ = 0;
    bool seenAny_ = false;
    int lastIndex_ = -1;
    double lastTime_ = -1;
    const uchar* lastData_ = nullptr;
    long framesProcessed_ = 0;
    TrackerFrameResult last_;
};

} // namespace Tovrel::Senvale::Platform
