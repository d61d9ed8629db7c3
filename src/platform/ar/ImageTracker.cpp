/*
 * Feeds camera pictures to the target tracker and passes its results on to the scene. OnEnable
 * hooks CameraPhase into the engine; CameraPhase picks the source of the frame, and its branches
 * and the AR camera's listener all end in Process. Process drops a frame it has just seen, keeps
 * the tracker's result in last_, maps it onto the view if there is one, and reports to the active
 * image targets before it invokes processed.
 */
#include "platform/ar/ImageTracker.h"

#include <algorithm>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTarget.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"

namespace Tovrel::Senvale::Platform {

ImageTracker::ImageTracker(TrackerSettings settings)
    : tracker_(std::make_unique<ImageTargetTracker>(settings)) {}

ImageTracker::~ImageTracker() {
    // The engine may already be gone when the scene is torn down, so ask for it without assuming
    // it exists.
    if (hook_ && Engine::CurrentOrNull())
        Engine::Current().RemoveHook(hook_);
}

void ImageTracker::SetFrameFunction(std::function<const CameraFrame*()> latest) {
    latest_ = std::move(latest);
}

void ImageTracker::SetCameraSource(CameraSource* source) {
    source_ = source;
}

bool ImageTracker::AddTarget(const std::string& name, const cv::Mat& image, std::string& error) {
    return tracker_->AddTarget(name, image, error);
}

int ImageTracker::AddTargetFolder(const std::string& folder, std::string& error) {
    return tracker_->AddTargetFolder(folder, error);
}

void ImageTracker::OnEnable() {
    if (!hook_)
        hook_ = Engine::Current().AddHook(FramePhase::Camera, [this] { CameraPhase(); });
}

void ImageTracker::OnDisable() {
    if (hook_)
        Engine::Current().RemoveHook(hook_);
    // 0 means no hook: OnEnable can then add a new one, and the destructor does not remove the old
    // one again.
    hook_ = 0;
}

void ImageTracker::CameraPhase() {
    if (latest_) {
        // A frame function that returns nullptr ends the phase; the other sources are not tried in
        // its place.
        if (const CameraFrame* frame = latest_())
            Process(*frame);
        return;
    }
    if (source_) {
        if (source_->Read(read_))
            Process(read_);
        return;
    }
    // Follow the AR camera as it publishes, so a frame is tracked in the frame it arrives whatever order the
    // camera-phase hooks run in.
    ARCamera* camera = ARCamera::Current();
    if (camera && std::find(listenedTo_.begin(), listenedTo_.end(), camera) == listenedTo_.end()) {
        listenedTo_.push_back(camera);
        // The token expires with this tracker, so the listener checks it before it touches any
        // member.
        std::weak_ptr<int> alive = alive_;
        camera->frameArrived.Add([this, alive, camera](const CameraFrame&) {
            if (alive.lock() && ARCamera::Current() == camera)
                ProcessCamera(*camera);
        });
    }
    // Catches a frame published before the listener was added; one the listener has already
    // handled is dropped in Process.
    if (camera && camera->HasFrame())
        ProcessCamera(*camera);
}

void ImageTracker::ProcessCamera(const ARCamera& camera) {
    // Track the picture as the camera took it: a mirrored view would show every target mirrored, and a
    // zoomed one only enlarges pixels. Poses are then mapped onto the view.
    const CameraFrame& raw = camera.RawFrame();
    cv::Matx23d m = camera.ViewTransform(raw.image.size());
    // The 2x3 view transform gets the row 0 0 1, so that it can be multiplied with homographies.
    cv::Matx33d toView(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), 0, 0, 1);
    Process(raw, &camera.LatestFrame(), &toView);
}

ImageTarget* ImageTracker::TargetNamed(const std::string& name) const {
    for (ImageTarget* t : ImageTarget::Active())
        if (t->Name() == name)
            return t;
    return nullptr;
}

namespace {
TargetCorners MapCorners(const cv::Matx33d& m, const TargetCorners& c) {
    TargetCorners out;
    for (int i = 0; i < 4; ++i) {
        cv::Vec3d p = m * cv::Vec3d(c[i].x, c[i].y, 1);
        out[i] = cv::Point2f(float(p[0] / p[2]), float(p[1] / p[2]));
    }
    return out;
}
} // namespace

void ImageTracker::Process(const CameraFrame& frame, const CameraFrame* shown, const cv::Matx33d* toView) {
    if (!IsRunning() || frame.image.empty())
        return;
    // The same picture can come through both the listener and the hook. The data pointer is only
    // compared, never read through.
    if (seenAny_ && frame.index == lastIndex_ && frame.time == lastTime_ && frame.image.data == lastData_)
        return;
    seenAny_ = true;
    lastIndex_ = frame.index;
    lastTime_ = frame.time;
    lastData_ = frame.image.data;
    ++framesProcessed_;
    last_ = tracker_->Process(frame.image, frame.time);
    if (toView && *toView != cv::Matx33d::eye()) {
        for (TargetPose& p : last_.poses) {
            p.corners = MapCorners(*toView, p.corners);
            // Multiplied from the left, so the view map acts after the pose's own homography.
            p.homography = *toView * p.homography;
        }
        for (TargetEvent& e : last_.events)
            e.corners = MapCorners(*toView, e.corners);
    }

    // Poses go out before the events, to targets tracked already; a target found in this frame
    // gets its first pose with ReportFound below.
    for (const TargetPose& pose : last_.poses)
        if (ImageTarget* target = TargetNamed(pose.name); target && target->IsTracked())
            target->ReportPose(pose);
    for (const TargetEvent& e : last_.events) {
        ImageTarget* target = TargetNamed(e.name);
        if (!target)
            continue; // in the collection but not placed in this scene
        if (e.kind == TargetEvent::Kind::Found) {
            // Stands in with the event's corners and an identity homography unless the result
            // holds a pose of that name.
            TargetPose pose{e.name, e.corners, cv::Matx33d::eye(), true};
            for (const TargetPose& p : last_.poses)
                if (p.name == e.name)
                    pose = p;
            // An exception from one target is logged here, so the remaining events and processed
            // still go out.
            try {
                target->ReportFound(pose, tracker_->TargetSize(e.name));
            } catch (const std::exception& ex) {
                Log::Failure(ex);
            }
        } else if (target->IsTracked()) {
            try {
                target->ReportLost();
            } catch (const std::exception& ex) {
                Log::Failure(ex);
            }
        }
    }
    processed.Invoke(shown ? *shown : frame, last_);
}

} // namespace Tovrel::Senvale::Platform
