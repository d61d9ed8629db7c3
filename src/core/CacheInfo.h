#pragma once
#include <optional>
#include <string>

#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale::Managers {

// Where a cacheable item lives in the cache and which version it is.
struct CacheInfo {
    std::optional<std::string> Name;             // file name inside its folder
    std::optional<std::string> LastModifiedData; // version stamp of the item
    std::optional<std::string> CachePath;        // folder relative to the base folder, ending with "/"
    std::optional<std::string> Prefix;           // never set; kept for the stored form

    bool operator==(const CacheInfo&) const = default;
};

} // namespace Tovrel::Senvale::Managers

template <> struct Tovrel::Senvale::Platform::JsonFields<Tovrel::Senvale::Managers::CacheInfo> {
    static constexpr const char* TypeName = "CacheInfo";
    template <class B> static void Bind(B& b, Tovrel::Senvale::Managers::CacheInfo& v) {
        b.Field("Name", v.Name);
        b.Field("LastModifiedData", v.LastModifiedData);
        b.Field("CachePath", v.CachePath);
        b.Field("Prefix", v.Prefix);
    }
};
