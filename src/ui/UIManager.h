#pragma once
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
    Platform::GameObject* tutorialPanel = nullptr;
    Platform::GameObject* aboutPanel = nullptr;
    Platform::GameObject* downloadPanel = nullptr;
    Platform::GameObject* loadingPanel = nullptr;
    Platform::GameObject* downloadingPanel = nullptr;
    Platform::GameObject* noInternetPopUp = nullptr;
    Platform::GameObject* quitPopUp = nullptr;
    Platform::Button* quitBtn = nullptr;
    Platform::DeviceOrientation currentDeviceOrientation = Platform::DeviceOrientation::Unknown;
    bool isTutorialOpen = false;
    bool IsFlashOn = false;

    void ScanPanelControll(bool status);
    void LoadingPanelController(bool status);
    bool GetLoadingPanelStatus() const;
    void ShowNoInternetPopUp(bool status);
    void DownLoadPanelController(bool isActive);
    void ShowHideTutorial();
    void ShowQuitPopUp();

    void VisitFields(Platform::FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnDisable() override;
    void Start() override;
    void Update() override;
};

} // namespace Tovrel::Senvale::Managers
