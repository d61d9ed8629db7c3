#include "ui/UIManager.h"

#include "platform/os/Log.h"
#include "platform/scene/Require.h"
#include "platform/store/Application.h"
#include "platform/store/PlayerPrefs.h"
#include "ui/UIOrientationController.h"

namespace Tovrel::Senvale::Managers {

using namespace Platform;

namespace {
GameObject& LayoutObject(UIOrientationController* layout, const char* what) {
    return Require(layout, what).gameObject();
}
} // namespace

void UIManager::OnEnable() {
    Require(quitBtn, "quitBtn").onClick.AddListener([] { Application::Quit(); });
}

void UIManager::OnDisable() {
    if (quitBtn) quitBtn->onClick.RemoveAllListeners();
}

void UIManager::Start() {
    LayoutObject(portraitOrientObj, "portraitOrientObj").SetActive(true);
    if (PlayerPrefs::HasKey("TutorialShowed") && PlayerPrefs::GetInt("TutorialShowed") != 0) {
        currentDeviceOrientation = Input::deviceOrientation();
        return;
    }
    ShowHideTutorial();
    PlayerPrefs::SetInt("TutorialShowed", 1);
    currentDeviceOrientation = DeviceOrientation::Portrait;
}

void UIManager::Update() {
    DeviceOrientation device = Input::deviceOrientation();
    if (device != currentDeviceOrientation && !isTutorialOpen) {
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
            Screen::SetOrientation(device == DeviceOrientation::LandscapeLeft ? ScreenOrientation::LandscapeLeft
                                                                             : ScreenOrientation::LandscapeRight);
            break;
        default:
            break; // flat or unknown: the screen stays as it is
        }
        currentDeviceOrientation = device;
    }
    if (Input::GetKeyDown(KeyCode::Escape)) {
        ShowQuitPopUp();
        Debug::Log("Escape Btn is ckicked");
    }
}

void UIManager::ScanPanelControll(bool status) {
    Require(portraitOrientObj, "portraitOrientObj").ScanPanelShowHide(!status);
    Require(landscapeOrientObj, "landscapeOrientObj").ScanPanelShowHide(!status);
}

void UIManager::LoadingPanelController(bool status) { Require(loadingPanel, "loadingPanel").SetActive(status); }

bool UIManager::GetLoadingPanelStatus() const { return Require(loadingPanel, "loadingPanel").activeSelf(); }

void UIManager::ShowNoInternetPopUp(bool status) { Require(noInternetPopUp, "noInternetPopUp").SetActive(status); }

void UIManager::DownLoadPanelController(bool isActive) {
    Require(downloadingPanel, "downloadingPanel").SetActive(isActive);
}

void UIManager::ShowHideTutorial() {
    GameObject& tutorial = Require(tutorialPanel, "tutorialPanel");
    bool open = !tutorial.activeSelf();
    tutorial.SetActive(open);
    isTutorialOpen = open;
    Screen::SetOrientation(ScreenOrientation::Portrait);
    if (open) {
        LayoutObject(landscapeOrientObj, "landscapeOrientObj").SetActive(false);
        LayoutObject(portraitOrientObj, "portraitOrientObj").SetActive(true);
    }
}

void UIManager::ShowQuitPopUp() { Require(quitPopUp, "quitPopUp").SetActive(true); }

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
