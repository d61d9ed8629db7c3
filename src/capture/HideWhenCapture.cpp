/*
 * Ties an element's opacity to CaptureCore's screenshot events from creation to destruction.
 */
#include "capture/HideWhenCapture.h"

#include "capture/CaptureCore.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;

void HideWhenCapture::OnCreate() {
    startId_ = CaptureCore::OnScreenshotCapturingStart.Add([this] { SetOpacity(0); });
    endId_ = CaptureCore::OnScreenshotCapturingEnd.Add([this] { SetOpacity(1); });
}

void HideWhenCapture::OnDestroy() {
    // The events are static and can outlive this component; a handler left registered would use a
    // destroyed object through its captured this.
    CaptureCore::OnScreenshotCapturingStart.Remove(startId_);
    CaptureCore::OnScreenshotCapturingEnd.Remove(endId_);
}

void HideWhenCapture::SetOpacity(float alpha) {
    if (auto* group = Find<GroupOpacity>())
        group->alpha = alpha;
}

} // namespace Tovrel::Utils::CaptureAndShare
