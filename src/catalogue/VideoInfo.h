#pragma once
#include <optional>
#include <string>

#include "catalogue/Catalogue.h"
#include "core/VideoData.h"

namespace Tovrel::Senvale {

// The videos: the server's list and the records whose file is in the cache, kept in the cache as one
// stored list. Revalidates at start; brings a target's video (and its effect packages) in on request.
class VideoInfo : public Catalogue<VideoInfo, VideoData> {
public:
    static constexpr ContentType Type = ContentType::Video;
    static constexpr const char* Kind = "video";

    std::optional<std::string> CacheId() override;

    Platform::Task<bool> GetConcreteContent(VideoData contentObj);
    Platform::Task<> GetConcreteContentPath(std::string name);

    // The same revalidation as a task, for callers that wait for it.
    Platform::Task<> Revalidate(bool isLoadAllContent);

private:
    friend class Catalogue<VideoInfo, VideoData>;
    VideoInfo() = default;

    static Platform::Task<std::string> FetchList(Managers::ApiManager::StatusCallback status,
                                                 Managers::ApiManager::NetworkFailure failure) {
        return Managers::ApiManager::GetVideosList(std::move(status), failure);
    }
    static std::optional<std::string> Key(const VideoData& r) { return r.name; }
    void StoredListRead();
    void NotListed(const std::string&) {}
};

} // namespace Tovrel::Senvale
