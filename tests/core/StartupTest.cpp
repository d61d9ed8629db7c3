/*
 * Runs the app's scenes on a fixed-step engine and checks the start: the loading scene asks for
 * permissions, waits, then gives way to the main scene, whose locator publishes the managers in
 * static slots. Scene 0 is the loading scene and scene 1 the main one. Slots, permissions,
 * reachability and the data folder are shared by the whole process, so SetUp prepares them and
 * TearDown puts them back. Other tests build a locator or a coordinator by hand to check what
 * happens when parts are missing, doubled or destroyed early.
 */
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "TempDir.h"
#include <opencv2/imgcodecs.hpp>

#include "app/run/ArRun.h"
#include "app/run/TargetFolder.h"
#include "app/scene/AppSettings.h"
#include "app/scene/MainScene.h"
#include "cache/CacheManager.h"
#include "core/LoadingSceneScript.h"
#include "core/Manager.h"
#include "platform/ar/ImageTarget.h"
#include "platform/ar/ImageTracker.h"
#include "platform/ar/ProceduralImage.h"
#include "platform/loop/Engine.h"
#include "platform/net/Reachability.h"
#include "platform/os/Permissions.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "platform/ui/Screen.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"
#include "ui/UIManager.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::Manager;

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::SetPersistentDataFolder(dir / "files");
        // Comes after the folder is set, so that what is loaded belongs to this test's own folder.
        StoredSettings::Reload();
        Permissions::Reset();
        // Offline keeps the configuration waiting, so nothing leaves the machine.
        Reachability::SetOverride(Reachability::Offline);
        App::RegisterScenes(settings);
    }
    void TearDown() override {
        // The slots are static and outlive the fixture; without this the next test would start
        // with the managers of this one.
        Manager::ClearSlots();
        Permissions::Reset();
        Reachability::SetOverride(std::nullopt);
        Application::SetPersistentDataFolder("");
    }
    int SceneIndex() { return Scenes::Active()->BuildIndex(); }

    // Members are destroyed in reverse order, so the engine goes first and the temporary folder
    // last, after everything that may still use files in it.
    TempDir dir;
    App::AppSettings settings = App::AppSettings::Defaults();
    // With a fixed step a frame is 1/30 s of game time whatever the speed of the machine, which is
    // what lets the tests count frames.
    Engine engine{{.fixedStep = true, .fps = 30}};
};

TEST_F(StartupTest, GrantedAppLoadsTheMainSceneAfterTheDelayAndPublishesItsManagers) {
    for (auto* p : {Permissions::Camera, Permissions::Microphone, Permissions::ExternalStorageWrite})
        Permissions::SetState(p, PermissionState::Granted);
    Scenes::Load(0);
    // Checked before any frame has run: the display settings have to be applied by the load
    // itself.
    EXPECT_EQ(DisplaySettings::antiAliasing, 2);
    EXPECT_EQ(Screen::SleepSetting, ScreenSleep::Never);

    // 1.2 s of game time at 30 frames per second, then one frame for the load.
    engine.RunFrames(37);
    EXPECT_EQ(SceneIndex(), 0);
    // The scene is still 0 after 37 frames and 1 after the 38th, so the check holds the switch to
    // a single frame.
    engine.Step();
    EXPECT_EQ(SceneIndex(), 1);
    EXPECT_TRUE(Permissions::Requests().empty());

    // The null checks are assertions because the base path below makes sense only once a cache
    // manager has been published.
    ASSERT_NE(Manager::Instance(), nullptr);
    ASSERT_NE(Manager::UIManager, nullptr);
    ASSERT_NE(Manager::CacheManager, nullptr);
    ASSERT_NE(Manager::ContentManager, nullptr);
    ASSERT_NE(Manager::ApiManager, nullptr);
    EXPECT_EQ(Managers::CacheManager::BaseCachePath(), dir / "files/Cache/");
}

