/*
 * Builds the cache record from descriptor, update stamp and configured folder on the first call,
 * then returns that record even if those fields change.
 */
#include "core/EffectData.h"

#include "cache/CacheManager.h"

namespace Tovrel::Senvale {

using Managers::CacheInfo;
using Managers::CacheManager;

CacheInfo EffectData::GetCacheInfo() {
    if (_cacheInfo)
        return *_cacheInfo;
    const CacheConfig& config = CacheManager::Config();
    CacheInfo info;
    info.Name = pallin_descriptor;
    info.LastModifiedData = updated_at;
    info.CachePath = config.EffectsCachePath;
    _cacheInfo = info;
    return info;
}

} // namespace Tovrel::Senvale
