/*
 * Runs one preview from its first picture to its own destruction. Init hands it a photo texture or
 * starts the video player; from then on OnUpdate adds the engine's step to animTime and derives
 * position, size and the white overlay from that one clock. Place repeats the same movement on the
 * UI rectangle, relative to where it stood at the first call. DeInit, disabling the object and the
 * end of the flight all destroy the whole object.
 */
#include "capture/CaptureAndShareUIContentLogic.h"

#include <algorithm>

#include "platform/loop/Engine.h"
#include "platform/media/VideoPlayer.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;

namespace {
// The factor is clamped, so a smoothCurve that returns values outside 0..1 cannot carry the result
// past either end.
Vector3 Lerp(const Vector3& a, const Vector3& b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}
} // namespace

void CaptureAndShareUIContentLogic::VisitFields(FieldVisitor& v) {
    v.Ref("ContentImage", ContentImage);
    v.Ref("WhiteImage", WhiteImage);
    v.Value("EndCornerPos", EndCornerPos);
    v.Value("EndOutPos", EndOutPos);
    v.Value("EndSize", EndSize);
    v.Ref("ShareButton", ShareButton);
    v.Value("timeToCornerAnim", timeToCornerAnim);
    v.Value("timeForWaitAnim", timeForWaitAnim);
    v.Value("timeForOutAnim", timeForOutAnim);
    v.Ref("mainVideoPlayer", mainVideoPlayer);
}

void CaptureAndShareUIContentLogic::Init(bool video, const std::string& path,
                                         std::shared_ptr<Texture> screenShot) {
    isVideo = video;
    tempFilePath = path;
    Object().SetActive(true);
    if (!isVideo) {
        if (ContentImage)
            ContentImage->texture = std::move(screenShot);
        return;
    }
    if (!mainVideoPlayer)
        return;
    // The player gets no texture to draw into: OnUpdate takes its current frame and puts it on
    // ContentImage.
    mainVideoPlayer->output = VideoOutput::FramesOnly;
    mainVideoPlayer->outputTexture.reset();
    mainVideoPlayer->SetUrl(path);
    mainVideoPlayer->Play();
}

void CaptureAndShareUIContentLogic::DeInit() {
    Destroy(&Object());
}

void CaptureAndShareUIContentLogic::OnDisable() {
    Destroy(&Object());
}

void CaptureAndShareUIContentLogic::Place(const Vector3& offset, const Vector3& scale) {
    auto* rect = Find<UiRect>();
    if (!rect)
        return;
    // The resting rectangle is read once. Reading it on later calls would add each offset to the
    // one before.
    if (!placed_) {
        startPosition_ = rect->anchorOffset;
        startSize_ = rect->sizeOffset;
        placed_ = true;
    }
    rect->anchorOffset = {startPosition_.x + offset.x, startPosition_.y + offset.y};
    rect->sizeOffset = {startSize_.x * scale.x, startSize_.y * scale.y};
}

void CaptureAndShareUIContentLogic::OnUpdate() {
    const float corner = timeToCornerAnim, wait = timeForWaitAnim, out = timeForOutAnim;
    // With the default times the limit is 0.5 + 1.5 + 0.5 = 2.5 s. The test comes before the step,
    // so the frame that passes the limit is still drawn and the object goes in the next update.
    if (animTime > corner + wait + out) {
        Destroy(&Object());
        return;
    }
    animTime += static_cast<float>(Clock::StepSeconds());
    Transform& t = Placement();
    if (animTime <= corner) {
        float a = smoothCurve(corner > 0 ? animTime / corner : 1);
        t.SetPosition(Lerp({0, 0, 0}, EndCornerPos, a));
        t.scaleInParent = Lerp({1, 1, 1}, EndSize, a);
        Place(Lerp({0, 0, 0}, EndCornerPos, a), t.scaleInParent);
        if (ShareButton)
            ShareButton->Placement().scaleInParent = {1, 1, 1};
        if (WhiteImage)
            WhiteImage->color = {1, 1, 1, 1 - std::clamp(a, 0.0f, 1.0f)};
    } else if (animTime > corner + wait) {
        // At animTime 2.25 with the default times this is (2.25 - 1.5 - 0.5) / 0.5 = 0.5, halfway
        // out. A phase of zero length jumps to its end instead of dividing by zero.
        float a = smoothCurve(out > 0 ? (animTime - wait - corner) / out : 1);
        t.SetPosition(Lerp(EndCornerPos, EndOutPos, a));
        Place(Lerp(EndCornerPos, EndOutPos, a), t.scaleInParent);
    }
    if (isVideo && mainVideoPlayer) {
        if (!mainVideoPlayer->CurrentFrame().empty()) {
            if (!videoFrame_)
                videoFrame_ = std::make_shared<Texture>();
            videoFrame_->SetImage(mainVideoPlayer->CurrentFrame());
            if (ContentImage)
                ContentImage->texture = videoFrame_;
        }
        mainVideoPlayer->SetTrackMuted(0, true);
    }
}

} // namespace Tovrel::Utils::CaptureAndShare
