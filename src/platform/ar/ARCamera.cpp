/*
 * Turns a camera source into a series of view pictures. While the component is enabled, a hook in
 * the camera phase opens the wanted source, takes at most one picture per call and passes it to
 * Publish, which builds the view and then tells the listeners. Recorded sources are read in the
 * hook itself, live ones on a capture thread that shares captured_, capturedNew_ and captureError_
 * with it under captureMutex_. That thread has to be joined before its source is closed or
 * replaced, so CloseSource begins with StopCapture.
 */
#include "platform/ar/ARCamera.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"

namespace Tovrel::Senvale::Platform {

namespace {
ARCamera* g_current = nullptr;
const char* kDomain = "Senvale.ARCamera";
} // namespace

// The copy starts with reopen_ set and no given sources, so it opens its own source from the
// texts.
ARCamera::ARCamera(const ARCamera& other)
    : Component(other), backSource(other.backSource), frontSource(other.frontSource),
      flashSupported(other.flashSupported), maxZoomLevel(other.maxZoomLevel), position_(other.position_),
      flash_(other.flash_), focus_(other.focus_), restriction_(other.restriction_),
      focusDistance_(other.focusDistance_), zoom_(other.zoom_) {}

ARCamera::~ARCamera() {
    StopCapture();
    if (g_current == this)
        g_current = nullptr;
}

ARCamera* ARCamera::Current() {
    return g_current;
}

void ARCamera::VisitFields(FieldVisitor& v) {
    v.Value("backSource", backSource);
    v.Value("frontSource", frontSource);
    v.Value("flashSupported", flashSupported);
    v.Value("maxZoomLevel", maxZoomLevel);
}

// Closing comes first because source_ may point into the old given sources, which the assignments
// destroy.
void ARCamera::UseSources(std::unique_ptr<CameraSource> back, std::unique_ptr<CameraSource> front) {
    CloseSource();
    givenBack_ = std::move(back);
    givenFront_ = std::move(front);
    reopen_ = true;
}

void ARCamera::SetPosition(CameraPosition position) {
    bool wasFront = position_ == CameraPosition::Front;
    position_ = position;
    bool nowFront = position_ == CameraPosition::Front;
    // Only a front camera of its own needs a reopen; otherwise the same source goes on and just
    // the mirroring changes.
    bool separateFront = givenFront_ || (!givenBack_ && !frontSource.empty());
    if (wasFront != nowFront && separateFront) {
        CloseSource();
        reopen_ = true;
    }
}

void ARCamera::SetFlashMode(FlashMode mode) {
    if (!IsFlashModeSupported(mode)) {
        Log::Warning("ARCamera: this camera has no flash");
        return;
    }
    flash_ = mode;
}

void ARCamera::SetZoomLevel(float level) {
    // Keeps the upper bound at 1 or more, since std::clamp needs its bounds in order.
    float top = std::max(1.0f, maxZoomLevel);
    zoom_ = std::isfinite(level) ? std::clamp(level, 1.0f, top) : 1.0f;
}

cv::Size ARCamera::FrameSize() const {
    if (hasFrame_)
        return view_.image.size();
    return source_ ? source_->FrameSize() : cv::Size();
}

cv::Matx23d ARCamera::ViewTransform(cv::Size size) const {
    // Zoom scales about the picture's centre (pixel centres at integer coordinates); the front camera
    // then flips the result left to right.
    double z = zoom_;
    // For width 5 and zoom 2, cx is 2 and tx is -2, so x = 1 lands at 0 and x = 2 stays put.
    // Mirrored, sx is -2 and tx is 6, so x = 1 lands at 4.
    double cx = (size.width - 1) / 2.0, cy = (size.height - 1) / 2.0;
    double sx = IsMirrored() ? -z : z;
    double tx = IsMirrored() ? cx + z * cx : cx - z * cx;
    return cv::Matx23d(sx, 0, tx, 0, z, cy - z * cy);
}

cv::Point2f ARCamera::ViewFromCamera(cv::Point2f p) const {
    cv::Matx23d m = ViewTransform(raw_.image.empty() ? FrameSize() : raw_.image.size());
    return cv::Point2f(static_cast<float>(m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2)),
                       static_cast<float>(m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)));
}

void ARCamera::OnEnable() {
    g_current = this;
    hook_ = Engine::Current().AddHook(FramePhase::Camera, [this] { CameraPhase(); });
    if (source_ && source_->IsLive())
        StartCapture();
}

// Stops the capture thread but leaves the source open, so OnEnable can resume it.
void ARCamera::OnDisable() {
    if (hook_)
        Engine::Current().RemoveHook(hook_);
    hook_ = 0;
    StopCapture();
    if (g_current == this)
        g_current = nullptr;
}

void ARCamera::OnDestroy() {
    CloseSource();
}

void ARCamera::CloseSource() {
    StopCapture();
    source_ = nullptr;
    ownedSource_.reset();
    ended_ = failed_ = false;
    // Locked only after the join: the capture thread may need this mutex to finish.
    std::lock_guard lock(captureMutex_);
    capturedNew_ = false;
    captureError_.clear();
}

