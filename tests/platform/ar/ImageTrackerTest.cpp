/*
 * Runs the tracker as a component in the engine loop and checks what scene objects get from it:
 * found and lost callbacks, poses, and copies of an augmentation template. Frames come from a
 * synthetic source, from a function, or from an ARCamera in the same scene. For a new camera frame
 * the tracker updates the ImageTarget whose targetName equals the name the image was added under.
 * Frames advance only through RunFrames and at a fixed step, so camera frames and clock frames can
 * be compared directly.
 */
#include <gtest/gtest.h>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTarget.h"
#include "platform/ar/ImageTracker.h"
#include "platform/ar/SyntheticSequences.h"
#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// Sits on the augmentation template; counts what happens to its copies.
struct Life {
    int awakened = 0;
    int destroyed = 0;
    // -1 means that no copy has been destroyed yet; frame numbers start at 0.
    long destroyedInFrame = -1;
};

// Copies take over the life pointer from the template, so the calls of all copies are counted in
// one shared Life. Both hooks dereference it, so it must be set before a copy is made.
class Marker : public Component {
public:
    SENVALE_COMPONENT(Marker)
    Life* life = nullptr;
    // An ordinary field, used to show that a copy receives the values set on the template.
    int value = 0;

protected:
    void OnCreate() override { ++life->awakened; }
    void OnDestroy() override {
        ++life->destroyed;
        life->destroyedInFrame = Clock::FrameIndex();
    }
};

// Target shown from frame 5 to 30, away until 45, back until the end.
SyntheticScene Appearances() {
    SyntheticScene scene = TrackerScenes::Scene({480, 360}, 70, 21);
    SyntheticTarget t = Target("cover", 91, {400, 300});
    // Hidden at 30.5 keeps frame 30 visible and makes 31 the first frame without the target, which
    // sets the earliest valid loss.
    t.path = {Hidden(0), At(5, 240, 180, 0.5), At(30, 250, 190, 0.5, 10), Hidden(30.5),
              At(45, 240, 180, 0.5)};
    scene.targets.push_back(t);
    return scene;
}

// The engine is the first member, so it exists before the constructor body creates scene objects.
// The life and source members are handed over by address, so a World has to stay where it was
// built.
struct World {
    Engine engine{{.fixedStep = true, .fps = 30}};
    SyntheticCameraSource source{Appearances()};
    Life life;
    SceneObject* targetObject = nullptr;
    SceneObject* templateObject = nullptr;
    ImageTarget* target = nullptr;
    ImageTracker* tracker = nullptr;

    World() {
        targetObject = SceneObject::Create("CoverTarget");
        target = targetObject->Add<ImageTarget>();
        target->targetName = "cover";
        templateObject = SceneObject::Create("Content", &targetObject->Placement());
        // Values other than the defaults, so that the test can tell a copy reset to the target's
        // origin from one that kept the template's placement.
        templateObject->Placement().positionInParent = {1, 2, 3};
        templateObject->Placement().scaleInParent = {2, 2, 2};
        // Switched off before Marker is added: life is still null at that moment and OnCreate
        // would dereference it. It also keeps the template itself out of the awakened count.
        templateObject->SetActive(false);
        auto* marker = templateObject->Add<Marker>();
        marker->life = &life;
        marker->value = 7;
        target->augmentationTemplate = templateObject;

        SceneObject* service = SceneObject::Create("Tracking");
        tracker = service->Add<ImageTracker>();
        tracker->SetCameraSource(&source);
        std::string error;
        // Throws because the fatal assertions of GoogleTest return from the function and cannot be
        // used in a constructor.
        if (!tracker->AddTarget("cover", source.Scene().targets[0].image, error))
            throw std::runtime_error(error);
    }
};

} // namespace

