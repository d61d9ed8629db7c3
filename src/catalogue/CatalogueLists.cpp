#include "catalogue/CatalogueLists.h"

#include <ctime>

#include "core/Manager.h"
#include "platform/scene/Require.h"
#include "presentation/ContentManager.h"


namespace Tovrel::Senvale {


Managers::ContentManager& CatalogueLists::Coordinator() {
    return Platform::Require(Managers::Manager::ContentManager, "Manager.ContentManager");
}

Managers::CacheInfo CatalogueLists::StoredListInfo(const std::optional<std::string>& cacheId) {
    Managers::CacheInfo info;
    info.Name = cacheId;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
    info.LastModifiedData = std::string(text);
    info.CachePath = std::string();
    return info;
}

} // namespace Tovrel::Senvale
