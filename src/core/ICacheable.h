#pragma once
#include <optional>
#include <string>

#include "core/CacheInfo.h"

namespace Tovrel::Senvale::Managers {

// Something the cache store can keep: its identity in the cache and where its file lives.
class ICacheable {
public:
    virtual ~ICacheable() = default;

    virtual std::optional<std::string> CacheId() = 0;
    // Built on first read and reused afterwards.
    virtual CacheInfo GetCacheInfo() = 0;
    virtual void SetCacheInfo(const CacheInfo& info) = 0;

protected:
    ICacheable() = default;
    ICacheable(const ICacheable&) = default;
    ICacheable& operator=(const ICacheable&) = default;
    ICacheable(ICacheable&&) = default;
    ICacheable& operator=(ICacheable&&) = default;
};

} // namespace Tovrel::Senvale::Managers
