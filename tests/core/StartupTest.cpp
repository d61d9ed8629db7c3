#include <gtest/gtest.h>

#include "TempDir.h"
#include "app/AppSettings.h"
#include "app/MainScene.h"
#include "cache/CacheManager.h"
#include "core/LoadingSceneScript.h"
#include "core/Manager.h"
#include "platform/loop/Engine.h"
#include "platform/net/Reachability.h"
#include "platform/os/Permissions.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/PlayerPrefs.h"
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
        Application::SetPersistentDataPath(dir / "files");
        PlayerPrefs::Reload();
        Permission::Reset();
        // Offline keeps the configuration waiting, so nothing leaves the machine.
        Reachability::SetOverride(NetworkReachability::NotReachable);
        App::RegisterScenes(settings);
    }
    void TearDown() override {
        Manager::ClearSlots();
        Permission::Reset();
        Reachability::SetOverride(std::nullopt);
        Application::SetPersistentDataPath("");
    }
    int SceneIndex() { return engine.Scenes().ActiveScene()->buildIndex(); }

    TempDir dir;
    App::AppSettings settings = App::AppSettings::Defaults();
    Engine engine{{.fixedStep = true, .fps = 30}};
};

TEST_F(StartupTest, GrantedAppLoadsTheMainSceneAfterTheDelayAndPublishesItsManagers) {
    for (auto* p : {Permission::Camera, Permission::Microphone, Permission::ExternalStorageWrite})
        Permission::SetState(p, PermissionState::Granted);
    engine.Scenes().LoadScene(0);
    EXPECT_EQ(QualitySettings::antiAliasing, 2);
    EXPECT_EQ(Screen::sleepTimeout, SleepTimeout::NeverSleep);

    // 1.2 s of game time at 30 frames per second, then one frame for the load.
    engine.RunFrames(37);
    EXPECT_EQ(SceneIndex(), 0);
    engine.Step();
    EXPECT_EQ(SceneIndex(), 1);
    EXPECT_TRUE(Permission::Requests().empty());

    ASSERT_NE(Manager::Instance(), nullptr);
    ASSERT_NE(Manager::UIManager, nullptr);
    ASSERT_NE(Manager::CacheManager, nullptr);
    ASSERT_NE(Manager::ContentManager, nullptr);
    ASSERT_NE(Manager::ApiManager, nullptr);
    EXPECT_EQ(Managers::CacheManager::BaseCachePath(), dir / "files/Cache/");
}

TEST_F(StartupTest, MissingPermissionsAreAskedForEveryFrameInOrder) {
    Permission::SetAskAnswer(PermissionState::Denied);
    engine.Scenes().LoadScene(0);
    engine.Step();
    std::vector<std::string> once = {Permission::Camera, Permission::Microphone, Permission::ExternalStorageWrite};
    EXPECT_EQ(Permission::Requests(), once);
    engine.Step();
    EXPECT_EQ(Permission::Requests().size(), 6u);
    // Refusals do not hold the start up.
    engine.RunFrames(40);
    EXPECT_EQ(SceneIndex(), 1);
}

TEST_F(StartupTest, SecondLocatorKeepsTheFirstInstanceButTakesOverTheSlots) {
    engine.Scenes().LoadScene(1);
    Manager* first = Manager::Instance();
    auto* firstUi = Manager::UIManager;
    ASSERT_NE(first, nullptr);

    auto* second = GameObject::Create("Manager2");
    auto* ui = GameObject::Create("UI", &second->transform())->AddComponent<Managers::UIManager>();
    GameObject::Create("Cache", &second->transform())->AddComponent<Managers::CacheManager>();
    GameObject::Create("Content", &second->transform())->AddComponent<Managers::ContentManager>();
    GameObject::Create("Api", &second->transform())->AddComponent<Managers::ApiManager>();
    second->AddComponent<Manager>();
    EXPECT_EQ(Manager::Instance(), first);
    EXPECT_EQ(Manager::UIManager, ui);
    EXPECT_NE(Manager::UIManager, firstUi);
}

TEST_F(StartupTest, MissingManagerLeavesItsSlotEmpty) {
    auto* root = GameObject::Create("Manager");
    auto* inactive = GameObject::Create("Api", &root->transform());
    inactive->SetActive(false); // only active objects are searched
    inactive->AddComponent<Managers::ApiManager>();
    root->AddComponent<Manager>();
    EXPECT_EQ(Manager::ApiManager, nullptr);
    EXPECT_EQ(Manager::UIManager, nullptr);
}

TEST_F(StartupTest, CoordinatorGoneBeforeTheConfigurationLeavesNoCataloguesBehind) {
    auto* apiObj = GameObject::Create("Api");
    apiObj->SetActive(false);
    auto* api = apiObj->AddComponent<Managers::ApiManager>();
    Manager::ApiManager = api;
    auto* content = GameObject::Create("Content")->AddComponent<Managers::ContentManager>();
    std::weak_ptr<const void> lifetime = content->Lifetime();
    engine.Step();
    Object::Destroy(&content->gameObject());
    engine.Step();
    EXPECT_TRUE(lifetime.expired());
    api->SetConfigStatus(Managers::LoadConfigStatus::Loaded);
    engine.RunFrames(3); // its waiting start resumes, sees it is gone and ends
}
