#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/UiShell.h"
#include "core/Manager.h"
#include "platform/loop/Engine.h"
#include "platform/os/Log.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/PlayerPrefs.h"
#include "ui/UIManager.h"
#include "ui/UIOrientationController.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::Manager;
using Managers::UIManager;

class UIManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::SetPersistentDataPath(dir.path());
        PlayerPrefs::Reload();
        Screen::Reset();
        Input::Reset();
    }
    void TearDown() override {
        Manager::ClearSlots();
        Application::SetPersistentDataPath("");
    }
    // Builds the shell the way the main scene does and runs its first frame.
    void Open() {
        engine.Scenes().RegisterScene(1, "main", [this] {
            auto* root = GameObject::Create("Manager");
            ui = App::BuildUiShell(root->transform());
            Manager::UIManager = ui;
        });
        engine.Scenes().LoadScene(1);
        engine.Step();
    }
    bool PortraitShown() const { return ui->portraitOrientObj->gameObject().activeSelf(); }
    bool LandscapeShown() const { return ui->landscapeOrientObj->gameObject().activeSelf(); }
    bool TutorialShown() const { return ui->tutorialPanel->activeSelf(); }

    TempDir dir;
    LogCapture log;
    Engine engine;
    UIManager* ui = nullptr;
};

TEST_F(UIManagerTest, FirstRunOpensTutorialAndHoldsOrientationUntilItCloses) {
    Input::SetDeviceOrientation(DeviceOrientation::LandscapeLeft);
    Open();
    EXPECT_TRUE(TutorialShown());
    EXPECT_TRUE(ui->isTutorialOpen);
    EXPECT_EQ(PlayerPrefs::GetInt("TutorialShowed"), 1);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    engine.RunFrames(3);
    EXPECT_TRUE(PortraitShown());
    EXPECT_FALSE(LandscapeShown());

    ui->ShowHideTutorial();
    EXPECT_FALSE(TutorialShown());
    engine.Step();
    EXPECT_FALSE(PortraitShown());
    EXPECT_TRUE(LandscapeShown());
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeLeft);
}

TEST_F(UIManagerTest, StoredZeroCountsAsNotShownAndLaterRunsSkipTheTutorial) {
    PlayerPrefs::SetInt("TutorialShowed", 0);
    Open();
    EXPECT_TRUE(TutorialShown());
    EXPECT_EQ(PlayerPrefs::GetInt("TutorialShowed"), 1);

    engine.Scenes().LoadScene(1); // a new start of the main scene
    engine.Step();
    EXPECT_FALSE(TutorialShown());
    EXPECT_EQ(ui->currentDeviceOrientation, DeviceOrientation::Portrait);
}

TEST_F(UIManagerTest, TutorialClosedInTheSameLandscapeStaysPortrait) {
    PlayerPrefs::SetInt("TutorialShowed", 1);
    Open();
    Input::SetDeviceOrientation(DeviceOrientation::LandscapeLeft);
    engine.Step();
    EXPECT_TRUE(LandscapeShown());
    EXPECT_FALSE(PortraitShown());

    // From the info button of the landscape layout.
    ui->landscapeOrientObj->infoBtn->Click();
    EXPECT_TRUE(TutorialShown());
    EXPECT_TRUE(PortraitShown());
    EXPECT_FALSE(LandscapeShown());
    engine.Step();
    ui->ShowHideTutorial();
    engine.RunFrames(3);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    EXPECT_TRUE(PortraitShown());
    EXPECT_FALSE(LandscapeShown());

    Input::SetDeviceOrientation(DeviceOrientation::LandscapeRight);
    engine.Step();
    EXPECT_TRUE(LandscapeShown());
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeRight);
}

TEST_F(UIManagerTest, FlatDeviceChangesNothingButIsRemembered) {
    PlayerPrefs::SetInt("TutorialShowed", 1);
    Open();
    Screen::SetOrientation(ScreenOrientation::PortraitUpsideDown);
    Input::SetDeviceOrientation(DeviceOrientation::FaceUp);
    engine.Step();
    EXPECT_EQ(ui->currentDeviceOrientation, DeviceOrientation::FaceUp);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::PortraitUpsideDown);
    EXPECT_TRUE(PortraitShown());
    Input::SetDeviceOrientation(DeviceOrientation::Portrait);
    engine.Step();
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    EXPECT_TRUE(PortraitShown());
}

TEST_F(UIManagerTest, BackKeyOpensQuitPopUpEveryTime) {
    PlayerPrefs::SetInt("TutorialShowed", 1);
    Open();
    for (int i = 0; i < 2; ++i) {
        engine.AddHook(FramePhase::Input, [] { Input::PressKey(KeyCode::Escape); });
        engine.Step();
        EXPECT_TRUE(ui->quitPopUp->activeSelf());
    }
    EXPECT_GE(log.Count("Escape Btn is ckicked"), 2u);
}

TEST_F(UIManagerTest, PanelSwitchesTouchOnlyTheirOwnPanels) {
    PlayerPrefs::SetInt("TutorialShowed", 1);
    Open();
    ui->ScanPanelControll(true);
    EXPECT_FALSE(ui->portraitOrientObj->frameImageObj->activeSelf());
    EXPECT_FALSE(ui->landscapeOrientObj->frameImageObj->activeSelf()); // also in the hidden layout
    ui->ScanPanelControll(false);
    EXPECT_TRUE(ui->portraitOrientObj->frameImageObj->activeSelf());
    EXPECT_TRUE(ui->landscapeOrientObj->frameImageObj->activeSelf());

    ui->DownLoadPanelController(true);
    EXPECT_TRUE(ui->downloadingPanel->activeSelf());
    EXPECT_FALSE(ui->downloadPanel->activeSelf());
    ui->LoadingPanelController(true);
    EXPECT_TRUE(ui->GetLoadingPanelStatus());
    ui->LoadingPanelController(false);
    EXPECT_FALSE(ui->GetLoadingPanelStatus());
    ui->ShowNoInternetPopUp(true);
    EXPECT_TRUE(ui->noInternetPopUp->activeSelf());
}

TEST_F(UIManagerTest, QuitButtonQuitsAndDisablingRemovesOnlyCodeListeners) {
    PlayerPrefs::SetInt("TutorialShowed", 1);
    Open();
    int sceneBound = 0;
    ui->quitBtn->onClick.AddPersistentListener([&] { ++sceneBound; });
    ui->quitPopUp->SetActive(true);
    ui->quitBtn->Click();
    EXPECT_TRUE(engine.QuitRequested());
    EXPECT_EQ(sceneBound, 1);

    ui->SetEnabled(false);
    EXPECT_FALSE(ui->quitBtn->onClick.HasRuntimeListeners());
    ui->quitBtn->Click();
    EXPECT_EQ(sceneBound, 2);
}

TEST_F(UIManagerTest, FlashIconFollowsTheFlag) {
    PlayerPrefs::SetInt("TutorialShowed", 1);
    Open();
    auto* layout = ui->portraitOrientObj;
    EXPECT_EQ(layout->flashImg->color, UIOrientationController::FlashOffColor);
    ui->IsFlashOn = true;
    layout->flashBtn->Click();
    EXPECT_EQ(layout->flashImg->color, UIOrientationController::FlashOnColor);
}
