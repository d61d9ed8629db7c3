#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/CatalogueLists.h"
#include "core/CacheInfo.h"
#include "core/ICacheable.h"
#include "core/IContent.h"
#include "platform/loop/Task.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"

namespace Tovrel::Senvale {

// What the video and the effect catalogue do alike: the two lists and the stored list's record, the start
// (fetch the server list, read the stored one, revalidate) and the retries while the server list is away.
// Derived gives:
//   static constexpr ContentType Type; static constexpr const char* Kind ("video", "effect");
//   static Task<std::string> FetchList(StatusCallback, NetworkFailure), the server list's request;
//   static std::optional<std::string> Key(const Record&), what GetContentPath finds a record by;
//   std::optional<std::string> CacheId(); void StoredListRead() (after the stored list is read at start);
//   void NotListed(const std::string& key) (GetContentPath found no such record);
//   Task<> Revalidate(bool isLoadAllContent); Task<bool> GetConcreteContent(Record).
template <class Derived, class Record>
class Catalogue : public IContent, public Managers::ICacheable, public std::enable_shared_from_this<Derived> {
public:
    // Makes the catalogue and starts Init without waiting for it.
    static std::shared_ptr<Derived> Create() {
        std::shared_ptr<Derived> catalogue(new Derived());
        catalogue->Init().Forget();
        return catalogue;
    }

    std::optional<std::vector<Record>>& CurrentContent() { return currentContent; }
    void SetCurrentContent(std::optional<std::vector<Record>> list) { currentContent = std::move(list); }
    std::optional<std::vector<Record>>& CachedContent() { return cachedContent; }

    ContentType GetContentType() const override { return contentType; }
    void SetContentType(ContentType t) override { contentType = t; }

    Managers::CacheInfo GetCacheInfo() override {
        if (!_cacheInfo)
            _cacheInfo = CatalogueLists::StoredListInfo(CacheId());
        return *_cacheInfo;
    }
    void SetCacheInfo(const Managers::CacheInfo& info) override { _cacheInfo = info; }

    Platform::Task<> Init() override {
        auto self = this->shared_from_this(); // the catalogue lives while its own work runs
        contentType = Derived::Type;
        co_await GetAllContentList();
        // A list the server gave, even an empty one, is the list; only a missing answer is waited for.
        if (!CatalogueLists::HasRecords(currentContent) && !listAnswered) {
            if (CatalogueLists::ServeStoredList(currentContent, cachedContent, GetCacheInfo(),
                                                Derived::Kind)) {
                Self().StoredListRead();
                KeepFetchingList().Forget();
                co_return;
            }
            co_await KeepFetchingList();
        }
        co_await CatalogueLists::WaitForAnswer(currentContent, listAnswered);
        cachedContent = CatalogueLists::ReadStoredList<Record>(GetCacheInfo());
        Self().StoredListRead();
        RevalidateVideoContent(CatalogueLists::Coordinator().IsLoadAllContent);
    }

    Platform::Task<> GetAllContentList() override {
        std::string body = co_await Derived::FetchList(CatalogueLists::NoteAnswer(listAnswered),
                                                       Managers::ApiManager::NetworkFailure::Announce);
        currentContent = CatalogueLists::ParseList<Record>(body, Derived::Kind);
    }

    // Gives whether the record the server lists under key is now cached.
    Platform::Task<bool> GetContentPath(std::string key) override {
        auto self = this->shared_from_this();
        co_await CatalogueLists::WaitForAnswer(currentContent, listAnswered);
        const Record* record =
            currentContent ? CatalogueLists::FindFirst(*currentContent, key, Derived::Key) : nullptr;
        if (!record) {
            Self().NotListed(key);
            co_return false;
        }
        co_return co_await Self().GetConcreteContent(*record);
    }

    // Starts the revalidation without waiting for it.
    void RevalidateVideoContent(bool isLoadAllContent) { Self().Revalidate(isLoadAllContent).Forget(); }

protected:
    Catalogue() = default;

    std::optional<std::vector<Record>> currentContent;
    std::optional<std::vector<Record>> cachedContent;
    // The server has answered a list request with a list, even an empty one: a name it does not list is
    // then not there, rather than not there yet.
    bool listAnswered = false;
    ContentType contentType = Derived::Type;
    std::optional<Managers::CacheInfo> _cacheInfo;

private:
    Derived& Self() { return static_cast<Derived&>(*this); }

    Platform::Task<> KeepFetchingList() {
        auto self = this->shared_from_this();
        bool serving = CatalogueLists::HasRecords(currentContent);
        // While the stored list serves, the retries need not tell the user about the network each time.
        auto failure = serving ? Managers::ApiManager::NetworkFailure::Quiet
                               : Managers::ApiManager::NetworkFailure::Announce;
        auto fetch = [this, failure] {
            return Derived::FetchList(CatalogueLists::NoteAnswer(listAnswered), failure);
        };
        currentContent = co_await CatalogueLists::FetchUntilListed<Record>(fetch, Derived::Kind);
        // A list that replaces the stored one is revalidated like the one a normal start fetches.
        if (serving)
            RevalidateVideoContent(CatalogueLists::Coordinator().IsLoadAllContent);
    }
};

} // namespace Tovrel::Senvale
