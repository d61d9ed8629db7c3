/*
 * Drives the camera controls and the content switching of a tracked target through a fixed-step
 * engine, with a still picture in place of a camera. The camera fixture builds its scene in a load
 * callback and passes the camera's events on to the controller, as the tests need both the events
 * and direct calls. The camera opens during the first step, so whatever has to be known at opening
 * is set before it. Delays are counted in frames, at 30 per second for the camera and 10 for the
 * target.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/scene/UiShell.h"
#include "core/Manager.h"
#include "platform/ar/ARCamera.h"
#include "platform/ar/StillImageCameraSource.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "platform/ui/Widgets.h"
#include "presentation/CameraSettingsController.h"
#include "presentation/ContentManager.h"
#include "presentation/TargetLogic.h"
#include "ui/UIManager.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::Manager;

namespace {

class CameraControlsTest : public ::testing::Test {
protected:
    // The folder is set before the settings are reloaded, so they come from this test's own
    // directory, and the scene is loaded last, when the settings are in place.
    void SetUp() override {
        Application::SetPersistentDataFolder(dir.path());
        StoredSettings::Reload();
        StoredSettings::SetInt("TutorialShowed", 1);
        // The callback captures the fixture and fills its pointers while the scene loads, so they
        // are valid once Load has returned.
        Scenes::Register(1, "main", [this] {
            auto* root = SceneObject::Create("Manager");
            Manager::UIManager = App::BuildUiShell(root->Placement());
            auto* cmObj = SceneObject::Create("ContentManager");
            cmObj->SetActive(false); // holds the shared state only; no catalogues here
            cm = cmObj->Add<Managers::ContentManager>();
            Manager::ContentManager = cm;
            auto* camObj = SceneObject::Create("ARCamera");
            camera = camObj->Add<ARCamera>();
            camera->UseSources(
                std::make_unique<StillImageCameraSource>(cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 90, 90))));
            auto* ctlObj = SceneObject::Create("ARSession");
            controller = ctlObj->Add<CameraSettingsController>();
            controller->Camera = camera;
            controller->FlashModeBtn = SceneObject::Create("Flash", &ctlObj->Placement())->Add<Button>();
            // The controller is connected by hand here; without these two lines it would hear
            // nothing of opening or errors.
            camera->opened.Add([this] { controller->OnCameraOpened(); });
            camera->error.Add([this](const CameraError& e) { controller->OnCameraError(e); });
        });
        Scenes::Load(1);
    }
    // The slots are static and would otherwise keep pointers to objects of this test's scene. The
    // folder is reset because the directory belongs to the fixture.
    void TearDown() override {
        Manager::ClearSlots();
        Application::SetPersistentDataFolder("");
    }

    // Members are destroyed in reverse order, so the engine goes first, while the log capture and
    // the directory still exist.
    TempDir dir;
    LogCapture log;
    Engine engine{{.fixedStep = true, .fps = 30}};
    Managers::ContentManager* cm = nullptr;
    ARCamera* camera = nullptr;
    CameraSettingsController* controller = nullptr;
};

// Counts the errors that begin with the controller's prefix; rfind with position 0 can match at
// the start alone. Other errors in the log do not disturb the count.
size_t CameraErrorLines(const LogCapture& log) {
    size_t n = 0;
    for (const auto& e : log.Errors())
        if (e.rfind("Camera Error!", 0) == 0)
            ++n;
    return n;
}

} // namespace

// The switch goes to the back from the front and to the front from anything else, so an
// unspecified position ends at the front. The shared flag has to follow each change.
TEST_F(CameraControlsTest, SwitchingTwiceReturnsToTheBackCameraAndUnspecifiedGoesToFront) {
    engine.Step();
    controller->OnPositionChanged();
    EXPECT_EQ(camera->Position(), CameraPosition::Front);
    EXPECT_TRUE(cm->IsFrontCameraOn);
    controller->OnPositionChanged();
    EXPECT_EQ(camera->Position(), CameraPosition::Back);
    EXPECT_FALSE(cm->IsFrontCameraOn);
    camera->SetPosition(CameraPosition::Unspecified);
    controller->OnPositionChanged();
    EXPECT_EQ(camera->Position(), CameraPosition::Front);
    EXPECT_TRUE(cm->IsFrontCameraOn);
}

TEST_F(CameraControlsTest, FlashZoomAndFocusReachTheCamera) {
    // Set before the first step, because the button is enabled or disabled when the camera opens.
    camera->flashSupported = true;
    engine.Step();
    EXPECT_TRUE(controller->FlashModeBtn->pressable);
    controller->OnFlashModeChanged();
    EXPECT_EQ(camera->Flash(), FlashMode::On);
    EXPECT_TRUE(Manager::UIManager->IsFlashOn);
    controller->OnFlashModeChanged();
    EXPECT_EQ(camera->Flash(), FlashMode::Off);
    EXPECT_FALSE(Manager::UIManager->IsFlashOn);

    camera->maxZoomLevel = 5;
    // The slider runs from 0 to 1 over the range from 1 to the maximum: 1 + 0.5 * (5 - 1) = 3, and
    // 0 gives no zoom, which is 1.
    controller->OnZoomLevelChanged(0.5f);
    EXPECT_FLOAT_EQ(camera->ZoomLevel(), 3);
    controller->OnZoomLevelChanged(0);
    EXPECT_FLOAT_EQ(camera->ZoomLevel(), 1);
    controller->OnManualFocusChanged(0.25f);
    EXPECT_FLOAT_EQ(camera->ManualFocusDistance(), 0.25f);
    controller->OnAutoFocusChanged(2);
    EXPECT_EQ(camera->FocusRestriction(), AutoFocusRestriction::Far);

    // A locked focus is temporary: it still holds after 30 frames and has returned to continuous
    // focus after 50, about 1.7 s.
    camera->SetFocusMode(FocusMode::Locked);
    engine.RunFrames(30); // 1 s: not yet
    EXPECT_EQ(camera->Focus(), FocusMode::Locked);
    engine.RunFrames(20);
    EXPECT_EQ(camera->Focus(), FocusMode::ContinuousAutoFocus);
}

TEST_F(CameraControlsTest, ErrorsInTheFrameOfOpeningOrATapAreDroppedLaterOnesReported) {
    engine.Step();                                     // the camera opens in this frame's camera phase
    EXPECT_FALSE(controller->FlashModeBtn->pressable); // a still picture has no flash
    EXPECT_TRUE(controller->_suppressErrors);
    controller->OnCameraError({7, "Test", "dropped"});
    EXPECT_EQ(CameraErrorLines(log), 0u);
    // Two frames are enough for the suppression to end; from then on the same kind of error is
    // logged.
    engine.RunFrames(2);
    EXPECT_FALSE(controller->_suppressErrors);
    controller->OnCameraError({7, "Test", "reported"});
    ASSERT_EQ(CameraErrorLines(log), 1u);
    EXPECT_NE(log.Errors().back().find("Code: 7, Domain: Test, Message: reported"), std::string::npos);

    // A tap on the background starts the suppression again, so the count stays at 1 until the
    // frames below have passed.
    controller->OnBackgroundClicked();
    controller->OnCameraError({8, "Test", "dropped after a tap"});
    EXPECT_EQ(CameraErrorLines(log), 1u);
    engine.RunFrames(2);
    controller->OnCameraError({9, "Test", "later"});
    EXPECT_EQ(CameraErrorLines(log), 2u);
}

TEST_F(CameraControlsTest, ACameraThatCannotOpenIsReported) {
    // With no source given, the camera has to open the path in backSource, which does not exist.
    camera->UseSources(nullptr);
    camera->backSource = "/no/such/camera.mp4";
    engine.RunFrames(2);
    EXPECT_FALSE(camera->IsOpened());
    // Exactly one report over two frames: the failure is not repeated with each frame.
    ASSERT_EQ(CameraErrorLines(log), 1u);
    EXPECT_NE(log.Errors().back().find("/no/such/camera.mp4"), std::string::npos);
}

// Sets a delay of one second, which is ten frames at this fixture's rate.
class TargetLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* go = SceneObject::Create("Target");
        logic = go->Add<Helpers::TargetLogic>();
        visual = SceneObject::Create("Visual");
        other = SceneObject::Create("Other");
        logic->_visualContents = {visual};
        logic->_otherContents = {other};
        logic->_timeForWaitTarget = 1;
        // One step runs after the fields are set and before the first event.
        engine.Step();
    }
    Engine engine{{.fixedStep = true, .fps = 10}};
    Helpers::TargetLogic* logic = nullptr;
    SceneObject* visual = nullptr;
    SceneObject* other = nullptr;
};

// The visual content goes off with the loss itself, the other content after the delay. Finding the
// target after 5 frames cancels the countdown: 20 frames later, well past the ten of the delay,
// the other content is still on. A second loss without a return switches it off within 12 frames.
TEST_F(TargetLogicTest, OtherContentGoesOffAfterTheDelayUnlessFoundAgain) {
    logic->OnTrackingFound();
    EXPECT_TRUE(visual->IsActive() && other->IsActive());
    logic->OnTrackingLost();
    EXPECT_FALSE(visual->IsActive());
    EXPECT_TRUE(other->IsActive());
    engine.RunFrames(5);
    logic->OnTrackingFound(); // back within the delay
    engine.RunFrames(20);
    EXPECT_TRUE(other->IsActive());
    logic->OnTrackingLost();
    engine.RunFrames(12);
    EXPECT_FALSE(other->IsActive());
    logic->OnTrackingFound();
    // A hard off does not wait for the delay: both kinds are off without a frame in between.
    logic->HardOff(nullptr);
    EXPECT_FALSE(visual->IsActive() || other->IsActive());
}

// With the flag set, neither event touches the visual content. Each time it is first put into the
// state the event would normally change, so that a change would show.
TEST_F(TargetLogicTest, BlockedVisualContentIsLeftAlone) {
    logic->_blockSetOffVisualContent = true;
    visual->SetActive(false);
    logic->OnTrackingFound();
    EXPECT_FALSE(visual->IsActive());
    visual->SetActive(true);
    logic->OnTrackingLost();
    EXPECT_TRUE(visual->IsActive());
}