TEST_F(StartupTest, MissingPermissionsAreAskedForEveryFrameInOrder) {
    Permissions::SetAskAnswer(PermissionState::Denied);
    Scenes::Load(0);
    engine.Step();
    // The comparison is of whole lists, so the order counts as well as the content.
    std::vector<std::string> once = {Permissions::Camera, Permissions::Microphone,
                                     Permissions::ExternalStorageWrite};
    EXPECT_EQ(Permissions::Requests(), once);
    engine.Step();
    // Two frames with three requests each: a refusal does not stop the next frame from asking
    // again.
    EXPECT_EQ(Permissions::Requests().size(), 6u);
    // Refusals do not hold the start up.
    engine.RunFrames(40);
    EXPECT_EQ(SceneIndex(), 1);
}

TEST_F(StartupTest, SecondLocatorKeepsTheFirstInstanceButTakesOverTheSlots) {
    Scenes::Load(1);
    // Read without running a frame, since the locator publishes itself while the scene is loading.
    Manager* first = Manager::Instance();
    Managers::UIManager* firstUi = Manager::UIManager;
    ASSERT_NE(first, nullptr);

    auto* second = SceneObject::Create("Manager2");
    // The four managers are put below the second object before Manager is added to it, because the
    // slots are filled from the children at that moment.
    auto* ui = SceneObject::Create("UI", &second->Placement())->Add<Managers::UIManager>();
    SceneObject::Create("Cache", &second->Placement())->Add<Managers::CacheManager>();
    SceneObject::Create("Content", &second->Placement())->Add<Managers::ContentManager>();
    SceneObject::Create("Api", &second->Placement())->Add<Managers::ApiManager>();
    second->Add<Manager>();
    // The instance and the slots follow opposite rules: the first locator stays the instance, yet
    // the slots point to the managers found last.
    EXPECT_EQ(Manager::Instance(), first);
    EXPECT_EQ(Manager::UIManager, ui);
    EXPECT_NE(Manager::UIManager, firstUi);
}

TEST_F(StartupTest, MissingManagerLeavesItsSlotEmpty) {
    auto* root = SceneObject::Create("Manager");
    auto* inactive = SceneObject::Create("Api", &root->Placement());
    inactive->SetActive(false); // only active objects are searched
    inactive->Add<Managers::ApiManager>();
    root->Add<Manager>();
    // Two ways of being missing end alike: the API manager exists on an inactive object, the UI
    // manager was not created at all. Neither raises an error at this point.
    EXPECT_EQ(Manager::ApiManager, nullptr);
    EXPECT_EQ(Manager::UIManager, nullptr);
}

TEST_F(StartupTest, CoordinatorGoneBeforeTheConfigurationLeavesNoCataloguesBehind) {
    auto* apiObj = SceneObject::Create("Api");
    apiObj->SetActive(false);
    auto* api = apiObj->Add<Managers::ApiManager>();
    // The slot and, further down, the status are set by hand, so the test decides when the
    // configuration counts as loaded.
    Manager::ApiManager = api;
    auto* content = SceneObject::Create("Content")->Add<Managers::ContentManager>();
    // A weak pointer watches the lifetime without extending it, so expired() tells whether
    // anything else still holds on.
    std::weak_ptr<const void> lifetime = content->Lifetime();
    engine.Step();
    Destroy(&content->Object());
    // The destruction is given a frame to complete before the lifetime is checked.
    engine.Step();
    EXPECT_TRUE(lifetime.expired());
    // The status changes only now, after the coordinator has gone, so the start that was waiting
    // for it resumes with nothing left to work on.
    api->SetConfigStatus(Managers::LoadConfigStatus::Loaded);
    engine.RunFrames(3); // its waiting start resumes, sees it is gone and ends
}

