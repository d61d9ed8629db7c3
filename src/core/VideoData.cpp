/*
 * Derives a video's place in the cache from its server record: file name, version stamp and
 * folder. The result is built once and kept, so later changes to those fields do not show in it.
 */
#include "core/VideoData.h"

#include "cache/CacheManager.h"

namespace Tovrel::Senvale {

using Managers::CacheInfo;
using Managers::CacheManager;

std::string VideoData::ExtensionOf(const std::optional<std::string>& url) {
    if (!url)
        return "";
    const std::string& u = *url;
    size_t dot = u.rfind('.');
    if (dot == std::string::npos || dot + 1 == u.size())
        return "";
    // A dot before the last slash belongs to a folder, so /v1.2/clip has no extension.
    size_t slash = u.rfind('/');
    if (slash != std::string::npos && slash > dot)
        return "";
    return u.substr(dot);
}

CacheInfo VideoData::GetCacheInfo() {
    if (_cacheInfo)
        return *_cacheInfo;
    const CacheConfig& config = CacheManager::Config();
    CacheInfo info;
    info.Name = name.value_or("") + ExtensionOf(video_url);
    info.LastModifiedData = updated_at;
    info.CachePath = config.VideoCachePath;
    _cacheInfo = info;
    return info;
}

std::string VideoData::GetContentPath() {
    // The base folder is checked first, so an unset cache says so whatever the record holds.
    CacheManager::BaseCachePath();
    return CacheManager::GetCachePathByCacheInfo(GetCacheInfo());
}

} // namespace Tovrel::Senvale
