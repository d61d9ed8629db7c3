/*
 * Brings effect packages into the cache and keeps the stored list in step with them. Revalidation
 * and a video's request for its packages both end in LoadAndStore, which takes the descriptors one
 * at a time through the base's GetContentPath; that finds the server's record and comes back to
 * GetConcreteContent for the download. Each success changes cachedContent in memory, and the list
 * is written once, after the whole batch.
 */
#include "catalogue/EffectInfo.h"

#include <algorithm>

#include "cache/CacheManager.h"
#include "catalogue/CatalogueLists.h"
#include "catalogue/CatalogueMatching.h"
#include "core/Manager.h"
#include "platform/base/Budgets.h"
#include "platform/base/Log.h"
#include "platform/scene/Require.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"

namespace Tovrel::Senvale {

using namespace Platform;
using Managers::CacheInfo;
using Managers::CacheManager;
using Managers::Manager;

std::optional<std::string> EffectInfo::CacheId() {
    return CatalogueLists::Config().EffectsInfoName;
}

Task<> EffectInfo::Revalidate(bool isLoadAllContent) {
    auto self = shared_from_this();
    auto names = ChooseRecordsToLoad(CatalogueLists::Must(cachedContent),
                                     CatalogueLists::Must(currentContent), isLoadAllContent, Key);
    std::vector<std::string> descriptors;
    for (auto& n : names)
        descriptors.push_back(n.value_or(""));
    co_await LoadAndStore(std::move(descriptors));
}

// A package already in the cached list is skipped without comparing updated_at; noticing changed
// ones is left to Revalidate. Without names the queue stays empty and nothing is stored.
Task<> EffectInfo::GetEffectsAndCache(std::optional<std::vector<std::string>> names) {
    auto self = shared_from_this();
    std::vector<std::string> toLoad;
    if (names)
        for (auto& name : *names) {
            // Before Init has read the stored list, nothing counts as cached; repeats stay.
            bool cached = cachedContent && CatalogueLists::FindFirst(*cachedContent, name, Key);
            if (!cached)
                toLoad.push_back(name);
        }
    co_await LoadAndStore(std::move(toLoad));
}

Task<> EffectInfo::LoadAndStore(std::vector<std::string> descriptors) {
    std::vector<bool> results;
    for (auto& d : descriptors)
        results.push_back(co_await GetContentPath(d));
    // One success is enough to write the list, as with {false, true}. A failed download leaves
    // cachedContent as it was, so with no success there is nothing new to store.
    if (std::find(results.begin(), results.end(), true) != results.end())
        CacheManager::CacheObject(CatalogueLists::Must(cachedContent), GetCacheInfo(), false);
}

void EffectInfo::NotListed(const std::string& descriptor) {
    Log::Error("The effect list does not list the package \"" + descriptor + "\"");
}

Task<bool> EffectInfo::GetConcreteContent(EffectData curretnElem) {
    // DownloadRecord holds cachedContent by reference while the transfer runs, so the catalogue
    // must live until it ends.
    auto self = shared_from_this();
    std::string url = curretnElem.assetbundle_url_android.value_or("");
    Log::Info("<color=#ff0000ff> EEEEFFFFFEEEECCCTTT " + url + " </color>");
    // A package larger than a package may be is refused as it arrives, not stored to be refused on loading
    // (the sighting's video waits for its packages).
    auto result = co_await CatalogueLists::DownloadRecord(std::move(curretnElem), url, cachedContent,
                                                          Platform::Budgets::kPackageFileBytes);
    co_return result.ok;
}

} // namespace Tovrel::Senvale
