#include <gtest/gtest.h>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTarget.h"
#include "platform/ar/ImageTracker.h"
#include "platform/ar/SyntheticSequences.h"
#include "platform/loop/Engine.h"
#include "platform/scene/GameObject.h"
#include "platform/scene/Scene.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// Sits on the augmentation template; counts what happens to its copies.
struct Life {
    int awakened = 0;
    int destroyed = 0;
    long destroyedInFrame = -1;
};

class Marker : public Component {
public:
    SENVALE_COMPONENT(Marker)
    Life* life = nullptr;
    int value = 0;

protected:
    void Awake() override { ++life->awakened; }
    void OnDestroy() override {
        ++life->destroyed;
        life->destroyedInFrame = Time::frameCount();
    }
};

// Target shown from frame 5 to 30, away until 45, back until the end.
SyntheticScene Appearances() {
    SyntheticScene scene = TrackerScenes::Scene({480, 360}, 70, 21);
    SyntheticTarget t = Target("cover", 91, {400, 300});
    t.path = {Hidden(0), At(5, 240, 180, 0.5), At(30, 250, 190, 0.5, 10), Hidden(30.5), At(45, 240, 180, 0.5)};
    scene.targets.push_back(t);
    return scene;
}

struct World {
    Engine engine{{.fixedStep = true, .fps = 30}};
    SyntheticCameraSource source{Appearances()};
    Life life;
    GameObject* targetObject = nullptr;
    GameObject* templateObject = nullptr;
    ImageTarget* target = nullptr;
    ImageTracker* tracker = nullptr;

    World() {
        targetObject = GameObject::Create("CoverTarget");
        target = targetObject->AddComponent<ImageTarget>();
        target->targetName = "cover";
        templateObject = GameObject::Create("Content", &targetObject->transform());
        templateObject->transform().localPosition = {1, 2, 3};
        templateObject->transform().localScale = {2, 2, 2};
        templateObject->SetActive(false);
        auto* marker = templateObject->AddComponent<Marker>();
        marker->life = &life;
        marker->value = 7;
        target->augmentationTemplate = templateObject;

        GameObject* service = GameObject::Create("Tracking");
        tracker = service->AddComponent<ImageTracker>();
        tracker->SetCameraSource(&source);
        std::string error;
        if (!tracker->AddTarget("cover", source.Scene().targets[0].image, error))
            throw std::runtime_error(error);
    }
};

} // namespace

TEST(ImageTracker, MakesAndRemovesAugmentationObjectsWithTheReports) {
    World w;
    std::vector<std::pair<std::string, long>> reports;
    std::vector<GameObject*> seenAtFound, seenAtLost;
    w.target->found.Add([&](ImageTarget* t) {
        reports.push_back({"found", Time::frameCount()});
        seenAtFound.push_back(t->AugmentationObject());
        EXPECT_EQ(t, w.target);
        EXPECT_TRUE(t->IsTracked());
    });
    w.target->lost.Add([&](ImageTarget* t) {
        reports.push_back({"lost", Time::frameCount()});
        seenAtLost.push_back(t->AugmentationObject());
        // Still there while the loss is handled.
        ASSERT_NE(t->AugmentationObject(), nullptr);
        EXPECT_FALSE(t->AugmentationObject()->IsDestroyed());
    });

    w.engine.RunFrames(70);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].first, "found");
    EXPECT_GE(reports[0].second, 5);
    EXPECT_LE(reports[0].second, 8);
    EXPECT_EQ(reports[1].first, "lost");
    EXPECT_GE(reports[1].second, 31);
    EXPECT_LE(reports[1].second, 34);
    EXPECT_EQ(reports[2].first, "found");
    EXPECT_LE(reports[2].second, 48);

    // One copy per recognition, each destroyed at the end of the frame of its loss.
    ASSERT_EQ(seenAtFound.size(), 2u);
    EXPECT_NE(seenAtFound[0], w.templateObject);
    EXPECT_EQ(seenAtLost[0], seenAtFound[0]);
    EXPECT_EQ(w.life.awakened, 2);
    EXPECT_EQ(w.life.destroyed, 1);
    EXPECT_EQ(w.life.destroyedInFrame, reports[1].second);

    // The current copy: under the target, at its origin, switched on, with the template's components.
    GameObject* current = w.target->AugmentationObject();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->transform().parent(), &w.targetObject->transform());
    EXPECT_TRUE(current->activeInHierarchy());
    EXPECT_EQ(current->transform().localPosition, Vector3::zero());
    EXPECT_EQ(current->transform().localScale, Vector3::one());
    ASSERT_NE(current->GetComponent<Marker>(), nullptr);
    EXPECT_EQ(current->GetComponent<Marker>()->value, 7);
    EXPECT_FALSE(w.templateObject->activeSelf()) << "the template must stay switched off";
    EXPECT_EQ(w.targetObject->transform().childCount(), 2); // template and the current copy
}

