/*
 * Drives the record button through presses, releases and frames, and observes what comes out at
 * the other end: saved-event names, the message text, the button's face and the preview objects. A
 * press goes from the button to the panel, on to the capture control and the core, and the result
 * returns as an event and a preview cloned under the parent. Frame counts stand for time at 30
 * fps, while waiting for a video uses real time because the file is finished on another thread.
 */
#include "CaptureFixture.h"
#include "capture/CaptureAndSharePanel.h"
#include "capture/CaptureAndShareUIContentLogic.h"
#include "capture/CaptureControl.h"
#include "capture/RecBtnScript.h"
#include "core/AppEvents.h"
#include "platform/media/VideoPlayer.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using namespace Tovrel::Utils::CaptureAndShare;
using Platform::Color;
using Platform::SceneObject;

namespace {

const Color kReady{0, 0, 0, 1}, kRefusing{0.66f, 0.66f, 0.66f, 1}, kRecording{0.9529f, 0.5882f, 0.4862f, 1};

// The record button over the panel, threshold 0.5 s, limit 2 s; previews 0.2 + 0.4 + 0.4 s, so the
// refusal period after a release is 0.8 s (24 frames).
class RecordButtonTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        // Just the event names are kept. The sink refers to this fixture, so TearDown removes it
        // before the fixture is gone.
        AppEvents::SetSink([this](const std::string& e, const nlohmann::json&) { events.push_back(e); });
        auto* root = SceneObject::Create("CaptureUI");
        root->SetActive(false); // fields first, then the lifecycle
        control = SceneObject::Create("Control", &root->Placement())->Add<CaptureControl>();
        // The control gets its own copy, so later changes to the fixture's settings do not reach
        // it.
        control->_mainCaptureSettings = std::make_shared<CaptureSettings>(settings);
        parent = SceneObject::Create("Previews", &root->Placement());
        templ = SceneObject::Create("Template", &parent->Placement());
        auto* logic = templ->Add<CaptureAndShareUIContentLogic>();
        logic->ContentImage = templ->Add<Platform::RawImage>();
        logic->mainVideoPlayer = templ->Add<Platform::VideoPlayer>();
        logic->mainVideoPlayer->startWhenEnabled = false;
        // The button refuses presses until halfway through the last phase: 0.2 + 0.4 + 0.4 / 2 =
        // 0.8 s.
        logic->timeToCornerAnim = 0.2f;
        logic->timeForWaitAnim = 0.4f;
        logic->timeForOutAnim = 0.4f;
        logic->EndCornerPos = {10, 20, 0};
        logic->EndOutPos = {50, 20, 0};
        // The template stays inactive; a preview made from it has to be active, which the photo
        // test checks.
        templ->SetActive(false);
        text = SceneObject::Create("SaveText", &root->Placement())->Add<Platform::Text>();
        panel = SceneObject::Create("Panel", &root->Placement())->Add<CaptureAndSharePanel>();
        panel->_captureControl = control;
        panel->contentTemplate = templ;
        panel->saveText = text;
        panel->parentTrf = parent;
        auto* buttonObject = SceneObject::Create("RecordButton", &root->Placement());
        button = buttonObject->Add<RecBtnScript>();
        button->upImage = buttonObject->Add<Platform::Image>();
        button->fillImage = SceneObject::Create("Fill", &buttonObject->Placement())->Add<Platform::Image>();
        button->captureObj = panel;
        button->buttonHoldForRecordVideo = 0.5f;
        button->maxRecordTime = 2.0f;
        root->SetActive(true);
        // One frame lets the newly activated objects start before a test touches them.
        Steps(1);
    }
    void TearDown() override {
        AppEvents::SetSink(nullptr);
        CaptureTest::TearDown();
    }
    int Count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    // The template is a child of the same parent and is not counted.
    int Previews() const { return static_cast<int>(parent->Children().size()) - 1; }
    Color Face() const { return button->upImage->color; }
    // A failed assertion here leaves this helper and marks the test as failed, but the test's own
    // body goes on.
    void WaitForVideoSaved() {
        ASSERT_TRUE(StepUntilReal([&] { return Count("video_saved") > 0; }));
    }

    CaptureControl* control = nullptr;
    CaptureAndSharePanel* panel = nullptr;
    RecBtnScript* button = nullptr;
    SceneObject* templ = nullptr;
    SceneObject* parent = nullptr;
    Platform::Text* text = nullptr;
    std::vector<std::string> events;
};

