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
std::optional<std::string> ByName(const VideoData& r) {
    return r.name;
}
} // namespace

std::shared_ptr<VideoInfo> VideoInfo::Create() {
    std::shared_ptr<VideoInfo> catalogue(new VideoInfo());
    catalogue->Init().Forget();
    return catalogue;
}

std::optional<std::string> VideoInfo::CacheId() {
    return CatalogueLists::Config().VideoInfoName;
}

CacheInfo VideoInfo::GetCacheInfo() {
    if (!_cacheInfo)
        _cacheInfo = CatalogueLists::StoredListInfo(CacheId());
    return *_cacheInfo;
}

Task<> VideoInfo::Init() {
    auto self = shared_from_this(); // the catalogue lives while its own work runs
    contentType = ContentType::Video;
    co_await GetAllContentList();
    // A list the server gave, even an empty one, is the list; only a missing answer is waited for.
    if (!CatalogueLists::HasRecords(currentContent) && !listAnswered) {
        if (CatalogueLists::ServeStoredList(currentContent, cachedContent, GetCacheInfo(), "video")) {
            Log::Info("CachedContent Count -------> " + std::to_string(cachedContent->size()));
            KeepFetchingList().Forget();
            co_return;
        }
        co_await KeepFetchingList();
    }
    co_await CatalogueLists::WaitForAnswer(currentContent, listAnswered);
    cachedContent = CatalogueLists::ReadStoredList<VideoData>(GetCacheInfo());
    Log::Info("CachedContent Count -------> " + std::to_string(cachedContent->size()));
    RevalidateVideoContent(Coordinator().IsLoadAllContent);
}

Task<> VideoInfo::GetAllContentList() {
    std::string body = co_await Managers::ApiManager::GetVideosList(CatalogueLists::NoteAnswer(listAnswered));
    currentContent = CatalogueLists::ParseList<VideoData>(body, "video");
}

Task<> VideoInfo::KeepFetchingList() {
    auto self = shared_from_this();
    bool serving = CatalogueLists::HasRecords(currentContent);
    // While the stored list serves, the retries need not tell the user about the network each time.
    auto failure = serving ? Managers::ApiManager::NetworkFailure::Quiet
                           : Managers::ApiManager::NetworkFailure::Announce;
    auto fetch = [this, failure] {
        return Managers::ApiManager::GetVideosList(CatalogueLists::NoteAnswer(listAnswered), failure);
    };
    currentContent = co_await CatalogueLists::FetchUntilListed<VideoData>(fetch, "video");
    // A list that replaces the stored one is revalidated like the one a normal start fetches.
    if (serving)
        RevalidateVideoContent(Coordinator().IsLoadAllContent);
}

void VideoInfo::RevalidateVideoContent(bool isLoadAllContent) {
    Revalidate(isLoadAllContent).Forget();
}

Task<> VideoInfo::Revalidate(bool isLoadAllContent) {
    auto self = shared_from_this();
    auto names =
        ChooseRecordsToLoad(CatalogueLists::Must(cachedContent), CatalogueLists::Must(currentContent),
                            isLoadAllContent, [](const VideoData& r) { return r.name; });
    std::vector<bool> results;
    auto& ui = Require(Manager::UIManager, "Manager.UIManager");
    ui.DownLoadPanelController(true);
    for (auto& name : names)
        results.push_back(co_await GetContentPath(name.value_or("")));
    Require(Manager::UIManager, "Manager.UIManager").DownLoadPanelController(false);
    if (std::find(results.begin(), results.end(), true) != results.end())
        CacheManager::CacheObject(*cachedContent, GetCacheInfo(), false);
    Coordinator().IsLoadAllContent = false;
}

Task<bool> VideoInfo::GetContentPath(std::string name) {
    auto self = shared_from_this();
    co_await CatalogueLists::WaitForAnswer(currentContent, listAnswered);
    const VideoData* record =
        currentContent ? CatalogueLists::FindFirst(*currentContent, name, ByName) : nullptr;
    if (!record)
        co_return false;
    co_return co_await GetConcreteContent(*record);
}

Task<bool> VideoInfo::GetConcreteContent(VideoData contentObj) {
    auto self = shared_from_this();
    auto timeline = contentObj.timeline;
    std::string url = contentObj.video_url.value_or("");
    auto result = co_await CatalogueLists::DownloadRecord(std::move(contentObj), url, cachedContent);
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
    co_return true;
}

Task<> VideoInfo::GetConcreteContentPath(std::string name) {
    auto self = shared_from_this();
    if (!cachedContent || !CatalogueLists::FindFirst(*cachedContent, name, ByName)) {
        bool ok = co_await GetContentPath(name);
        if (!ok) {
            Log::Error("Video file with name \"" + name + "\" doesn't exist");
            co_return;
        }
    }
    CacheManager::CacheObject(CatalogueLists::Must(cachedContent), GetCacheInfo(), false);
}

} // namespace Tovrel::Senvale
