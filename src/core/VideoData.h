#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/CacheInfo.h"
#include "core/ICacheable.h"
#include "core/VideoTimeline.h"
#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale {

// One video shown on one image target, as the server lists it.
class VideoData : public Managers::ICacheable {
public:
    std::optional<std::string> orientation; // "portrait", else landscape
    std::optional<std::string> id;
    std::optional<std::string> name;      // the image target's name; also the cached file's stem
    std::optional<std::string> video_url; // its extension is reused for the cached file
    bool loop = false;
    std::optional<std::vector<VideoTimeline>> timeline;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at; // becomes the cached file's version stamp

    std::optional<std::string> CacheId() override { return name; }
    Managers::CacheInfo GetCacheInfo() override;
    void SetCacheInfo(const Managers::CacheInfo& info) override { _cacheInfo = info; }

    // Local path of the cached video file.
    std::string GetContentPath();

    // The extension of an address: from the last dot after the last "/" to the end, dot included;
    // "" when there is no such dot or it ends the address.
    static std::string ExtensionOf(const std::optional<std::string>& url);

private:
    template <class> friend struct Platform::JsonFields;
    std::optional<Managers::CacheInfo> _cacheInfo;
};

} // namespace Tovrel::Senvale

template <> struct Tovrel::Senvale::Platform::JsonFields<Tovrel::Senvale::VideoData> {
    static constexpr const char* TypeName = "VideoData";
    template <class B> static void Bind(B& b, Tovrel::Senvale::VideoData& v) {
        b.Field("orientation", v.orientation);
        b.Field("id", v.id);
        b.Field("name", v.name);
        b.Field("video_url", v.video_url);
        b.Field("loop", v.loop);
        b.Field("timeline", v.timeline);
        b.Field("created_at", v.created_at);
        b.Field("updated_at", v.updated_at);
        b.Private("_cacheInfo", v._cacheInfo);
    }
};