TEST_F(StartupTest, SlotsOfAnUnloadedSceneFailCleanlyInsteadOfDangling) {
    for (auto* p : {Permissions::Camera, Permissions::Microphone, Permissions::ExternalStorageWrite})
        Permissions::SetState(p, PermissionState::Granted);
    Scenes::Load(1);
    engine.Step();
    ASSERT_NE(Manager::UIManager, nullptr);
    // The main scene goes (a new one replaces it); the slots keep no pointer into it.
    Scenes::Load(0);
    engine.RunFrames(2);
    // The cast asks the slot for its plain pointer, which has to be null once the object behind it
    // is destroyed.
    EXPECT_EQ(static_cast<Managers::UIManager*>(Manager::UIManager), nullptr);
    EXPECT_EQ(static_cast<Managers::CacheManager*>(Manager::CacheManager), nullptr);
    EXPECT_EQ(static_cast<Managers::ContentManager*>(Manager::ContentManager), nullptr);
    EXPECT_EQ(static_cast<Managers::ApiManager*>(Manager::ApiManager), nullptr);
    // Code that needs a manager gets an exception it can report, through Require as well as
    // through the static Config().
    EXPECT_THROW(Require(Manager::UIManager, "Manager.UIManager"), UnsetReferenceError);
    EXPECT_THROW(Managers::CacheManager::Config(), UnsetReferenceError);
}

TEST_F(StartupTest, MainSceneGetsEveryTargetOfTheFolderWithoutItsImages) {
    // The folder's check keeps what the scene needs of each image; the decoded images themselves are let go.
    const std::vector<std::pair<std::string, cv::Size>> files = {
        {"Tall", {480, 640}}, {"Wide", {640, 480}}, {"Square", {500, 500}}};
    // cv::Size takes the width first: "Tall" is 480 wide and 640 high.
    for (size_t i = 0; i < files.size(); ++i)
        cv::imwrite(dir / (files[i].first + ".png"),
                    Platform::ProceduralImage::Target(40 + i, files[i].second));
    App::ArSetup ar;
    App::TargetFolder folder = App::ReadTargetFolder(dir.path());
    ar.targets = folder.targets;
    ar.described = folder.described;
    ASSERT_EQ(ar.targets.size(), files.size());
    for (const auto& t : ar.targets) {
        EXPECT_TRUE(t.image.empty()) << t.name;
        // Found by name, because the folder need not return the images in the order they were
        // written.
        auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == t.name; });
        ASSERT_NE(it, files.end());
        EXPECT_EQ(t.size, it->second) << t.name;
    }
    ar.backCamera = dir / "Wide.png";
    // Registers the scenes a second time, now with the targets. This has to come before the load,
    // and ar must not be used after the move.
    App::RegisterScenes(settings, std::move(ar));
    Scenes::Load(1);
    engine.Step();
    ASSERT_EQ(SceneIndex(), 1);

    std::vector<std::string> tracked;
    std::map<std::string, Vector3> planes;
    for (const auto& root : Scenes::Active()->Roots()) {
        for (auto* tracker : root->FindAllBelow<ImageTracker>(true)) {
            auto names = tracker->Tracker().TargetNames();
            tracked.insert(tracked.end(), names.begin(), names.end());
        }
        for (auto* target : root->FindAllBelow<ImageTarget>(true)) {
            // Both pointers are asserted before use, as a missing template or plane would
            // otherwise crash the test instead of failing it.
            ASSERT_NE(target->augmentationTemplate, nullptr);
            Transform* plane = target->augmentationTemplate->Placement().Find("VideoPlane");
            ASSERT_NE(plane, nullptr);
            planes[target->Name()] = plane->scaleInParent;
        }
    }
    // Comparing the whole list also rules out a target tracked twice, and fixes the order by name,
    // which differs from the order of writing.
    EXPECT_EQ(tracked, (std::vector<std::string>{"Square", "Tall", "Wide"}));
    ASSERT_EQ(planes.size(), files.size());
    // Each video plane takes its target's shape from the size the check kept.
    EXPECT_FLOAT_EQ(planes["Tall"].z, 640.0f / 480.0f);
    EXPECT_FLOAT_EQ(planes["Wide"].x, 480.0f / 640.0f);
    EXPECT_FLOAT_EQ(planes["Square"].x, 1.0f);
    EXPECT_FLOAT_EQ(planes["Square"].z, 1.0f);
}
