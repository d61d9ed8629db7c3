#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CacheInfo.h"
#include "core/ICacheable.h"
#include "core/IContent.h"
#include "core/VideoData.h"
#include "platform/loop/Task.h"

namespace Tovrel::Senvale {

// The videos: the server's list and the records whose file is in the cache, kept in the cache as one
// stored list. Revalidates at start; brings a target's video (and its effect packages) in on request.
class VideoInfo : public IContent,
                  public Managers::ICacheable,
                  public std::enable_shared_from_this<VideoInfo> {
public:
    // Makes the catalogue and starts Init without waiting for it.
    static std::shared_ptr<VideoInfo> Create();

    std::optional<std::vector<VideoData>>& CurrentContent() { return currentContent; }
    void SetCurrentContent(std::optional<std::vector<VideoData>> list) { currentContent = std::move(list); }
    std::optional<std::vector<VideoData>>& CachedContent() { return cachedContent; }

    ContentType GetContentType() const override { return contentType; }
    void SetContentType(ContentType t) override { contentType = t; }

    std::optional<std::string> CacheId() override;
    Managers::CacheInfo GetCacheInfo() override;
    void SetCacheInfo(const Managers::CacheInfo& info) override { _cacheInfo = info; }

    Platform::Task<> Init() override;
    Platform::Task<> GetAllContentList() override;
    void RevalidateVideoContent(bool isLoadAllContent);
    Platform::Task<bool> GetContentPath(std::string name) override;
    Platform::Task<bool> GetConcreteContent(VideoData contentObj);
    Platform::Task<> GetConcreteContentPath(std::string name);

    // The same revalidation as a task, for callers that wait for it.
    Platform::Task<> Revalidate(bool isLoadAllContent);

private:
    VideoInfo() = default;
    Platform::Task<> KeepFetchingList();

    std::optional<std::vector<VideoData>> currentContent;
    std::optional<std::vector<VideoData>> cachedContent;
    // The server has answered a list request with a list, even an empty one: a name it does not list is
    // then not there, rather than not there yet.
    bool listAnswered = false;
    ContentType contentType = ContentType::Video;
    std::optional<Managers::CacheInfo> _cacheInfo;
};

} // namespace Tovrel::Senvale
