#include "core/Manager.h"

#include "cache/CacheManager.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"
#include "platform/store/Application.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale::Managers {

void Manager::Awake() {
    if (!instance) instance = this;
    UIManager = gameObject().GetComponentInChildren<Managers::UIManager>();
    CacheManager = gameObject().GetComponentInChildren<Managers::CacheManager>();
    ContentManager = gameObject().GetComponentInChildren<Managers::ContentManager>();
    ApiManager = gameObject().GetComponentInChildren<Managers::ApiManager>();
    Managers::CacheManager::Init(Platform::Application::persistentDataPath() + "/Cache/");
}


} // namespace Tovrel::Senvale::Managers
