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
    auto& scenes = Engine::Current().Scenes();
    scenes.RegisterScene(0, "Loading", [] {
        auto* go = GameObject::Create("Loading");
        go->AddComponent<LoadingSceneScript>();
    });
    scenes.RegisterScene(LoadingSceneScript::MainSceneIndex, "Main", [&settings] {
        auto* root = GameObject::Create("Manager");
        root->AddComponent<Managers::Manager>();
        BuildUiShell(root->transform());

        auto* screenRoot = GameObject::Create("ScreenRoot");
        screenRoot->AddComponent<Canvas>()->sortingOrder = 1;
        auto* rt = screenRoot->AddComponent<RectTransform>();
        rt->anchorMin = {0, 0};
        rt->anchorMax = {1, 1};
        rt->sizeDelta = {0, 0};

        auto* cache = GameObject::Create("CacheManager", &root->transform())->AddComponent<Managers::CacheManager>();
        // The settings outlive the scene; the cache manager only borrows them.
        cache->cacheConfig = std::shared_ptr<CacheConfig>(&settings.cache, [](CacheConfig*) {});
        auto* content = GameObject::Create("ContentManager", &root->transform())->AddComponent<Managers::ContentManager>();
        content->parentScreenObj = &screenRoot->transform();
        content->isLostMarkerDelay = settings.isLostMarkerDelay;
        auto* api = GameObject::Create("ApiManager", &root->transform())->AddComponent<Managers::ApiManager>();
        api->_apiConfig = &settings.api;
    });
}

} // namespace Tovrel::Senvale::App
