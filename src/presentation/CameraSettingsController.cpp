/*
 * Passes found and lost targets on to the ContentManager and turns UI input into camera settings.
 * Switching the camera or the flash also updates a flag on a manager and emits an app event, so
 * the three must stay in step. Camera errors are reported and emitted unless _suppressErrors is
 * set, which an opening camera or a background tap does until the next frame.
 */
#include "presentation/CameraSettingsController.h"

#include "core/AppEvents.h"
#include "core/Manager.h"
#include "platform/ar/ImageTarget.h"
#include "platform/loop/Task.h"
#include "platform/scene/Require.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"
#include "presentation/ContentManager.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale {

using namespace Platform;
using Managers::Manager;

namespace {
// Holds the flag by reference across the wait, so the flag must outlive the routine; the caller
// passes a member of the component that runs it.
Task<> ClearAfterOneFrame(bool& flag) {
    co_await NextFrame();
    flag = false;
}
} // namespace

void CameraSettingsController::VisitFields(FieldVisitor& v) {
    ARSceneControllerBase::VisitFields(v);
    v.Ref("Camera", Camera);
    v.Ref("FlashModeBtn", FlashModeBtn);
}

ARCamera& CameraSettingsController::Cam() const {
    return Require(Camera, "Camera");
}

void CameraSettingsController::OnStart() {
    StartTimer([this] { Cam().SetFocusMode(FocusMode::ContinuousAutoFocus); }, kFocusDelaySeconds);
}

void CameraSettingsController::OnTargetFound(ImageTarget* target) {
    // The augmentation object and the name are all that is passed on; the ContentManager finds the
    // video plane and the player below that object.
    Require(Manager::ContentManager, "Manager.ContentManager")
        .TargetRecognized(Require(target, "target").AugmentationObject(), target->Name());
}

void CameraSettingsController::OnTargetLost(ImageTarget* target) {
    Require(Manager::ContentManager, "Manager.ContentManager")
        .TargetLost(Require(target, "target").AugmentationObject(), target->Name());
}

void CameraSettingsController::OnCameraOpened() {
    // Set before the camera is queried, so that an error raised by the opening is already covered.
    SuppressErrorsForAFrame();
    Require(FlashModeBtn, "FlashModeBtn").pressable = Cam().IsFlashModeSupported(FlashMode::On);
}

void CameraSettingsController::OnCameraError(const CameraError& error) {
    if (_suppressErrors)
        return;
    ReportCameraError(error);
    AppEvents::Emit("camera_error",
                    {{"code", error.code}, {"domain", error.domain}, {"message", error.message}});
}

void CameraSettingsController::OnPositionChanged() {
    ARCamera& camera = Cam();
    const bool wasFront = camera.Position() == CameraPosition::Front;
    // HandleRecognized in the ContentManager reads this flag to mirror the video plane, so it has
    // to change together with the camera position.
    Require(Manager::ContentManager, "Manager.ContentManager").IsFrontCameraOn = !wasFront;
    camera.SetPosition(wasFront ? CameraPosition::Back : CameraPosition::Front);
    AppEvents::Emit("camera_switched", {{"position", wasFront ? "back" : "front"}});
}

void CameraSettingsController::OnFlashModeChanged() {
    ARCamera& camera = Cam();
    const bool wasOn = camera.Flash() == FlashMode::On;
    Require(Manager::UIManager, "Manager.UIManager").IsFlashOn = !wasOn;
    camera.SetFlashMode(wasOn ? FlashMode::Off : FlashMode::On);
    // The event carries the mode read back from the camera, while IsFlashOn above holds the
    // requested one.
    AppEvents::Emit("flash", {{"on", camera.Flash() == FlashMode::On}});
}

void CameraSettingsController::OnZoomLevelChanged(float v) {
    ARCamera& camera = Cam();
    // Maps a slider value of 0..1 onto 1..maxZoomLevel: with a maximum of 5, v = 0.5 gives 4 * 0.5
    // + 1 = 3. Values outside 0..1 are not clamped here.
    camera.SetZoomLevel((camera.maxZoomLevel - 1) * v + 1);
}

void CameraSettingsController::OnManualFocusChanged(float distance) {
    Cam().SetManualFocusDistance(distance);
}

void CameraSettingsController::OnAutoFocusChanged(int restriction) {
    // The number must be one of the enum's own values, since the cast does not check it.
    Cam().SetAutoFocusRestriction(static_cast<AutoFocusRestriction>(restriction));
}

void CameraSettingsController::OnBackgroundClicked() {
    SuppressErrorsForAFrame();
}

void CameraSettingsController::SuppressErrorsForAFrame() {
    _suppressErrors = true;
    StartRoutine(ClearAfterOneFrame(_suppressErrors));
}

} // namespace Tovrel::Senvale
