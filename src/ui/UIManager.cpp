/*
 * Switches between the portrait and landscape layouts and shows or hides the panels above them.
 * OnStart picks the first layout or opens the tutorial, and after that OnUpdate polls the device
 * and passes each new orientation to ApplyDeviceOrientation. While isTutorialOpen is set a turn is
 * neither applied nor remembered, so one that is still held takes effect on the first update after
 * the tutorial closes. Panel fields go through Require at the moment of use, except the notice
 * fields, which may be null.
 */
#include "ui/UIManager.h"

#include "core/AppEvents.h"
#include "platform/base/Log.h"
#include "platform/scene/Require.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "ui/UIOrientationController.h"

namespace Tovrel::Senvale::Managers {

using namespace Platform;

namespace {
// The fields point at controllers, but showing and hiding acts on the scene object behind them.
// The name tells Require which field is meant.
SceneObject& LayoutObject(UIOrientationController* layout, const char* what) {
    return Require(layout, what).Object();
}
} // namespace

void UIManager::OnEnable() {
    Require(quitBtn, "quitBtn").Clicked.Subscribe([] { Application::Quit(); });
}

// Removes every listener of the button, not just the one from OnEnable, whose handle is not kept.
void UIManager::OnDisable() {
    if (quitBtn)
        quitBtn->Clicked.UnsubscribeAll();
}

void UIManager::OnStart() {
    LayoutObject(portraitOrientObj, "portraitOrientObj").SetActive(true);
    if (StoredSettings::HasKey("TutorialShowed") && StoredSettings::GetInt("TutorialShowed") != 0) {
        // A device already held in landscape gets the landscape layout at once, not only after a turn.
        ApplyDeviceOrientation(Input::Orientation());
        // Remembered so that the first OnUpdate does not apply the same orientation again.
        currentDeviceOrientation = Input::Orientation();
        return;
    }
    // This call toggles, so the tutorial opens only if its panel starts out inactive.
    ShowHideTutorial();
    // Stored on opening, not on closing, so a tutorial that is cut short does not come back at the
    // next start.
    StoredSettings::SetInt("TutorialShowed", 1);
    // Matches the portrait screen the tutorial has just forced. A device held in landscape differs
    // from it and is therefore followed once the tutorial closes.
    currentDeviceOrientation = DeviceOrientation::Portrait;
}

void UIManager::OnUpdate() {
    DeviceOrientation device = Input::Orientation();
    if (device != currentDeviceOrientation && !isTutorialOpen) {
        ApplyDeviceOrientation(device);
        // Flat and unknown readings are remembered too, although they change nothing on screen:
        // portrait, flat, portrait applies portrait a second time.
        currentDeviceOrientation = device;
    }
    if (Input::KeyPressed(Key::Escape)) {
        ShowQuitPopUp();
        Log::Info("Escape Btn is ckicked");
    }
}

void UIManager::ApplyDeviceOrientation(DeviceOrientation device) {
    switch (device) {
    case DeviceOrientation::Portrait:
    case DeviceOrientation::PortraitUpsideDown:
        LayoutObject(portraitOrientObj, "portraitOrientObj").SetActive(true);
        LayoutObject(landscapeOrientObj, "landscapeOrientObj").SetActive(false);
        Screen::SetOrientation(device == DeviceOrientation::Portrait ? ScreenOrientation::Portrait
                                                                     : ScreenOrientation::PortraitUpsideDown);
        break;
    case DeviceOrientation::LandscapeLeft:
    case DeviceOrientation::LandscapeRight:
        LayoutObject(portraitOrientObj, "portraitOrientObj").SetActive(false);
        LayoutObject(landscapeOrientObj, "landscapeOrientObj").SetActive(true);
        Screen::SetOrientation(device == DeviceOrientation::LandscapeLeft
                                   ? ScreenOrientation::LandscapeLeft
                                   : ScreenOrientation::LandscapeRight);
        break;
    default:
        break; // flat or unknown: the screen stays as it is
    }
}

// The flag is inverted: true hides the scan frame. Both layouts are set, so a later turn shows the
// same state.
void UIManager::ScanPanelControll(bool status) {
    Require(portraitOrientObj, "portraitOrientObj").ScanPanelShowHide(!status);
    Require(landscapeOrientObj, "landscapeOrientObj").ScanPanelShowHide(!status);
}

void UIManager::LoadingPanelController(bool status) {
    Require(loadingPanel, "loadingPanel").SetActive(status);
}

bool UIManager::GetLoadingPanelStatus() const {
    return Require(loadingPanel, "loadingPanel").IsActive();
}

void UIManager::ShowNoInternetPopUp(bool status) {
    Require(noInternetPopUp, "noInternetPopUp").SetActive(status);
}

void UIManager::DownLoadPanelController(bool isActive) {
    Require(downloadingPanel, "downloadingPanel").SetActive(isActive);
}

void UIManager::ShowHideTutorial() {
    SceneObject& tutorial = Require(tutorialPanel, "tutorialPanel");
    bool open = !tutorial.IsActive();
    tutorial.SetActive(open);
    isTutorialOpen = open;
    Screen::SetOrientation(ScreenOrientation::Portrait);
    if (open) {
        LayoutObject(landscapeOrientObj, "landscapeOrientObj").SetActive(false);
        LayoutObject(portraitOrientObj, "portraitOrientObj").SetActive(true);
    }
}

void UIManager::ShowQuitPopUp() {
    Require(quitPopUp, "quitPopUp").SetActive(true);
}

void UIManager::ShowNotice(const std::string& text) {
    if (!noticePanel || !noticeText)
        return;
    noticeText->text = text;
    noticePanel->SetActive(true);
    // Without this the timer of an earlier notice would hide the new one too soon: with notices at
    // 0 s and 2 s the panel would vanish at 3 s instead of 5 s.
    CancelTimer(noticeTimer_);
    noticeTimer_ = StartTimer(
        [this] {
            // Checked again because the field may have been cleared while the timer ran.
            if (noticePanel)
                noticePanel->SetActive(false);
        },
        kNoticeSeconds);
    AppEvents::Emit("notice", {{"text", text}});
}

void UIManager::VisitFields(FieldVisitor& v) {
    v.Ref("portraitOrientObj", portraitOrientObj);
    v.Ref("landscapeOrientObj", landscapeOrientObj);
    v.Ref("tutorialPanel", tutorialPanel);
    v.Ref("aboutPanel", aboutPanel);
    v.Ref("downloadPanel", downloadPanel);
    v.Ref("loadingPanel", loadingPanel);
    v.Ref("downloadingPanel", downloadingPanel);
    v.Ref("noInternetPopUp", noInternetPopUp);
    v.Ref("quitPopUp", quitPopUp);
    v.Ref("quitBtn", quitBtn);
}

} // namespace Tovrel::Senvale::Managers
