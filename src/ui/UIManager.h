#pragma once
#include "platform/loop/Input.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale {
class UIOrientationController;
}

namespace Tovrel::Senvale::Managers {

// Owns the screen-level panels: the two orientation layouts, the first-run tutorial, the loading and
// downloading panels, the no-internet and quit pop-ups.
class UIManager : public Platform::Component {
public:
    SENVALE_COMPONENT(UIManager)

    UIOrientationController* portraitOrientObj = nullptr;
    UIOrientationController* landscapeOrientObj = nullptr;
    Platform::SceneObject* tutorialPanel = nullptr;
    Platform::SceneObject* aboutPanel = nullptr;
    Platform::SceneObject* downloadPanel = nullptr;
    Platform::SceneObject* loadingPanel = nullptr;
    Platform::SceneObject* downloadingPanel = nullptr;
    Platform::SceneObject* noInternetPopUp = nullptr;
    Platform::SceneObject* quitPopUp = nullptr;
    Platform::Button* quitBtn = nullptr;
    Platform::DeviceOrientation currentDeviceOrientation = Platform::DeviceOrientation::Unknown;
    bool isTutorialOpen = false;
    bool IsFlashOn = false;
    // A short message over the scan frame (its object is shown and hidden; its text carries the words).
    Platform::SceneObject* noticePanel = nullptr;
    Platform::Text* noticeText = nullptr;

    static constexpr double kNoticeSeconds = 3;
    static constexpr const char* kNoVideoNotice = "No video for this picture yet";
    static constexpr const char* kVideoMissingNotice = "This picture's video could not be downloaded";

    void ScanPanelControll(bool status);
    void LoadingPanelController(bool status);
    bool GetLoadingPanelStatus() const;
    void ShowNoInternetPopUp(bool status);
    void DownLoadPanelController(bool isActive);
    void ShowHideTutorial();
    void ShowQuitPopUp();
    // Shows text over the scan frame for kNoticeSeconds; a new one replaces it. Nothing without a notice
    // panel.
    void ShowNotice(const std::string& text);

    void VisitFields(Platform::FieldVisitor& v) override;

protected:
    // Shows the layout and sets the screen orientation for a device orientation (flat or unknown: nothing).
    void ApplyDeviceOrientation(Platform::DeviceOrientation device);
    void OnEnable() override;
    void OnDisable() override;
    void OnStart() override;
    void OnUpdate() override;

private:
    int noticeTimer_ = 0;
};

} // namespace Tovrel::Senvale::Managers