TEST_F(RecordButtonTest, ShortPressTakesOnePhotoThenRefusesUntilThePreviewIsHalfwayOut) {
    EXPECT_EQ(Face(), kReady) << "ready from its first frame";
    button->OnPointerPress();
    // 3 frames are 0.1 s, well below the 0.5 s threshold, so the release means a photo.
    Steps(3);
    button->OnPointerRelease();
    Steps(2);
    EXPECT_EQ(Count("photo_saved"), 1);
    EXPECT_EQ(text->text, "Image saved");
    ASSERT_EQ(Previews(), 1);
    EXPECT_TRUE(parent->Children().back()->IsActive());
    EXPECT_FLOAT_EQ(panel->AnimDelay(), 0.8f);
    EXPECT_EQ(Face(), kRefusing);

    // A press in the refusal period is ignored, and so is its release, even after the period.
    button->OnPointerPress();
    // 30 frames are 1 s, longer than the 24 frames of refusal. The release therefore comes when
    // the button is ready again and must still be ignored, because its press was.
    Steps(30);
    button->OnPointerRelease();
    Steps(2);
    EXPECT_EQ(Count("photo_saved"), 1);
    EXPECT_FLOAT_EQ(button->fillImage->fill, 0.0f);
    EXPECT_EQ(Face(), kReady);
    EXPECT_EQ(Previews(), 0) << "the preview went one frame after its 1 s";
}

// No frame runs between the two calls, so a button that looked at its state once a frame would
// miss the press.
TEST_F(RecordButtonTest, PressAndReleaseInOneFrameTakesAPhoto) {
    button->OnPointerPress();
    button->OnPointerRelease();
    Steps(2);
    EXPECT_EQ(Count("photo_saved"), 1);
    EXPECT_FALSE(CaptureCore::VideoNowRecording());
}

TEST_F(RecordButtonTest, HoldRecordsUntilReleaseAndTheVideoIsSavedAndPreviewed) {
    button->OnPointerPress();
    Steps(15);
    // The instance is checked first, so the recording state is not asked for when there is no
    // core.
    EXPECT_FALSE(CaptureCore::CaptureCoreInstanced() && CaptureCore::VideoNowRecording());
    Steps(1); // 16/30 s > 0.5 s
    EXPECT_TRUE(button->record);
    // The ring shows the whole hold against the 2 s limit: 0.533 / 2 is about 0.267, not 0.
    EXPECT_NEAR(button->fillImage->fill, (16 / 30.0) / 2.0, 1e-4)
        << "the ring starts at the threshold's share";
    Steps(1);
    EXPECT_EQ(Face(), kRecording);
    // The hold comes to 47 frames, about 1.57 s, so it is the release that ends the recording and
    // not the limit.
    Steps(30);
    button->OnPointerRelease();
    EXPECT_FALSE(button->record);
    WaitForVideoSaved();
    EXPECT_EQ(Count("photo_saved"), 0);
    EXPECT_EQ(text->text, "Video saved");
    ASSERT_EQ(Previews(), 1);
    // A new preview is added behind the template and so is the last child.
    auto* preview = parent->Children().back()->Find<CaptureAndShareUIContentLogic>();
    EXPECT_TRUE(preview->isVideo);
    EXPECT_EQ(preview->mainVideoPlayer->Url(), CaptureCore::GetLastContentPass());
    EXPECT_EQ(panel->logic, preview);
}

