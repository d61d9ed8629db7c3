#pragma once
#include <optional>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "core/EffectData.h"

namespace Tovrel::Senvale {

// The effect packages: the server's list and the records whose package is in the cache, kept in the cache
// as one stored list. Revalidates at start; brings in the packages a video's timeline names.
class EffectInfo : public Catalogue<EffectInfo, EffectData> {
public:
    static constexpr ContentType Type = ContentType::Effect;
    static constexpr const char* Kind = "effect";

    std::optional<std::string> CacheId() override;

    Platform::Task<> GetEffectsAndCache(std::optional<std::vector<std::string>> names);
    Platform::Task<bool> GetConcreteContent(EffectData curretnElem);

    Platform::Task<> Revalidate(bool isLoadAllContent);

private:
    friend class Catalogue<EffectInfo, EffectData>;
    EffectInfo() = default;
    Platform::Task<> LoadAndStore(std::vector<std::string> descriptors);

    static Platform::Task<std::string> FetchList(Managers::ApiManager::StatusCallback status,
                                                 Managers::ApiManager::NetworkFailure failure) {
        return Managers::ApiManager::GetEffectsList(std::move(status), failure);
    }
    static std::optional<std::string> Key(const EffectData& r) { return r.pallin_descriptor; }
    void StoredListRead() {}
    void NotListed(const std::string& descriptor);
};

} // namespace Tovrel::Senvale
