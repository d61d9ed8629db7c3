#include "presentation/ContentManager.h"

#include "catalogue/EffectInfo.h"
#include "catalogue/VideoInfo.h"
#include "core/Manager.h"
#include "platform/scene/Require.h"
#include "server/ApiManager.h"

namespace Tovrel::Senvale::Managers {

using namespace Platform;

ContentManager::ContentManager(const ContentManager& o)
    : Component(o), parentScreenObj(o.parentScreenObj), isLostMarkerDelay(o.isLostMarkerDelay) {}

ContentManager::~ContentManager() = default;

void ContentManager::OnCreate() {
    IsLoadAllContent = false;
    CreateCatalogues().Forget();
}

Task<> ContentManager::CreateCatalogues() {
    auto alive = Lifetime();
    co_await WaitUntil([] {
        return Require(Manager::ApiManager, "Manager.ApiManager").ConfigStatus() == LoadConfigStatus::Loaded;
    });
    if (alive.expired()) co_return; // the scene went away first
    EffectsContentInfo = EffectInfo::Create();
    VideosContentInfo = VideoInfo::Create();
}

} // namespace Tovrel::Senvale::Managers