TEST(ImageTracker, MakesAndRemovesAugmentationObjectsWithTheReports) {
    World w;
    std::vector<std::pair<std::string, long>> reports;
    std::vector<SceneObject*> seenAtFound, seenAtLost;
    w.target->found.Add([&](ImageTarget* t) {
        reports.push_back({"found", Clock::FrameIndex()});
        // Reading the object inside the callback proves that the copy already exists when found is
        // reported.
        seenAtFound.push_back(t->AugmentationObject());
        EXPECT_EQ(t, w.target);
        EXPECT_TRUE(t->IsTracked());
    });
    w.target->lost.Add([&](ImageTarget* t) {
        reports.push_back({"lost", Clock::FrameIndex()});
        seenAtLost.push_back(t->AugmentationObject());
        // Still there while the loss is handled.
        ASSERT_NE(t->AugmentationObject(), nullptr);
        EXPECT_FALSE(t->AugmentationObject()->IsDestroyed());
    });

    // 70 frames play the whole sequence. It ends with the target in view, so there are three
    // reports and no second loss.
    w.engine.RunFrames(70);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].first, "found");
    EXPECT_GE(reports[0].second, 5);
    EXPECT_LE(reports[0].second, 8);
    EXPECT_EQ(reports[1].first, "lost");
    // The target is last seen in frame 30, so a report before 31 would be a false loss.
    EXPECT_GE(reports[1].second, 31);
    EXPECT_LE(reports[1].second, 34);
    EXPECT_EQ(reports[2].first, "found");
    EXPECT_LE(reports[2].second, 48);

    // One copy per recognition, each destroyed at the end of the frame of its loss.
    ASSERT_EQ(seenAtFound.size(), 2u);
    EXPECT_NE(seenAtFound[0], w.templateObject);
    // The object seen during the loss must be the copy made for that recognition, not a new one.
    EXPECT_EQ(seenAtLost[0], seenAtFound[0]);
    EXPECT_EQ(w.life.awakened, 2);
    EXPECT_EQ(w.life.destroyed, 1);
    // The copy is alive inside the lost callback and yet destroyed in the same clock frame, so
    // removal waits for the end of the frame but no longer.
    EXPECT_EQ(w.life.destroyedInFrame, reports[1].second);

    // The current copy: under the target, at its origin, switched on, with the template's components.
    SceneObject* current = w.target->AugmentationObject();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->Placement().Parent(), &w.targetObject->Placement());
    EXPECT_TRUE(current->IsActiveInTree());
    EXPECT_EQ(current->Placement().positionInParent, Vector3::Zero());
    EXPECT_EQ(current->Placement().scaleInParent, Vector3::One());
    ASSERT_NE(current->Find<Marker>(), nullptr);
    EXPECT_EQ(current->Find<Marker>()->value, 7);
    EXPECT_FALSE(w.templateObject->IsActive()) << "the template must stay switched off";
    EXPECT_EQ(w.targetObject->Placement().ChildCount(), 2); // template and the current copy
}

TEST(ImageTracker, KeepsTheTargetsPoseCurrent) {
    World w;
    // 20 frames have the indices 0 to 19, so the pose is compared with the truth of frame 19 and
    // not 20.
    w.engine.RunFrames(20);
    ASSERT_TRUE(w.target->IsTracked());
    // The size of the reference image in its own pixels, not the size at which the target appears
    // in the picture.
    EXPECT_EQ(w.target->ImageSize(), cv::Size(400, 300));
    CameraFrame truthFrame;
    w.source.Render(19, truthFrame);
    EXPECT_LT(CornerError(w.target->Corners(), truthFrame.truth[0].corners), 3.0);
    EXPECT_EQ(w.tracker->FramesProcessed(), 20);
    EXPECT_EQ(w.tracker->LastResult().poses.size(), 1u);
}

TEST(ImageTracker, TakesFramesFromAFunctionAndSkipsRepeats) {
    World w;
    CameraFrame frame;
    w.source.Render(10, frame);
    int asked = 0;
    // Replaces the source that World has set. The function returns the address of the same local
    // frame on every call, so a repeat can only be told from a new frame by what the frame holds.
    w.tracker->SetFrameFunction([&]() -> const CameraFrame* {
        ++asked;
        return &frame;
    });
    w.engine.RunFrames(5);
    // The function is asked in each engine frame, even though only the first answer leads to any
    // tracking.
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(w.tracker->FramesProcessed(), 1) << "the same frame handed over again is not tracked again";
    w.source.Render(11, frame);
    w.engine.RunFrames(1);
    EXPECT_EQ(w.tracker->FramesProcessed(), 2);
    EXPECT_TRUE(w.target->IsTracked());
}

