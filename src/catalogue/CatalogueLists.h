#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/CacheConfig.h"
#include "cache/CacheManager.h"
#include "core/AppEvents.h"
#include "core/CacheInfo.h"
#include "core/EffectData.h"
#include "core/VideoData.h"
#include "platform/base/Log.h"
#include "platform/loop/Task.h"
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
        auto stored = ReadStoredList<T>(listInfo);
        if (stored.empty())
            return false;
        Platform::Log::Warning(std::string("The ") + kind + " list is not available; the stored list of " +
                               std::to_string(stored.size()) + " records serves until it is");
        AppEvents::Emit("list_loaded", {{"list", kind}, {"count", stored.size()}, {"source", "stored"}});
        current = stored;
        cached = std::move(stored);
        return true;
    }

    template <class T> static bool HasRecords(const std::optional<std::vector<T>>& list) {
        return list && !list->empty();
    }

    // Checked once per frame; no wait at all when the list is already there.
    template <class T> static Platform::Task<> WaitForRecords(const std::optional<std::vector<T>>& list) {
        if (HasRecords(list))
            co_return;
        co_await Platform::WaitUntil([&list] { return HasRecords(list); });
    }

    // Until the list holds records or the server has answered with a list that may be empty.
    template <class T>
    static Platform::Task<> WaitForAnswer(const std::optional<std::vector<T>>& list, const bool& answered) {
        if (HasRecords(list) || answered)
            co_return;
        co_await Platform::WaitUntil([&list, &answered] { return HasRecords(list) || answered; });
    }

    // A list request's callback that sets answered once a request has succeeded.
    static Managers::ApiManager::StatusCallback NoteAnswer(bool& answered) {
        return [&answered](const Utils::WebRequestStatus& status) {
            if (!status.isError())
                answered = true;
        };
    }

    template <class T> static std::vector<T>& Must(std::optional<std::vector<T>>& list) {
        if (!list)
            throw Platform::WrongStateError("The catalogue's list has not been read yet");
        return *list;
    }

    // The records of a list response. A record that cannot be read, whose cache file would lie outside the
    // cache, or whose download address is no http or https address is refused alone, with an error naming
    // it; the others are kept. A response that cannot be read at all counts as no list.
    template <class T> static std::vector<T> ParseList(const std::string& body, const char* kind) {
        std::vector<T> parsed;
        auto refuseElement = [kind](size_t index, const nlohmann::json& element, const std::exception& why) {
            Platform::Log::Error(std::string("Refused ") + kind + " record " +
                                 DescribeElement(index, element) + ": " + why.what());
        };
        try {
            Utils::MainUtils::ParseListUnder(body, parsed, "items", "Music Track not contains a data!",
                                             refuseElement);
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
                CheckDownloadAddress(DownloadAddress(record));
                kept.push_back(std::move(record));
            } catch (const std::exception& e) {
                Platform::Log::Error(std::string("Refused ") + kind + " record \"" + record.id.value_or("") +
                                     "\": " + e.what());
            }
        }
        if (!body.empty())
            AppEvents::Emit("list_loaded", {{"list", kind}, {"count", kept.size()}, {"source", "server"}});
        return kept;
    }

    // A record's download address may be relative to its list's address; it is resolved as a browser
    // would, and a record whose address is no http or https address is refused.
    template <class T> static void ResolveAddress(T& record) {
        auto* config = Managers::ApiManager::config;
        std::optional<std::string>* address;
        std::string base;
        if constexpr (requires { record.video_url; }) {
            address = &record.video_url;
            if (config)
                base = config->GetVideosLink();
        } else {
            address = &record.assetbundle_url_android;
            if (config)
                base = config->GetEffectsLink();
        }
        if (!*address || (*address)->empty())
            return; // nothing to resolve; its download fails as before
        std::string reason;
        auto resolved = Utils::ContentAddress::Resolve(base, **address, reason);
        if (!resolved)
            throw Platform::InvalidValueError("its download address is no http or https address (" + reason +
                                              ")");
        *address = *resolved;
    }

    // "\"v-7\"" by its id when it has a readable one, else its place in the list.
    static std::string DescribeElement(size_t index, const nlohmann::json& element);
    static std::optional<std::string> DownloadAddress(const VideoData& r) { return r.video_url; }
    static std::optional<std::string> DownloadAddress(const EffectData& r) {
        return r.assetbundle_url_android;
    }
    // An http or https address without NUL; InvalidValueError otherwise. Anything else would fail as a
    // transfer and pass for a network fault.
    static void CheckDownloadAddress(const std::optional<std::string>& url);

    // The stored list, or an empty one when none is stored. A stored list that cannot be read back is set
    // aside under another name (and logged), so the server's list replaces it instead of failing every start.
    template <class T> static std::vector<T> ReadStoredList(const Managers::CacheInfo& listInfo) {
        try {
            if (!StoredListExists(listInfo))
                return {};
            return Managers::CacheManager::GetObjectByType<std::vector<T>>(listInfo);
        } catch (const Platform::UnreadableDataError& e) {
            SetAside(listInfo, e.what());
        } catch (const Platform::TypeMismatchError& e) {
            SetAside(listInfo, e.what());
        }
        return {};
    }
    static bool StoredListExists(const Managers::CacheInfo& listInfo);
    static void SetAside(const Managers::CacheInfo& listInfo, const std::string& why);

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
            if (!fresh.empty())
                co_return fresh;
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
    static Platform::Task<Downloaded> DownloadRecord(T record, std::string url,
                                                     std::optional<std::vector<T>>& cached,
                                                     std::uint64_t maxBytes = 0) {
        bool failed = true;
        auto report = [&failed](const Utils::WebRequestStatus& status) {
            failed = !Utils::ExtensionMethods::IsSuccessfull(status.WWW());
            Platform::Log::Info(status.Text().value_or(""));
            Utils::MainUtils::CheckError(status.Text().value_or(""));
        };
        co_await Managers::ApiManager::GetContentFromServer(url, record.GetCacheInfo(), report, maxBytes);
        if (failed)
            co_return Downloaded{};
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
            if (key(r) == wanted)
                return &r;
        return nullptr;
    }
};

} // namespace Tovrel::Senvale