bool ARCamera::OpenWanted() {
    bool front = position_ == CameraPosition::Front;
    // Given sources win over the texts. Whichever one is missing, the other stands in for it.
    if (givenBack_ || givenFront_) {
        source_ = front && givenFront_ ? givenFront_.get()
                  : givenBack_         ? givenBack_.get()
                                       : givenFront_.get();
    } else {
        const std::string& spec = front && !frontSource.empty() ? frontSource : backSource;
        if (spec.empty()) {
            ReportError(kOpenFailed, "no camera source is set");
            return false;
        }
        std::string why;
        ownedSource_ = OpenCameraSource(spec, why);
        if (!ownedSource_) {
            ReportError(kOpenFailed, why);
            return false;
        }
        source_ = ownedSource_.get();
    }
    ended_ = failed_ = false;
    openedAtGameTime_ = Clock::GameSeconds();
    framesRead_ = 0;
    if (source_->IsLive())
        StartCapture();
    return true;
}

bool ARCamera::DueForFrame() {
    // At a fixed step every step takes one frame, so runs repeat exactly. In real time a recorded source
    // keeps its own pace instead of running at the loop's rate.
    Engine& engine = Engine::Current();
    if (engine.Options().fixedStep)
        return true;
    double fps = source_->FramesPerSecond() > 0 ? source_->FramesPerSecond() : 30;
    // The first frame is due at once. At 30 fps, after 3 frames the next is due 0.1 s after
    // opening.
    if (framesRead_ > 0 && Clock::GameSeconds() - openedAtGameTime_ < framesRead_ / fps)
        return false;
    ++framesRead_;
    return true;
}

void ARCamera::CameraPhase() {
    if (reopen_) {
        // Cleared before the attempt, so a failed open is reported once and not retried until the
        // sources or the position ask for it again.
        reopen_ = false;
        if (!source_ && OpenWanted())
            opened.Invoke();
    }
    if (!source_ || ended_ || failed_)
        return;
    CameraFrame frame;
    if (source_->IsLive()) {
        std::unique_lock lock(captureMutex_);
        // A picture still waiting is delivered before a capture error is looked at.
        if (!capturedNew_) {
            if (!captureError_.empty()) {
                std::string why = captureError_;
                // Listeners run without the lock: one that calls UseSources reaches CloseSource,
                // which locks the same mutex. Setting failed_ before the report lets such a call
                // clear it again.
                lock.unlock();
                failed_ = true;
                ReportError(kReadFailed, why);
            }
            return;
        }
        frame = std::move(captured_);
        capturedNew_ = false;
    } else if (!DueForFrame()) {
        return;
    } else if (!source_->Read(frame)) {
        std::string why = source_->Error();
        // For a recorded source, a failed read without an error text is the normal end.
        if (!why.empty()) {
            failed_ = true;
            ReportError(kReadFailed, why);
        } else {
            ended_ = true;
            Log::Info("ARCamera: " + source_->Describe() + " has no more frames");
        }
        return;
    }
    Publish(frame);
}

void ARCamera::Publish(const CameraFrame& frame) {
    // Set before the corners are mapped, because ViewFromCamera takes the picture size from raw_.
    raw_ = frame;
    view_.index = frame.index;
    view_.time = frame.time;
    view_.truth = frame.truth;
    if (zoom_ == 1.0f && !IsMirrored()) {
        view_.image = frame.image;
    } else if (zoom_ == 1.0f) {
        // Equals ViewTransform at zoom 1, where x becomes width - 1 - x, but without
        // interpolation.
        cv::flip(frame.image, view_.image, 1);
    } else {
        cv::warpAffine(frame.image, view_.image, ViewTransform(frame.image.size()), frame.image.size(),
                       cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    if (zoom_ != 1.0f || IsMirrored()) {
        cv::Rect2f bounds(0, 0, static_cast<float>(frame.image.cols), static_cast<float>(frame.image.rows));
        for (TargetTruth& t : view_.truth) {
            // Each corner stays the same corner of the target image, only where it lies changes.
            for (cv::Point2f& c : t.corners)
                c = ViewFromCamera(c);
            // Can only turn a visible target invisible, when its mapped corners' bounding box lies
            // wholly outside the picture.
            if (t.visible && !t.corners.empty())
                t.visible = (cv::boundingRect(t.corners) & cv::Rect(bounds)).area() > 0;
        }
    }
    hasFrame_ = true;
    frameArrived.Invoke(view_);
}

void ARCamera::ReportError(int code, const std::string& message) {
    // Whoever listens decides whether the error is worth reporting; with no listener it must not vanish.
    if (error.Empty())
        Log::Error("ARCamera: " + message);
    error.Invoke(CameraError{code, kDomain, message});
}

void ARCamera::StartCapture() {
    // A thread that ended on an error is still joinable, so capture restarts only after
    // StopCapture has joined it.
    if (capture_.joinable() || !source_)
        return;
    captureStop_ = false;
    CameraSource* source = source_;
    capture_ = std::thread([this, source] {
        while (!captureStop_) {
            CameraFrame frame;
            // Read runs outside the lock, so a slow device does not hold up the camera phase.
            if (!source->Read(frame)) {
                std::lock_guard lock(captureMutex_);
                captureError_ = source->Error().empty() ? source->Describe() + " stopped delivering pictures"
                                                        : source->Error();
                return;
            }
            std::lock_guard lock(captureMutex_);
            // Overwrites a picture nobody has taken yet, so the camera phase gets the newest one.
            captured_ = std::move(frame);
            capturedNew_ = true;
        }
    });
}

// Waits for a Read in progress to return, and must not be called with captureMutex_ held. Does no
// harm when no thread runs.
void ARCamera::StopCapture() {
    captureStop_ = true;
    if (capture_.joinable())
        capture_.join();
}

} // namespace Tovrel::Senvale::Platform
