/*
 * Revalidates the cached videos against the server's list, downloads single videos on request and
 * brings in the effect packages that a newly cached video's timeline names. Downloads reach
 * GetConcreteContent through the base's GetContentPath and change cachedContent in memory;
 * Revalidate and GetConcreteContentPath write it to the cache afterwards. The coordinator's
 * IsLoadAllContent decides whether a new video fetches its packages, and Revalidate clears it at
 * the end.
 */
#include "catalogue/VideoInfo.h"

#include <algorithm>

#include "cache/CacheManager.h"
#include "catalogue/CatalogueLists.h"
#include "catalogue/CatalogueMatching.h"
#include "catalogue/EffectInfo.h"
#include "core/AppEvents.h"
#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/scene/Require.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale {

using namespace Platform;
using Managers::CacheInfo;
using Managers::CacheManager;
using Managers::Manager;

namespace {
Managers::ContentManager& Coordinator() {
    return CatalogueLists::Coordinator();
}
} // namespace

std::optional<std::string> VideoInfo::CacheId() {
    return CatalogueLists::Config().VideoInfoName;
}

void VideoInfo::StoredListRead() {
    Log::Info("CachedContent Count -------> " + std::to_string(cachedContent->size()));
}

Task<> VideoInfo::Revalidate(bool isLoadAllContent) {
    auto self = shared_from_this();
    auto names = ChooseRecordsToLoad(CatalogueLists::Must(cachedContent),
                                     CatalogueLists::Must(currentContent), isLoadAllContent, Key);
    std::vector<bool> results;
    auto& ui = Require(Manager::UIManager, "Manager.UIManager");
    ui.DownLoadPanelController(true);
    for (auto& name : names)
        results.push_back(co_await GetContentPath(name.value_or("")));
    // The downloads above suspend, so the manager is looked up afresh rather than through the
    // reference taken before them.
    Require(Manager::UIManager, "Manager.UIManager").DownLoadPanelController(false);
    if (std::find(results.begin(), results.end(), true) != results.end())
        CacheManager::CacheObject(*cachedContent, GetCacheInfo(), false);
    // Cleared only after the loop, because GetConcreteContent reads it for each new video; cleared
    // earlier, those videos would start fetching their packages one by one.
    Coordinator().IsLoadAllContent = false;
}

Task<bool> VideoInfo::GetConcreteContent(VideoData contentObj) {
    auto self = shared_from_this();
    auto timeline = contentObj.timeline;
    std::string url = contentObj.video_url.value_or("");
    auto result = co_await CatalogueLists::DownloadRecord(std::move(contentObj), url, cachedContent);
    // A failed download ends here with false, and a video that took an older record's place ends
    // here with true, its packages not requested. Only an appended one goes on.
    if (!result.appended)
        co_return result.ok;
    if (!Coordinator().IsLoadAllContent) {
        std::vector<std::string> effects;
        if (timeline)
            for (auto& entry : *timeline)
                effects.push_back(entry.effect.value_or(""));
        auto catalogue = Coordinator().EffectsContentInfo;
        co_await Require(catalogue.get(), "EffectsContentInfo").GetEffectsAndCache(effects);
    }
    // GetEffectsAndCache gives no result, so the video counts as cached even when one of its
    // packages failed to download.
    co_return true;
}

Task<> VideoInfo::GetConcreteContentPath(std::string name) {
    auto self = shared_from_this();
    if (!cachedContent || !CatalogueLists::FindFirst(*cachedContent, name, Key)) {
        bool ok = co_await GetContentPath(name);
        if (!ok) {
            Log::Error("Video file with name \"" + name + "\" doesn't exist");
            co_return;
        }
    }
    CacheManager::CacheObject(CatalogueLists::Must(cachedContent), GetCacheInfo(), false);
}

} // namespace Tovrel::Senvale