TEST(ImageTracker, KeepsTheTargetsPoseCurrent) {
    World w;
    w.engine.RunFrames(20);
    ASSERT_TRUE(w.target->IsTracked());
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
    w.tracker->SetFrameFunction([&]() -> const CameraFrame* {
        ++asked;
        return &frame;
    });
    w.engine.RunFrames(5);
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
    w.target->lost.Add([&](ImageTarget*) { ++lostReports; });
    w.target->SetEnabled(false);
    EXPECT_EQ(w.target->AugmentationObject(), nullptr);
    w.engine.RunFrames(1);
    EXPECT_EQ(w.life.destroyed, 1);
    w.engine.RunFrames(20);
    EXPECT_EQ(lostReports, 0);
    EXPECT_EQ(w.life.awakened, 1) << "a switched-off target gets no new copies";
}

TEST(ImageTracker, FollowsTheARCameraWithoutLag) {
    Engine engine({.fixedStep = true, .fps = 30});
    // The tracker is enabled before the camera, so its camera-phase hook runs first.
    GameObject* service = GameObject::Create("Tracking");
    auto* tracker = service->AddComponent<ImageTracker>();
    SyntheticScene scene = Appearances();
    std::string error;
    ASSERT_TRUE(tracker->AddTarget("cover", scene.targets[0].image, error));
    GameObject* targetObject = GameObject::Create("CoverTarget");
    auto* target = targetObject->AddComponent<ImageTarget>();
    target->targetName = "cover";
    GameObject* cameraObject = GameObject::Create("ARCamera");
    auto* camera = cameraObject->AddComponent<ARCamera>();
    camera->UseSources(std::make_unique<SyntheticCameraSource>(scene));

    int found = 0;
    target->found.Add([&](ImageTarget*) { ++found; });
    engine.RunFrames(20);
    EXPECT_EQ(found, 1);
    ASSERT_TRUE(camera->HasFrame());
    ASSERT_TRUE(target->IsTracked());
    // The pose belongs to the frame the camera shows now.
    EXPECT_EQ(tracker->FramesProcessed(), camera->LatestFrame().index + 1);
    EXPECT_LT(CornerError(target->Corners(), camera->LatestFrame().truth[0].corners), 3.0);
}

TEST(ImageTracker, TracksTheCameraPictureAndReportsInTheView) {
    // Front camera (the back one mirrored) zoomed in: the view shows the target mirrored and enlarged.
    Engine engine({.fixedStep = true, .fps = 30});
    SyntheticScene scene = Appearances();
    GameObject* cameraObject = GameObject::Create("ARCamera");
    auto* camera = cameraObject->AddComponent<ARCamera>();
    camera->UseSources(std::make_unique<SyntheticCameraSource>(scene));
    camera->SetPosition(CameraPosition::Front);
    camera->SetZoomLevel(1.3f);
    GameObject* service = GameObject::Create("Tracking");
    auto* tracker = service->AddComponent<ImageTracker>();
    std::string error;
    ASSERT_TRUE(tracker->AddTarget("cover", scene.targets[0].image, error));
    auto* target = GameObject::Create("CoverTarget")->AddComponent<ImageTarget>();
    target->targetName = "cover";
    std::vector<cv::Point2f> shownTruth;
    tracker->processed.Add([&](const CameraFrame& shown, const TrackerFrameResult&) {
        shownTruth = shown.truth[0].corners;
    });

    engine.RunFrames(20);
    ASSERT_TRUE(target->IsTracked());
    const auto& view = camera->LatestFrame().truth[0].corners;
    EXPECT_LT(CornerError(target->Corners(), view), 3.0);
    EXPECT_EQ(shownTruth, view);
    // Mirrored: the target image's top-left corner is now right of its top-right one.
    EXPECT_GT(target->Corners()[0].x, target->Corners()[1].x);
    std::vector<cv::Point2f> src{{0, 0}, {400, 0}, {400, 300}, {0, 300}}, dst;
    cv::perspectiveTransform(src, dst, cv::Mat(target->Homography()));
    for (int k = 0; k < 4; ++k)
        EXPECT_LT(cv::norm(dst[k] - target->Corners()[k]), 0.05);
}
