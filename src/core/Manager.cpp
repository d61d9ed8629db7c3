/*
 * Fills the class-level manager slots from this object and those below it, then sets up the cache
 * under the persistent data folder.
 */
#include "core/Manager.h"

#include "cache/CacheManager.h"
#include "platform/store/Application.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale::Managers {

void Manager::OnCreate() {
    // The first Manager keeps instance until ClearSlots, while the slots are refilled by each one
    // created.
    if (!instance)
        instance = this;
    UIManager = Object().FindBelow<Managers::UIManager>();
    CacheManager = Object().FindBelow<Managers::CacheManager>();
    ContentManager = Object().FindBelow<Managers::ContentManager>();
    ApiManager = Object().FindBelow<Managers::ApiManager>();
    Managers::CacheManager::Init(Platform::Application::PersistentDataFolder() + "/Cache/");
}

} // namespace Tovrel::Senvale::Managers