TEST_F(RecordButtonTest, TimeLimitWhileHeldStopsAndTheReleaseTakesNoPhoto) {
    button->OnPointerPress();
    // 59 frames are 1.97 s, just under the limit, and two more make 2.03 s. Checking on both sides
    // leaves room for rounding in the summed time.
    Steps(59);
    EXPECT_TRUE(button->record);
    Steps(2); // 2 s, give or take the float sum of the steps
    EXPECT_FALSE(button->record) << "stopped at the limit";
    // This mark outlives the recording, while record is already false. The button is still held
    // here, and its release must not count as a short press.
    EXPECT_TRUE(button->isVideoEx);
    Steps(10);
    button->OnPointerRelease();
    EXPECT_FLOAT_EQ(button->fillImage->fill, 0.0f);
    WaitForVideoSaved();
    EXPECT_EQ(Count("video_saved"), 1);
    EXPECT_EQ(Count("photo_saved"), 0);
    // The refusal period is the one taken at the last accepted release: none yet, so 0.
    EXPECT_EQ(Face(), kReady);
}

TEST_F(RecordButtonTest, PressWhileTheRecordingIsBeingFinishedLosesNothing) {
    button->OnPointerPress();
    // 20 frames are 0.67 s, past the threshold, so a recording is running when the button is
    // released.
    Steps(20);
    button->OnPointerRelease();
    CaptureCore* core = CaptureCore::GetCaptureCoreInstance();
    // A new recording asked for while the file is still being written (a refusal period of 0 and a
    // threshold of 0 let a user do that): the finishing core is kept and the request refused.
    panel->StartRecord();
    // A replaced core would lose the file it is still writing, so the same object must remain.
    EXPECT_EQ(CaptureCore::GetCaptureCoreInstance(), core);
    EXPECT_TRUE(log.ContainsPart("still running or being finished"));
    WaitForVideoSaved();
    EXPECT_EQ(Count("video_saved"), 1);
    EXPECT_TRUE(log.Errors().empty()) << log.Errors().front();
}

TEST_F(RecordButtonTest, DisablingTheButtonWhileRecordingStopsTheRecording) {
    button->OnPointerPress();
    Steps(20);
    ASSERT_TRUE(button->record);
    // The button gets no release after this, so disabling it has to end the recording. The flag
    // and the ring are checked before another frame runs, while the file itself still takes time.
    button->Object().SetActive(false);
    EXPECT_FALSE(button->record);
    EXPECT_FLOAT_EQ(button->fillImage->fill, 0.0f);
    WaitForVideoSaved();
}

// Hide and Show are counted: after two calls to Hide, one Show leaves the panel transparent and
// deaf to the pointer. The second Show balances the count and removes the opacity component.
TEST_F(RecordButtonTest, HideTwiceShowOnce) {
    panel->Hide();
    panel->Hide();
    panel->Show();
    Steps(1);
    auto* group = panel->Find<Platform::GroupOpacity>();
    ASSERT_NE(group, nullptr);
    EXPECT_FLOAT_EQ(group->alpha, 0.0f);
    EXPECT_FALSE(group->blocksPointer);
    panel->Show();
    Steps(1);
    EXPECT_EQ(panel->Find<Platform::GroupOpacity>(), nullptr);
}

TEST_F(RecordButtonTest, PreviewFliesToTheCornerAndDisablingDestroysIt) {
    button->OnPointerPress();
    button->OnPointerRelease();
    Steps(1);
    ASSERT_EQ(Previews(), 1);
    // This pointer is not used after the step that destroys the preview; the last check counts the
    // children instead.
    SceneObject* preview = parent->Children().back().get();
    Steps(6); // 0.2 s: at the corner
    auto p = preview->Placement().Position();
    EXPECT_NEAR(p.x, 10, 1e-3);
    EXPECT_NEAR(p.y, 20, 1e-3);
    preview->SetActive(false);
    Steps(1);
    EXPECT_EQ(Previews(), 0);
}

} // namespace
