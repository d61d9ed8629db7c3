#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CacheInfo.h"
#include "core/EffectData.h"
#include "core/ICacheable.h"
#include "core/IContent.h"
#include "platform/loop/Task.h"

namespace Tovrel::Senvale {

// The effect packages: the server's list and the records whose package is in the cache, kept in the cache
// as one stored list. Revalidates at start; brings in the packages a video's timeline names.
class EffectInfo : public IContent,
                   public Managers::ICacheable,
                   public std::enable_shared_from_this<EffectInfo> {
public:
    // Makes the catalogue and starts Init without waiting for it.
    static std::shared_ptr<EffectInfo> Create();

    std::optional<std::vector<EffectData>>& CurrentContent() { return currentContent; }
    void SetCurrentContent(std::optional<std::vector<EffectData>> list) { currentContent = std::move(list); }
    std::optional<std::vector<EffectData>>& CachedContent() { return cachedContent; }

    ContentType GetContentType() const override { return contentType; }
    void SetContentType(ContentType t) override { contentType = t; }

    std::optional<std::string> CacheId() override;
    Managers::CacheInfo GetCacheInfo() override;
    void SetCacheInfo(const Managers::CacheInfo& info) override { _cacheInfo = info; }

    Platform::Task<> Init() override;
    Platform::Task<> GetAllContentList() override;
    void RevalidateVideoContent(bool isLoadAllContent);
    Platform::Task<> GetEffectsAndCache(std::optional<std::vector<std::string>> names);
    Platform::Task<bool> GetContentPath(std::string name) override;
    Platform::Task<bool> GetConcreteContent(EffectData curretnElem);

    Platform::Task<> Revalidate(bool isLoadAllContent);

private:
    EffectInfo() = default;
    Platform::Task<> KeepFetchingList();
    Platform::Task<> LoadAndStore(std::vector<std::string> descriptors);

    std::optional<std::vector<EffectData>> currentContent;
    std::optional<Managers::CacheInfo> _cacheInfo;
    std::optional<std::vector<EffectData>> cachedContent;
    // The server has answered a list request with a list, even an empty one: a name it does not list is
    // then not there, rather than not there yet.
    bool listAnswered = false;
    ContentType contentType = ContentType::Effect;
};

} // namespace Tovrel::Senvale
