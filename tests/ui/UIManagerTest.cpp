/*
 * Drives the viewer's UI shell without a window: tutorial, portrait and landscape layouts, pop-ups
 * and panels. Open builds the shell as a scene and runs its first frame; the tests then turn the
 * device, press a key, click a button or call the manager, stepping the engine where the reaction
 * comes with a frame. Settings live in a temporary folder, so the tutorial flag is missing at
 * first, and a test that wants a later start stores it as 1 before Open.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/scene/UiShell.h"
#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "ui/UIManager.h"
#include "ui/UIOrientationController.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::Manager;
using Managers::UIManager;

class UIManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder comes first, so that the reload reads this test's empty one and not settings
        // left by an earlier test.
        Application::SetPersistentDataFolder(dir.path());
        StoredSettings::Reload();
        Screen::Reset();
        Input::Reset();
    }
    void TearDown() override {
        // The slot is shared by the whole program and would otherwise still point at this test's
        // manager in the next one.
        Manager::ClearSlots();
        Application::SetPersistentDataFolder("");
    }
    // Builds the shell the way the main scene does and runs its first frame.
    void Open() {
        Scenes::Register(1, "main", [this] {
            auto* root = SceneObject::Create("Manager");
            // Runs again when the scene is loaded a second time, so ui then points at the new
            // manager.
            ui = App::BuildUiShell(root->Placement());
            Manager::UIManager = ui;
        });
        Scenes::Load(1);
        engine.Step();
    }
    bool PortraitShown() const { return ui->portraitOrientObj->Object().IsActive(); }
    bool LandscapeShown() const { return ui->landscapeOrientObj->Object().IsActive(); }
    bool TutorialShown() const { return ui->tutorialPanel->IsActive(); }

    TempDir dir;
    LogCapture log;
    Engine engine;
    UIManager* ui = nullptr;
};

TEST_F(UIManagerTest, FirstRunOpensTutorialAndHoldsOrientationUntilItCloses) {
    Input::SetOrientation(DeviceOrientation::LandscapeLeft);
    Open();
    EXPECT_TRUE(TutorialShown());
    EXPECT_TRUE(ui->isTutorialOpen);
    // Stored as soon as the tutorial opens, not when it is closed.
    EXPECT_EQ(StoredSettings::GetInt("TutorialShowed"), 1);
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::Portrait);
    engine.RunFrames(3);
    EXPECT_TRUE(PortraitShown());
    EXPECT_FALSE(LandscapeShown());

    ui->ShowHideTutorial();
    EXPECT_FALSE(TutorialShown());
    // The landscape reported since the start was held back, so it still counts as new, and the
    // first frame after closing turns the layout.
    engine.Step();
    EXPECT_FALSE(PortraitShown());
    EXPECT_TRUE(LandscapeShown());
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::LandscapeLeft);
}

TEST_F(UIManagerTest, StoredZeroCountsAsNotShownAndLaterRunsSkipTheTutorial) {
    StoredSettings::SetInt("TutorialShowed", 0);
    Open();
    EXPECT_TRUE(TutorialShown());
    EXPECT_EQ(StoredSettings::GetInt("TutorialShowed"), 1);

    Scenes::Load(1); // a new start of the main scene
    engine.Step();
    EXPECT_FALSE(TutorialShown());
    EXPECT_EQ(ui->currentDeviceOrientation, DeviceOrientation::Portrait);
}

TEST_F(UIManagerTest, TutorialClosedInTheSameLandscapeStaysPortrait) {
    StoredSettings::SetInt("TutorialShowed", 1);
    Open();
    Input::SetOrientation(DeviceOrientation::LandscapeLeft);
    engine.Step();
    EXPECT_TRUE(LandscapeShown());
    EXPECT_FALSE(PortraitShown());

    // From the info button of the landscape layout.
    ui->landscapeOrientObj->infoBtn->Click();
    EXPECT_TRUE(TutorialShown());
    // The click itself turns the layout upright; no frame has run since.
    EXPECT_TRUE(PortraitShown());
    EXPECT_FALSE(LandscapeShown());
    engine.Step();
    ui->ShowHideTutorial();
    engine.RunFrames(3);
    // The manager had dealt with this landscape before the tutorial opened, so it is no change
    // now, and the layout stays upright until the device reports another orientation.
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::Portrait);
    EXPECT_TRUE(PortraitShown());
    EXPECT_FALSE(LandscapeShown());

    Input::SetOrientation(DeviceOrientation::LandscapeRight);
    engine.Step();
    EXPECT_TRUE(LandscapeShown());
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::LandscapeRight);
}

TEST_F(UIManagerTest, ALaterStartHeldInLandscapeShowsTheLandscapeLayoutAtOnce) {
    StoredSettings::SetInt("TutorialShowed", 1);
    Input::SetOrientation(DeviceOrientation::LandscapeRight);
    Open();
    EXPECT_TRUE(LandscapeShown());
    EXPECT_FALSE(PortraitShown());
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::LandscapeRight);
    EXPECT_EQ(ui->currentDeviceOrientation, DeviceOrientation::LandscapeRight);
}

TEST_F(UIManagerTest, FlatDeviceChangesNothingButIsRemembered) {
    StoredSettings::SetInt("TutorialShowed", 1);
    Open();
    // Serves as a marker: if face up were handled as portrait, the screen would go back to
    // Portrait and the check below would fail.
    Screen::SetOrientation(ScreenOrientation::PortraitUpsideDown);
    Input::SetOrientation(DeviceOrientation::FaceUp);
    engine.Step();
    EXPECT_EQ(ui->currentDeviceOrientation, DeviceOrientation::FaceUp);
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::PortraitUpsideDown);
    EXPECT_TRUE(PortraitShown());
    Input::SetOrientation(DeviceOrientation::Portrait);
    engine.Step();
    EXPECT_EQ(Screen::Orientation(), ScreenOrientation::Portrait);
    EXPECT_TRUE(PortraitShown());
}

TEST_F(UIManagerTest, BackKeyOpensQuitPopUpEveryTime) {
    StoredSettings::SetInt("TutorialShowed", 1);
    Open();
    for (int i = 0; i < 2; ++i) {
        engine.AddHook(FramePhase::Input, [] { Input::PressKey(Key::Escape); });
        engine.Step();
        EXPECT_TRUE(ui->quitPopUp->IsActive());
    }
    // The test doesn't close the pop-up between rounds, so its being active says little the second
    // time; the log count shows that both key presses were handled.
    EXPECT_GE(log.Count("Escape Btn is ckicked"), 2u);
}

TEST_F(UIManagerTest, PanelSwitchesTouchOnlyTheirOwnPanels) {
    StoredSettings::SetInt("TutorialShowed", 1);
    Open();
    // The sense is reversed: true hides the frame image and false shows it, in both layouts.
    ui->ScanPanelControll(true);
    EXPECT_FALSE(ui->portraitOrientObj->frameImageObj->IsActive());
    EXPECT_FALSE(ui->landscapeOrientObj->frameImageObj->IsActive()); // also in the hidden layout
    ui->ScanPanelControll(false);
    EXPECT_TRUE(ui->portraitOrientObj->frameImageObj->IsActive());
    EXPECT_TRUE(ui->landscapeOrientObj->frameImageObj->IsActive());

    ui->DownLoadPanelController(true);
    EXPECT_TRUE(ui->downloadingPanel->IsActive());
    // The names are close but the panels are separate objects, and this switch shows just the
    // downloading one.
    EXPECT_FALSE(ui->downloadPanel->IsActive());
    ui->LoadingPanelController(true);
    EXPECT_TRUE(ui->GetLoadingPanelStatus());
    ui->LoadingPanelController(false);
    EXPECT_FALSE(ui->GetLoadingPanelStatus());
    ui->ShowNoInternetPopUp(true);
    EXPECT_TRUE(ui->noInternetPopUp->IsActive());
}

TEST_F(UIManagerTest, QuitButtonQuitsAndDisablingRemovesOnlyCodeListeners) {
    StoredSettings::SetInt("TutorialShowed", 1);
    Open();
    int sceneBound = 0;
    ui->quitBtn->Clicked.SubscribeFromScene([&] { ++sceneBound; });
    ui->quitPopUp->SetActive(true);
    ui->quitBtn->Click();
    EXPECT_TRUE(engine.QuitRequested());
    EXPECT_EQ(sceneBound, 1);

    ui->SetEnabled(false);
    // QuitRequested is already true from the first click and can't show whether a second one still
    // quits, so the subscribers are looked at instead.
    EXPECT_FALSE(ui->quitBtn->Clicked.HasCodeSubscribers());
    ui->quitBtn->Click();
    EXPECT_EQ(sceneBound, 2);
}

TEST_F(UIManagerTest, FlashIconFollowsTheFlag) {
    StoredSettings::SetInt("TutorialShowed", 1);
    Open();
    auto* layout = ui->portraitOrientObj;
    EXPECT_EQ(layout->flashImg->color, UIOrientationController::FlashOffColor);
    // The test sets the flag by hand; the click is what brings the icon into line with it.
    ui->IsFlashOn = true;
    layout->flashBtn->Click();
    EXPECT_EQ(layout->flashImg->color, UIOrientationController::FlashOnColor);
}
