/*
 * Ties a package record to the cache: the descriptor serves as the cache id, and the JSON binding
 * at the end carries the private cache record along with the plain fields. A new public field
 * needs its own line in Bind to take part in the stored form.
 */
#pragma once
#include <optional>
#include <string>

#include "core/CacheInfo.h"
#include "core/ICacheable.h"
#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale {

// One downloadable effect package, as the server lists it.
class EffectData : public Managers::ICacheable {
public:
    std::optional<std::string> id;
    std::optional<std::string> name; // display name only
    // The name timeline entries use for the package; also its cached file's name.
    std::optional<std::string> pallin_descriptor;
    std::optional<std::string> assetbundle_url_android;
    std::optional<std::string> assetbundle_url_ios;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;

    std::optional<std::string> CacheId() override { return pallin_descriptor; }
    Managers::CacheInfo GetCacheInfo() override;
    void SetCacheInfo(const Managers::CacheInfo& info) override { _cacheInfo = info; }

private:
    // Lets Bind below reach _cacheInfo, which is private.
    template <class> friend struct Platform::JsonFields;
    // Empty until GetCacheInfo builds it or SetCacheInfo supplies it; once filled, GetCacheInfo
    // returns it without looking at the other fields.
    std::optional<Managers::CacheInfo> _cacheInfo;
};

} // namespace Tovrel::Senvale

template <> struct Tovrel::Senvale::Platform::JsonFields<Tovrel::Senvale::EffectData> {
    static constexpr const char* TypeName = "EffectData";
    template <class B> static void Bind(B& b, Tovrel::Senvale::EffectData& v) {
        b.Field("id", v.id);
        b.Field("name", v.name);
        b.Field("pallin_descriptor", v.pallin_descriptor);
        b.Field("assetbundle_url_android", v.assetbundle_url_android);
        b.Field("assetbundle_url_ios", v.assetbundle_url_ios);
        b.Field("created_at", v.created_at);
        b.Field("updated_at", v.updated_at);
        b.Private("_cacheInfo", v._cacheInfo);
    }
};
