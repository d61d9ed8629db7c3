#include "catalogue/EffectInfo.h"

#include <algorithm>

#include "cache/CacheManager.h"
#include "catalogue/CatalogueLists.h"
#include "catalogue/CatalogueMatching.h"
#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/scene/Require.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"

namespace Tovrel::Senvale {

using namespace Platform;
using Managers::CacheInfo;
using Managers::CacheManager;
using Managers::Manager;

namespace {
Managers::ContentManager& Coordinator() {
    return CatalogueLists::Coordinator();
}
std::optional<std::string> ByDescriptor(const EffectData& r) {
    return r.pallin_descriptor;
}
} // namespace

std::shared_ptr<EffectInfo> EffectInfo::Create() {
    std::shared_ptr<EffectInfo> catalogue(new EffectInfo());
    catalogue->Init().Forget();
    return catalogue;
}

std::optional<std::string> EffectInfo::CacheId() {
    return CatalogueLists::Config().EffectsInfoName;
}

CacheInfo EffectInfo::GetCacheInfo() {
    if (!_cacheInfo)
        _cacheInfo = CatalogueLists::StoredListInfo(CacheId());
    return *_cacheInfo;
}

Task<> EffectInfo::Init() {
    auto self = shared_from_this();
    contentType = ContentType::Effect;
    co_await GetAllContentList();
    // A list the server gave, even an empty one, is the list; only a missing answer is waited for.
    if (!CatalogueLists::HasRecords(currentContent) && !listAnswered) {
        if (CatalogueLists::ServeStoredList(currentContent, cachedContent, GetCacheInfo(), "effect")) {
            KeepFetchingList().Forget();
            co_return;
        }
        co_await KeepFetchingList();
    }
    co_await CatalogueLists::WaitForAnswer(currentContent, listAnswered);
    cachedContent = CatalogueLists::ReadStoredList<EffectData>(GetCacheInfo());
    RevalidateVideoContent(Coordinator().IsLoadAllContent);
}

Task<> EffectInfo::GetAllContentList() {
    std::string body =
        co_await Managers::ApiManager::GetEffectsList(CatalogueLists::NoteAnswer(listAnswered));
    currentContent = CatalogueLists::ParseList<EffectData>(body, "effect");
}

Task<> EffectInfo::KeepFetchingList() {
    auto self = shared_from_this();
    bool serving = CatalogueLists::HasRecords(currentContent);
    // While the stored list serves, the retries need not tell the user about the network each time.
    auto failure = serving ? Managers::ApiManager::NetworkFailure::Quiet
                           : Managers::ApiManager::NetworkFailure::Announce;
    auto fetch = [this, failure] {
        return Managers::ApiManager::GetEffectsList(CatalogueLists::NoteAnswer(listAnswered), failure);
    };
    currentContent = co_await CatalogueLists::FetchUntilListed<EffectData>(fetch, "effect");
    if (serving)
        RevalidateVideoContent(Coordinator().IsLoadAllContent);
}

void EffectInfo::RevalidateVideoContent(bool isLoadAllContent) {
    Revalidate(isLoadAllContent).Forget();
}

Task<> EffectInfo::Revalidate(bool isLoadAllContent) {
    auto self = shared_from_this();
    auto names = ChooseRecordsToLoad(CatalogueLists::Must(cachedContent),
                                     CatalogueLists::Must(currentContent), isLoadAllContent, ByDescriptor);
    std::vector<std::string> descriptors;
    for (auto& n : names)
        descriptors.push_back(n.value_or(""));
    co_await LoadAndStore(std::move(descriptors));
}

Task<> EffectInfo::GetEffectsAndCache(std::optional<std::vector<std::string>> names) {
    auto self = shared_from_this();
    std::vector<std::string> toLoad;
    if (names)
        for (auto& name : *names) {
            // Before Init has read the stored list, nothing counts as cached; repeats stay.
            bool cached = cachedContent && CatalogueLists::FindFirst(*cachedContent, name, ByDescriptor);
            if (!cached)
                toLoad.push_back(name);
        }
    co_await LoadAndStore(std::move(toLoad));
}

Task<> EffectInfo::LoadAndStore(std::vector<std::string> descriptors) {
    std::vector<bool> results;
    for (auto& d : descriptors)
        results.push_back(co_await GetContentPath(d));
    if (std::find(results.begin(), results.end(), true) != results.end())
        CacheManager::CacheObject(CatalogueLists::Must(cachedContent), GetCacheInfo(), false);
}

Task<bool> EffectInfo::GetContentPath(std::string name) {
    auto self = shared_from_this();
    co_await CatalogueLists::WaitForAnswer(currentContent, listAnswered);
    const EffectData* record =
        currentContent ? CatalogueLists::FindFirst(*currentContent, name, ByDescriptor) : nullptr;
    if (!record) {
        Log::Error("The effect list does not list the package \"" + name + "\"");
        co_return false;
    }
    co_return co_await GetConcreteContent(*record);
}

Task<bool> EffectInfo::GetConcreteContent(EffectData curretnElem) {
    auto self = shared_from_this();
    std::string url = curretnElem.assetbundle_url_android.value_or("");
    Log::Info("<color=#ff0000ff> EEEEFFFFFEEEECCCTTT " + url + " </color>");
    auto result = co_await CatalogueLists::DownloadRecord(std::move(curretnElem), url, cachedContent);
    co_return result.ok;
}

} // namespace Tovrel::Senvale
