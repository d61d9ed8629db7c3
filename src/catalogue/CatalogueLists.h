#pragma once
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/CacheConfig.h"
#include "cache/CacheManager.h"
#include "core/AppEvents.h"
#include "core/CacheInfo.h"
#include "platform/loop/Task.h"
#include "platform/os/Log.h"
#include "server/ApiManager.h"
#include "server/ContentAddress.h"
#include "server/ExtensionMethods.h"
#include "server/MainUtils.h"

namespace Tovrel::Senvale {

namespace Managers {
class ContentManager;
}

// What the two catalogues share: their stored list's record, the server list's unwrapping, waiting for it.
class CatalogueLists {
public:
    static constexpr double FirstRetryMs = 1000;
    static constexpr double LastRetryMs = 60000;

    static const CacheConfig& Config() { return Managers::CacheManager::Config(); }
    // The record of a catalogue's stored list: in the base folder, stamped with the local time.
    static Managers::CacheInfo StoredListInfo(const std::optional<std::string>& cacheId);

    static Managers::ContentManager& Coordinator();

    // With no server list, the stored list becomes both lists, so what is cached serves while the server
    // is away. False when nothing is stored either.
    template <class T>
    static bool ServeStoredList(std::optional<std::vector<T>>& current, std::optional<std::vector<T>>& cached,
                                const Managers::CacheInfo& listInfo, const char* kind) {
        auto stored = Managers::CacheManager::GetObjectByType<std::vector<T>>(listInfo);
        if (stored.empty()) return false;
        Platform::Log::Warning(std::string("The ") + kind + " list is not available; the stored list of " +
                                    std::to_string(stored.size()) + " records serves until it is");
        AppEvents::Emit("list_loaded", {{"list", kind}, {"count", stored.size()}, {"source", "stored"}});
        current = stored;
        cached = std::move(stored);
        return true;
    }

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
            Platform::Log::Error(std::string("The ") + kind + " list could not be read: " + e.what());
            return {};
        }
        std::vector<T> kept;
        kept.reserve(parsed.size());
        for (auto& record : parsed) {
            T probe = record; // the server record's own cache record is built when it is first used
            try {
                ResolveAddress(record);
                Managers::CacheManager::GetCachePathByCacheInfo(probe.GetCacheInfo());
                kept.push_back(std::move(record));
            } catch (const std::exception& e) {
                Platform::Log::Error(std::string("Refused ") + kind + " record \"" + record.id.value_or("") +
                                          "\": " + e.what());
            }
        }
        if (!body.empty()) AppEvents::Emit("list_loaded", {{"list", kind}, {"count", kept.size()}, {"source", "server"}});
        return kept;
    }

    // A record's download address may be relative to its list's address; it is resolved as a browser
    // would, and a record whose address is no http or https address is refused.
    template <class T>
    static void ResolveAddress(T& record) {
        auto* config = Managers::ApiManager::config;
        std::optional<std::string>* address;
        std::string base;
        if constexpr (requires { record.video_url; }) {
            address = &record.video_url;
            if (config) base = config->GetVideosLink();
        } else {
            address = &record.assetbundle_url_android;
            if (config) base = config->GetEffectsLink();
        }
        if (!*address || (*address)->empty()) return; // nothing to resolve; its download fails as before
        std::string reason;
        auto resolved = Utils::ContentAddress::Resolve(base, **address, reason);
        if (!resolved) throw Platform::ArgumentException(reason);
        *address = *resolved;
    }

    // Fetches a list again and again, with a pause that doubles up to a minute, until it holds records.
    template <class T>
    static Platform::Task<std::vector<T>> FetchUntilListed(std::function<Platform::Task<std::string>()> fetch,
                                                           const char* kind) {
        for (double delayMs = FirstRetryMs;; delayMs = std::min(delayMs * 2, LastRetryMs)) {
            Platform::Log::Warning(std::string("Fetching the ") + kind + " list again in " +
                                        std::to_string(static_cast<int>(delayMs / 1000)) + " s");
            co_await Platform::Delay(delayMs);
            std::string body = co_await fetch();
            auto fresh = ParseList<T>(body, kind);
            if (!fresh.empty()) co_return fresh;
        }
    }

    struct Downloaded {
        bool ok = false;
        bool appended = false; // new to the cached list, rather than taking an older record's place
    };

    // Downloads a server record's file into the cache. On success the record takes the place of the cached
    // record with its id, or is appended. The download replaces an older file only once it has fully
    // arrived, so nothing is deleted first.
    template <class T>
    static Platform::Task<Downloaded> DownloadRecord(T record, std::string url, std::optional<std::vector<T>>& cached) {
        bool failed = true;
        auto report = [&failed](const Utils::WebRequestStatus& status) {
            failed = !Utils::ExtensionMethods::IsSuccessfull(status.WWW());
            Platform::Log::Info(status.Text().value_or(""));
            Utils::MainUtils::CheckError(status.Text().value_or(""));
        };
        co_await Managers::ApiManager::GetContentFromServer(url, record.GetCacheInfo(), report);
        if (failed) co_return Downloaded{};
        auto& list = Must(cached);
        for (auto& c : list)
            if (c.id == record.id) {
                c = record;
                co_return Downloaded{true, false};
            }
        list.push_back(std::move(record));
        co_return Downloaded{true, true};
    }

    template <class T, class Key>
    static const T* FindFirst(const std::vector<T>& list, const std::string& wanted, Key key) {
        for (auto& r : list)
            if (key(r) == wanted) return &r;
        return nullptr;
    }
};

} // namespace Tovrel::Senvale
