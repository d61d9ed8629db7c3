/*
 * Hands the engine two scene builders without running them here. The loading scene is a single
 * object with its script; the main scene hangs the UI shell and the cache, content and API
 * managers under one Manager object, and gives the content manager a separate root for its screen
 * objects.
 */
#include "app/MainScene.h"

#include "app/UiShell.h"
#include "cache/CacheManager.h"
#include "core/LoadingSceneScript.h"
#include "core/Manager.h"
#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Widgets.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

void RegisterScenes(AppSettings& settings) {
    Scenes::Register(0, "Loading", [] {
        auto* go = SceneObject::Create("Loading");
        go->Add<LoadingSceneScript>();
    });
    // settings is captured by reference, so its values are read when the builder runs, and changes
    // made after registering are still picked up.
    Scenes::Register(LoadingSceneScript::MainSceneIndex, "Main", [&settings] {
        auto* root = SceneObject::Create("Manager");
        root->Add<Managers::Manager>();
        BuildUiShell(root->Placement());

        auto* screenRoot = SceneObject::Create("ScreenRoot");
        screenRoot->Add<Canvas>()->sortingOrder = 1;
        auto* rt = screenRoot->Add<UiRect>();
        rt->anchorMin = {0, 0};
        rt->anchorMax = {1, 1};
        rt->sizeDelta = {0, 0};

        auto* cache = SceneObject::Create("CacheManager", &root->Placement())->Add<Managers::CacheManager>();
        // The settings outlive the scene; the cache manager only borrows them.
        cache->cacheConfig = std::shared_ptr<CacheConfig>(&settings.cache, [](CacheConfig*) {});
        auto* content = SceneObject::Create("ContentManager", &root->Placement())->Add<Managers::ContentManager>();
        content->parentScreenObj = &screenRoot->Placement();
        // This value is copied when the scene is built, while the cache and API managers point
        // into settings and see later changes.
        content->isLostMarkerDelay = settings.isLostMarkerDelay;
        auto* api = SceneObject::Create("ApiManager", &root->Placement())->Add<Managers::ApiManager>();
        api->_apiConfig = &settings.api;
    });
}

} // namespace Tovrel::Senvale::App