TEST(ImageTracker, SwitchingATargetOffDropsItsCopy) {
    World w;
    w.engine.RunFrames(15);
    ASSERT_NE(w.target->AugmentationObject(), nullptr);
    int lostReports = 0;
    // Added after the target was found, so it would only catch a report caused by switching off or
    // by the target leaving later.
    w.target->lost.Add([&](ImageTarget*) { ++lostReports; });
    w.target->SetEnabled(false);
    // The target lets go of its copy at once, while the destruction is only checked after another
    // frame has run.
    EXPECT_EQ(w.target->AugmentationObject(), nullptr);
    w.engine.RunFrames(1);
    EXPECT_EQ(w.life.destroyed, 1);
    // Runs on to frame 35. That covers frames in which the target is still visible and its
    // disappearance at 31, and neither may cause a copy or a report.
    w.engine.RunFrames(20);
    EXPECT_EQ(lostReports, 0);
    EXPECT_EQ(w.life.awakened, 1) << "a switched-off target gets no new copies";
}

TEST(ImageTracker, FollowsTheARCameraWithoutLag) {
    Engine engine({.fixedStep = true, .fps = 30});
    // The tracker is enabled before the camera, so its camera-phase hook runs first.
    SceneObject* service = SceneObject::Create("Tracking");
    auto* tracker = service->Add<ImageTracker>();
    SyntheticScene scene = Appearances();
    std::string error;
    ASSERT_TRUE(tracker->AddTarget("cover", scene.targets[0].image, error));
    SceneObject* targetObject = SceneObject::Create("CoverTarget");
    auto* target = targetObject->Add<ImageTarget>();
    target->targetName = "cover";
    SceneObject* cameraObject = SceneObject::Create("ARCamera");
    auto* camera = cameraObject->Add<ARCamera>();
    // The camera takes ownership of this source. The tracker is given none of its own here, so its
    // frames have to come from the camera.
    camera->UseSources(std::make_unique<SyntheticCameraSource>(scene));

    int found = 0;
    target->found.Add([&](ImageTarget*) { ++found; });
    engine.RunFrames(20);
    EXPECT_EQ(found, 1);
    ASSERT_TRUE(camera->HasFrame());
    ASSERT_TRUE(target->IsTracked());
    // The pose belongs to the frame the camera shows now.
    EXPECT_EQ(tracker->FramesProcessed(), camera->LatestFrame().index + 1);
    // After 20 frames the latest index is 19 and 20 frames are processed. A tracker that worked
    // before the camera had moved on would be one short in the check above.
    EXPECT_LT(CornerError(target->Corners(), camera->LatestFrame().truth[0].corners), 3.0);
}

TEST(ImageTracker, TracksTheCameraPictureAndReportsInTheView) {
    // Front camera (the back one mirrored) zoomed in: the view shows the target mirrored and enlarged.
    Engine engine({.fixedStep = true, .fps = 30});
    SyntheticScene scene = Appearances();
    SceneObject* cameraObject = SceneObject::Create("ARCamera");
    auto* camera = cameraObject->Add<ARCamera>();
    camera->UseSources(std::make_unique<SyntheticCameraSource>(scene));
    // Position and zoom are set before the first frame, so the whole run uses one view and the
    // corners do not jump in between.
    camera->SetPosition(CameraPosition::Front);
    camera->SetZoomLevel(1.3f);
    SceneObject* service = SceneObject::Create("Tracking");
    auto* tracker = service->Add<ImageTracker>();
    std::string error;
    ASSERT_TRUE(tracker->AddTarget("cover", scene.targets[0].image, error));
    auto* target = SceneObject::Create("CoverTarget")->Add<ImageTarget>();
    target->targetName = "cover";
    std::vector<cv::Point2f> shownTruth;
    // Keeps the truth of the last frame handed to listeners. It must equal the camera's own
    // exactly, since both are meant to describe the same shown view.
    tracker->processed.Add(
        [&](const CameraFrame& shown, const TrackerFrameResult&) { shownTruth = shown.truth[0].corners; });

    engine.RunFrames(20);
    ASSERT_TRUE(target->IsTracked());
    const auto& view = camera->LatestFrame().truth[0].corners;
    EXPECT_LT(CornerError(target->Corners(), view), 3.0);
    EXPECT_EQ(shownTruth, view);
    // Mirrored: the target image's top-left corner is now right of its top-right one.
    EXPECT_GT(target->Corners()[0].x, target->Corners()[1].x);
    // These are the corners of the reference image, not mirrored. The homography has to contain
    // the mirroring and the zoom for them to land on the reported corners.
    std::vector<cv::Point2f> src{{0, 0}, {400, 0}, {400, 300}, {0, 300}}, dst;
    cv::perspectiveTransform(src, dst, cv::Mat(target->Homography()));
    for (int k = 0; k < 4; ++k)
        EXPECT_LT(cv::norm(dst[k] - target->Corners()[k]), 0.05);
}
