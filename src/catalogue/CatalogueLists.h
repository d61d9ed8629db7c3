#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cache/CacheConfig.h"
#include "cache/CacheManager.h"
#include "core/AppEvents.h"
#include "core/CacheInfo.h"
#include "platform/loop/Task.h"
#include "platform/os/Log.h"
#include "server/MainUtils.h"

namespace Tovrel::Senvale {

// What the two catalogues share: their stored list's record, the server list's unwrapping, waiting for it.
class CatalogueLists {
public:
    static constexpr double FirstRetryMs = 1000;
    static constexpr double LastRetryMs = 60000;

    static const CacheConfig& Config() { return Managers::CacheManager::Config(); }
    // The record of a catalogue's stored list: in the base folder, stamped with the local time.
    static Managers::CacheInfo StoredListInfo(const std::optional<std::string>& cacheId);

    template <class T>
    static bool HasRecords(const std::optional<std::vector<T>>& list) {
        return list && !list->empty();
    }

    // Checked once per frame; no wait at all when the list is already there.
    template <class T>
    static Platform::Task<> WaitForRecords(const std::optional<std::vector<T>>& list) {
        if (HasRecords(list)) co_return;
        co_await Platform::WaitUntil([&list] { return HasRecords(list); });
    }

    template <class T>
    static std::vector<T>& Must(std::optional<std::vector<T>>& list) {
        if (!list) throw Platform::InvalidOperationException("The catalogue's list has not been read yet");
        return *list;
    }

    // The records of a list response. A record whose cache file would lie outside the cache is refused and
    // left out; a response that cannot be read counts as no list.
    template <class T>
    static std::vector<T> ParseList(const std::string& body, const char* kind) {
        std::vector<T> parsed;
        try {
            Utils::MainUtils::JsonParse(body, parsed);
        } catch (const std::exception& e) {
            Platform::Debug::LogError(std::string("The ") + kind + " list could not be read: " + e.what());
            return {};
        }
        std::vector<T> kept;
        kept.reserve(parsed.size());
        for (auto& record : parsed) {
            T probe = record; // the server record's own cache record is built when it is first used
            try {
                Managers::CacheManager::GetCachePathByCacheInfo(probe.GetCacheInfo());
                kept.push_back(std::move(record));
            } catch (const std::exception& e) {
                Platform::Debug::LogError(std::string("Refused ") + kind + " record \"" + record.id.value_or("") +
                                          "\": " + e.what());
            }
        }
        if (!body.empty()) AppEvents::Emit("list_loaded", {{"list", kind}, {"count", kept.size()}});
        return kept;
    }

    template <class T, class Key>
    static const T* FindFirst(const std::vector<T>& list, const std::string& wanted, Key key) {
        for (auto& r : list)
            if (key(r) == wanted) return &r;
        return nullptr;
    }
};

} // namespace Tovrel::Senvale
