/*
 * Forwards the panel's capture, record and share calls to the capture control and presents what
 * comes back. Results arrive through events subscribed in OnCreate: the handlers save the media,
 * start a fading notice and clone a preview from contentTemplate under parentTrf. OnUpdate
 * advances the notice's fade. Scene references may be unset, so code that needs one checks it
 * first and skips its step when it is missing.
 */
#include "capture/CaptureAndSharePanel.h"

#include <algorithm>

#include "capture/CaptureAndShareUIContentLogic.h"
#include "capture/CaptureControl.h"
#include "capture/CaptureCore.h"
#include "platform/loop/Engine.h"
#include "platform/os/Permissions.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;

void CaptureAndSharePanel::VisitFields(FieldVisitor& v) {
    v.Ref("_captureControl", _captureControl);
    v.Ref("contentTemplate", contentTemplate);
    v.Ref("saveText", saveText);
    v.Ref("BackButton", BackButton);
    v.Ref("_bottomPanel", _bottomPanel);
    v.Ref("parentTrf", parentTrf);
    v.Value("contentPath", contentPath);
}

void CaptureAndSharePanel::OnCreate() {
    if (_captureControl) {
        photoId_ =
            _captureControl->OnScreenshotCaptured.Add([this](const std::string& path) { OnPhoto(path); });
        videoEndId_ = _captureControl->OnVideoEndCapture.Add([](const std::string&) {});
    }
    // Subscribed even without a capture control, since this event belongs to CaptureCore and not
    // to the control.
    coreVideoId_ = CaptureCore::OnVideoCapturingEnd.Add([this] { OnVideo(); });
    logic = contentTemplate ? contentTemplate->Find<CaptureAndShareUIContentLogic>() : nullptr;
}

void CaptureAndSharePanel::OnDestroy() {
    // The control may be destroyed before the panel, so its handlers are removed only while it
    // still exists. The CaptureCore handler captures this panel and must be removed in either
    // case.
    if (_captureControl && !_captureControl->IsDestroyed()) {
        _captureControl->OnScreenshotCaptured.Remove(photoId_);
        _captureControl->OnVideoEndCapture.Remove(videoEndId_);
    }
    CaptureCore::OnVideoCapturingEnd.Remove(coreVideoId_);
}

void CaptureAndSharePanel::OnStart() {
    if (!Permissions::IsGranted(Permissions::Microphone))
        Permissions::Request(Permissions::Microphone);
}

void CaptureAndSharePanel::OnUpdate() {
    // A negative time means no notice is running.
    if (!saveText || saveTextAnim.time < 0)
        return;
    saveTextAnim.time += static_cast<float>(Clock::StepSeconds());
    // Stays negative during the show period, which the clamp turns into full opacity. With
    // showSeconds 2 and fadeSeconds 1, a time of 2.25 gives fade 0.25 and alpha 0.75.
    float fade = (saveTextAnim.time - saveTextAnim.showSeconds) / saveTextAnim.fadeSeconds;
    saveText->color.a = 1 - std::clamp(fade, 0.0f, 1.0f);
    if (fade >= 1)
        saveTextAnim.time = -1;
}

void CaptureAndSharePanel::Screenshot() {
    if (_captureControl)
        _captureControl->MakeScreenshot();
}
void CaptureAndSharePanel::StartRecord() {
    if (_captureControl)
        _captureControl->StartCaptureVideo();
}
void CaptureAndSharePanel::StopRecord() {
    if (_captureControl)
        _captureControl->StopCaptureVideo();
}
void CaptureAndSharePanel::Share() {
    if (_captureControl)
        _captureControl->MediaShare();
}

void CaptureAndSharePanel::ShowHideShareButton(bool value) {
    if (_bottomPanel)
        _bottomPanel->SetActive(value);
}

// Makes the panel invisible and lets pointer input through without deactivating the object; Show
// undoes this by destroying the added component.
void CaptureAndSharePanel::Hide() {
    auto* group = Object().Add<GroupOpacity>();
    group->alpha = 0;
    group->blocksPointer = false;
}

void CaptureAndSharePanel::Show() {
    if (auto* group = Find<GroupOpacity>())
        Destroy(group);
}

float CaptureAndSharePanel::AnimDelay() {
    // Out, wait and corner times of 1, 2 and 0.5 give 0.5 + 2 + 0.5 = 3. Without logic the
    // previous animDelay is returned.
    if (logic)
        animDelay = logic->timeForOutAnim * 0.5f + logic->timeForWaitAnim + logic->timeToCornerAnim;
    return animDelay;
}

void CaptureAndSharePanel::OnPhoto(const std::string& path) {
    if (_captureControl)
        _captureControl->MediaSave();
    if (saveText) {
        saveText->text = "Image saved";
        saveTextAnim.Play("SaveAnim");
    }
    // The notice above needs none of these, so it appears even when no preview can be built.
    if (!contentTemplate || !parentTrf || !_captureControl)
        return;
    SceneObject* copy = SceneObject::Clone(*contentTemplate, &parentTrf->Placement());
    if (auto* preview = copy->Find<CaptureAndShareUIContentLogic>())
        preview->Init(false, path, _captureControl->GetScreenshotTexture2D());
}

void CaptureAndSharePanel::OnVideo() {
    if (_captureControl)
        _captureControl->MediaSave();
    if (saveText) {
        saveText->text = "Video saved";
        saveTextAnim.Play("SaveAnim");
    }
    if (!contentTemplate || !parentTrf || !_captureControl)
        return;
    SceneObject* copy = SceneObject::Clone(*contentTemplate, &parentTrf->Placement());
    logic = copy->Find<CaptureAndShareUIContentLogic>();
    // A video preview gets the temporary file's path and no texture, unlike a photo.
    if (logic)
        logic->Init(true, _captureControl->GetTempVideoPath(), nullptr);
}

} // namespace Tovrel::Utils::CaptureAndShare
