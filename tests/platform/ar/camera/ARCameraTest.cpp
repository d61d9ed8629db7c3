/*
 * Runs ARCamera inside a stepped Engine and compares what it publishes with what a scripted source
 * handed over. MakeCamera attaches listeners that collect opening frames and errors in the
 * fixture's vectors; a test then names or passes its sources, steps the engine, and reads
 * LatestFrame and RawFrame. Opening and reading happen during steps, so sources have to be in
 * place before the step that should use them. Two tests at the end build their own Engine: one
 * follows real time, the other reads a blocking source on a separate thread.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageSequenceCameraSource.h"
#include "platform/ar/StillImageCameraSource.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/media/TestVideos.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using namespace Tovrel::Senvale::Platform;

namespace {

// Pictures that show their own index, with one known target point, so a test can follow both.
class CountingSource : public CameraSource {
public:
    explicit CountingSource(cv::Size size = {160, 96}) : size_(size) {}
    // Drawn number, index and time come from the same counter, so a mismatch seen later was made
    // by the camera: the third picture shows 2, has index 2 and time 2/30 s. The target lies 20 px
    // in from the left and right edges of a 160-wide picture (20 to 140), 10 px in from the top.
    bool Read(CameraFrame& frame) override {
        frame.image = IndexedFrame(next_, size_);
        frame.index = next_;
        frame.time = next_ / 30.0;
        frame.truth = {TargetTruth{"poster", {{20, 10}, {140, 10}, {140, 86}, {20, 86}}, true}};
        ++next_;
        return true;
    }
    cv::Size FrameSize() const override { return size_; }
    double FramesPerSecond() const override { return 30; }
    std::string Describe() const override { return "counting source"; }

private:
    cv::Size size_;
    int next_ = 0;
};

class ARCameraTest : public ::testing::Test {
protected:
    // The listeners capture the fixture, so a camera made here writes into this test's vectors.
    // Openings are stored as loop frame numbers, which lets a test check when a source was opened
    // as well as how often.
    ARCamera* MakeCamera() {
        auto* cam = SceneObject::Create("AR Camera")->Add<ARCamera>();
        cam->opened.Add([this] { openedAt.push_back(Clock::FrameIndex()); });
        cam->error.Add([this](const CameraError& e) { errors.push_back(e); });
        return cam;
    }
    // The step rate equals CountingSource's 30 pictures a second, so exactly one picture is due
    // per step.
    Engine engine{{.fixedStep = true, .fps = 30}};
    std::vector<long> openedAt;
    std::vector<CameraError> errors;
};

TEST_F(ARCameraTest, PublishesOneFrameOfItsSourcePerStep) {
    ARCamera* cam = MakeCamera();
    cam->UseSources(std::make_unique<CountingSource>());
    std::vector<int> arrived;
    cam->frameArrived.Add([&](const CameraFrame& f) { arrived.push_back(f.index); });
    // Handing over a source reads nothing yet; the first picture comes with the first step.
    EXPECT_FALSE(cam->HasFrame());
    engine.RunFrames(3);
    EXPECT_EQ(openedAt, std::vector<long>{0});
    EXPECT_TRUE(cam->IsOpened());
    EXPECT_EQ(arrived, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(cam->LatestFrame().index, 2);
    // Checks the number drawn in the pixels besides the index field, so a stale picture with fresh
    // data would fail.
    EXPECT_EQ(FrameIndexOf(cam->LatestFrame().image), 2);
    EXPECT_EQ(cam->FrameSize(), cv::Size(160, 96));
    EXPECT_EQ(ARCamera::Current(), cam);
    EXPECT_TRUE(errors.empty());
}

// Six steps on a four-picture clip go two steps past the end. Running out of pictures is an
// ordinary end: no error is raised and picture 3 stays current.
TEST_F(ARCameraTest, OpensTheSourceNamedInItsSettings) {
    TempDir dir;
    std::string clip = MakeIndexedClip(dir, "cam.mp4", {.frames = 4});
    ARCamera* cam = MakeCamera();
    cam->backSource = clip;
    engine.RunFrames(6);
    EXPECT_EQ(openedAt, std::vector<long>{0});
    EXPECT_EQ(cam->LatestFrame().index, 3) << "the last frame stays once the file has ended";
    EXPECT_EQ(FrameIndexOf(cam->LatestFrame().image), 3);
    EXPECT_TRUE(errors.empty());
}

struct ZoomCase {
    float asked;
    float max;
    float expected;
};

class ARCameraZoomLevelTest : public ARCameraTest, public ::testing::WithParamInterface<ZoomCase> {};

// The maximum has to be set before the zoom is asked for, because the request is limited against
// it.
TEST_P(ARCameraZoomLevelTest, StaysBetweenOneAndTheMaximum) {
    ARCamera* cam = MakeCamera();
    cam->maxZoomLevel = GetParam().max;
    cam->SetZoomLevel(GetParam().asked);
    EXPECT_FLOAT_EQ(cam->ZoomLevel(), GetParam().expected);
}

// Besides plain limits (10 with maximum 4 gives 4, -3 gives 1), NaN falls back to 1, and the lower
// bound wins over a maximum below it: asking 2 with maximum 0.5 gives 1.
INSTANTIATE_TEST_SUITE_P(Cases, ARCameraZoomLevelTest,
                         ::testing::Values(ZoomCase{1, 4, 1}, ZoomCase{3, 5, 3}, ZoomCase{2.5f, 4, 2.5f},
                                           ZoomCase{0.5f, 4, 1}, ZoomCase{10, 4, 4}, ZoomCase{-3, 4, 1},
                                           ZoomCase{NAN, 4, 1}, ZoomCase{2, 0.5f, 1}),
                         [](const auto& info) {
                             // "Asked2_5Max4": the zoom asked for and the maximum, readable in a test list.
                             auto text = [](float v) {
                                 // std::to_string(2.5f) gives "2.500000", which is cut to "2.5"
                                 // and becomes "2_5". For 1 the zeros and then the bare dot go,
                                 // leaving "1". The search for a dot keeps "NaN" out of the
                                 // trimming.
                                 std::string t = std::isnan(v) ? "NaN" : std::to_string(v);
                                 if (auto dot = t.find('.'); dot != std::string::npos) {
                                     while (t.back() == '0')
                                         t.pop_back();
                                     if (t.back() == '.')
                                         t.pop_back();
                                 }
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so -3 turns into "m3".
                                 for (auto& c : t)
                                     c = c == '.' ? '_' : c == '-' ? 'm' : c;
                                 return t;
                             };
                             return "Asked" + text(info.param.asked) + "Max" + text(info.param.max);
                         });

TEST_F(ARCameraTest, ZoomCropsTheCentreAndScalesItBack) {
    // A dot 20 px right of and 10 px below the centre moves twice as far out at zoom 2.
    cv::Mat picture(101, 161, CV_8UC3, cv::Scalar(0, 0, 0));
    // With 161 x 101 pixels the centre falls on the whole pixel (80, 50). The dot's offset of (20,
    // 10) doubles to (40, 20), which puts it at (120, 70).
    cv::circle(picture, {100, 60}, 2, cv::Scalar(255, 255, 255), cv::FILLED);
    ARCamera* cam = MakeCamera();
    cam->UseSources(std::make_unique<StillImageCameraSource>(picture));
    cam->SetZoomLevel(2);
    engine.Step();
    const cv::Mat& view = cam->LatestFrame().image;
    ASSERT_EQ(view.size(), picture.size()) << "zoomed pictures keep the frame size";
    cv::Mat grey;
    cv::cvtColor(view, grey, cv::COLOR_BGR2GRAY);
    // The brightness-weighted centroid, m10/m00 and m01/m00, locates the dot to a fraction of a
    // pixel however scaling softens its edge; half a pixel of tolerance is left for that.
    cv::Moments m = cv::moments(grey);
    EXPECT_NEAR(m.m10 / m.m00, 120, 0.5);
    EXPECT_NEAR(m.m01 / m.m00, 70, 0.5);
    // Point mapping has to agree with the picture: the same camera point lands where the dot was
    // found.
    cv::Point2f mapped = cam->ViewFromCamera({100, 60});
    EXPECT_FLOAT_EQ(mapped.x, 120);
    EXPECT_FLOAT_EQ(mapped.y, 70);
    // The infinity norm is the largest difference in any channel, so 0 means the two pictures are
    // identical.
    EXPECT_EQ(cv::norm(cam->RawFrame().image, picture, cv::NORM_INF), 0) << "the raw frame is untouched";
}

TEST_F(ARCameraTest, FrontCameraMirrorsTheViewButNotTheRawFrame) {
    ARCamera* cam = MakeCamera();
    cam->UseSources(std::make_unique<CountingSource>());
    engine.Step();
    // Picture 0 was read while facing back. The switch takes effect with the next step, which
    // reads picture 1 from the same source.
    cam->SetPosition(CameraPosition::Front);
    EXPECT_TRUE(cam->IsMirrored());
    engine.Step();
    // The second argument tells FrameIndexOf to read the number from a mirrored picture.
    EXPECT_EQ(FrameIndexOf(cam->LatestFrame().image, true), 1);
    EXPECT_EQ(FrameIndexOf(cam->RawFrame().image), 1);
    cv::Mat flipped;
    cv::flip(cam->RawFrame().image, flipped, 1);
    EXPECT_EQ(cv::norm(flipped, cam->LatestFrame().image, cv::NORM_INF), 0);
    EXPECT_EQ(openedAt.size(), 1u) << "one source serves both positions";

    // Corners keep their order (of the target image) and move with the picture.
    const auto& corners = cam->LatestFrame().truth.at(0).corners;
    // In a picture 160 wide, column x moves to 159 - x, so corner 0 goes from 20 to 139 and corner
    // 1 from 140 to 19. Their places in the list do not swap, although the left one is now on the
    // right.
    EXPECT_FLOAT_EQ(corners[0].x, 159 - 20);
    EXPECT_FLOAT_EQ(corners[1].x, 159 - 140);
    EXPECT_FLOAT_EQ(corners[0].y, 10);

    // An unspecified position shows the picture unmirrored, so the number is read the normal way.
    cam->SetPosition(CameraPosition::Unspecified);
    engine.Step();
    EXPECT_EQ(FrameIndexOf(cam->LatestFrame().image), 2);
}

TEST_F(ARCameraTest, ZoomAndMirrorMoveTheTruthCornersLikeThePicture) {
    ARCamera* cam = MakeCamera();
    cam->UseSources(std::make_unique<CountingSource>());
    cam->SetZoomLevel(4);
    cam->SetPosition(CameraPosition::Front);
    engine.Step();
    const TargetTruth& t = cam->LatestFrame().truth.at(0);
    const TargetTruth& raw = cam->RawFrame().truth.at(0);
    ASSERT_EQ(t.corners.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        cv::Point2f expected((159 - 1) / 2.0f, (96 - 1) / 2.0f);
        // Zoom scales about the centre (79.5, 47.5) and mirroring then maps x to 159 - x. Corner
        // (20, 10) goes to (-158.5, -102.5) and, mirrored, to (317.5, -102.5).
        expected.x = 159 - ((raw.corners[i].x - 79.5f) * 4 + 79.5f);
        expected.y = (raw.corners[i].y - 47.5f) * 4 + 47.5f;
        EXPECT_NEAR(t.corners[i].x, expected.x, 1e-3);
        EXPECT_NEAR(t.corners[i].y, expected.y, 1e-3);
    }
    // The zoomed target spans x from -162.5 to 317.5 and y from -102.5 to 201.5, which covers the
    // whole view, so visibility cannot be judged by corners inside the picture.
    EXPECT_TRUE(t.visible) << "at zoom 4 the corners lie outside the view, but the target fills it";
}

TEST_F(ARCameraTest, ASeparateFrontSourceIsOpenedWhenSwitching) {
    ARCamera* cam = MakeCamera();
    cam->UseSources(std::make_unique<CountingSource>(cv::Size(160, 96)),
                    std::make_unique<StillImageCameraSource>(IndexedFrame(700, {80, 48})));
    // Two steps use up pictures 0 and 1 of the back source. The front source is opened in loop
    // frame 2, when it is first needed, not together with the back one.
    engine.RunFrames(2);
    cam->SetPosition(CameraPosition::Front);
    engine.Step();
    EXPECT_EQ(openedAt, (std::vector<long>{0, 2}));
    EXPECT_EQ(cam->FrameSize(), cv::Size(80, 48));
    EXPECT_EQ(FrameIndexOf(cam->LatestFrame().image, true), 700);
    cam->SetPosition(CameraPosition::Back);
    engine.Step();
    // Had the back source been read during the front step, this would be 3.
    EXPECT_EQ(FrameIndexOf(cam->LatestFrame().image), 2) << "the back source goes on where it was";
}

TEST_F(ARCameraTest, FlashOnlyWhereItIsSupported) {
    // The capture has to exist before SetFlashMode is called, or the refusal would not be caught.
    LogCapture log;
    ARCamera* cam = MakeCamera();
    EXPECT_TRUE(cam->IsFlashModeSupported(FlashMode::Off));
    EXPECT_FALSE(cam->IsFlashModeSupported(FlashMode::On));
    cam->SetFlashMode(FlashMode::On);
    EXPECT_EQ(cam->Flash(), FlashMode::Off);
    EXPECT_TRUE(log.ContainsPart("no flash"));

    // Support is looked up at each call, so setting it on an existing camera is enough.
    cam->flashSupported = true;
    EXPECT_TRUE(cam->IsFlashModeSupported(FlashMode::On));
    cam->SetFlashMode(FlashMode::On);
    EXPECT_EQ(cam->Flash(), FlashMode::On);
    cam->SetFlashMode(FlashMode::Off);
    EXPECT_EQ(cam->Flash(), FlashMode::Off);
}

TEST_F(ARCameraTest, FocusSettingsAreKept) {
    ARCamera* cam = MakeCamera();
    EXPECT_EQ(cam->Focus(), FocusMode::ContinuousAutoFocus);
    cam->SetFocusMode(FocusMode::Locked);
    cam->SetAutoFocusRestriction(AutoFocusRestriction::Far);
    cam->SetManualFocusDistance(0.75f);
    EXPECT_EQ(cam->Focus(), FocusMode::Locked);
    EXPECT_EQ(cam->FocusRestriction(), AutoFocusRestriction::Far);
    EXPECT_FLOAT_EQ(cam->ManualFocusDistance(), 0.75f);
    // These numbers are pinned, so reordering either enum fails here.
    EXPECT_EQ(static_cast<int>(AutoFocusRestriction::Near), 1);
    EXPECT_EQ(static_cast<int>(CameraPosition::Unspecified), 2);
}

TEST_F(ARCameraTest, AnUnknownSourceIsReportedAsAnErrorEvent) {
    ARCamera* cam = MakeCamera();
    cam->backSource = "/no/such/camera.mov";
    // The second step shows that a failed opening is not reported again on every step.
    engine.RunFrames(2);
    EXPECT_TRUE(openedAt.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, ARCamera::kOpenFailed);
    EXPECT_FALSE(errors[0].domain.empty());
    EXPECT_NE(errors[0].message.find("/no/such/camera.mov"), std::string::npos);
    EXPECT_FALSE(cam->IsOpened());
}

TEST_F(ARCameraTest, WithNobodyListeningErrorsGoToTheLog) {
    LogCapture log;
    // Built without MakeCamera, since that would attach an error listener and the message would go
    // there.
    auto* cam = SceneObject::Create("cam")->Add<ARCamera>();
    cam->backSource = "";
    engine.Step();
    EXPECT_TRUE(log.ContainsPart("ARCamera: no camera source is set"));
}

TEST_F(ARCameraTest, AFailingReadIsReportedOnceAndReadingStops) {
    TempDir dir;
    // Picture 0 sets the size, and the smaller picture 1 makes the second read fail. Two further
    // steps add no second error, and picture 0 stays current.
    ASSERT_TRUE(cv::imwrite(dir.File("0.png"), IndexedFrame(1)));
    ASSERT_TRUE(cv::imwrite(dir.File("1.png"), IndexedFrame(2, {80, 48})));
    ARCamera* cam = MakeCamera();
    cam->backSource = dir.File("%d.png");
    engine.RunFrames(4);
    EXPECT_EQ(openedAt, std::vector<long>{0});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, ARCamera::kReadFailed);
    EXPECT_EQ(cam->LatestFrame().index, 0);
}

TEST_F(ARCameraTest, CopiesTakeTheSettings) {
    ARCamera* cam = MakeCamera();
    cam->backSource = "still.png";
    cam->flashSupported = true;
    // Set ahead of the zoom so that 5 is within the limit when it is asked for.
    cam->maxZoomLevel = 6;
    cam->SetZoomLevel(5);
    cam->SetPosition(CameraPosition::Front);
    auto* copy = SceneObject::Clone(cam->Object())->Find<ARCamera>();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->backSource, "still.png");
    EXPECT_TRUE(copy->flashSupported);
    EXPECT_FLOAT_EQ(copy->ZoomLevel(), 5);
    EXPECT_EQ(copy->Position(), CameraPosition::Front);
    // No step has run, and a copy takes settings only, not an open source.
    EXPECT_FALSE(copy->IsOpened());
}

} // namespace

namespace {

TEST(ARCameraRealTimeTest, ARecordedSourceKeepsItsOwnPaceInRealTime) {
    Engine engine({.fixedStep = false, .fps = 30});
    auto* cam = SceneObject::Create("cam")->Add<ARCamera>();
    // One picture a second: a burst of quick steps must not run through the source.
    cam->UseSources(std::make_unique<StillImageCameraSource>(IndexedFrame(3), 1.0));
    std::vector<int> arrived;
    cam->frameArrived.Add([&](const CameraFrame& f) { arrived.push_back(f.index); });
    // The ten steps have to finish within one second, when the second picture would fall due;
    // until then only index 0 arrives.
    engine.RunFrames(10);
    EXPECT_EQ(arrived, std::vector<int>{0});
}

// A device-like source: it blocks until its next picture, on the camera's own thread.
class LiveSource : public CountingSource {
public:
    bool Read(CameraFrame& frame) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Counting before comparing lets 40 reads succeed and makes the 41st fail.
        if (++reads_ > 40)
            return false; // unplugged
        return CountingSource::Read(frame);
    }
    bool IsLive() const override { return true; }

private:
    int reads_ = 0;
};

TEST(ARCameraLiveTest, ALiveSourceIsReadOnItsOwnThreadAndTheNewestFrameWins) {
    Engine engine({.fixedStep = true, .fps = 30});
    auto* cam = SceneObject::Create("cam")->Add<ARCamera>();
    cam->UseSources(std::make_unique<LiveSource>());
    std::vector<int> arrived;
    std::vector<CameraError> errors;
    cam->frameArrived.Add([&](const CameraFrame& f) { arrived.push_back(f.index); });
    cam->error.Add([&](const CameraError& e) { errors.push_back(e); });
    // Each turn waits at least 5 ms while a picture takes about 2 ms, so several pictures pass
    // between steps. The loop ends at the read error after picture 40, or after 100 turns if none
    // comes.
    for (int i = 0; i < 100 && errors.empty(); ++i) {
        engine.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(arrived.empty());
    EXPECT_TRUE(std::is_sorted(arrived.begin(), arrived.end()));
    EXPECT_LT(arrived.size(), 40u) << "frames that came while the loop was busy are skipped, not queued";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, ARCamera::kReadFailed);
    // The camera is destroyed and the loop stepped once more while the lists its listeners write
    // to still exist.
    Destroy(&cam->Object());
    engine.Step();
}

} // namespace
