#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tovrel::Senvale {

// Matching of the catalogues: a server record and a cached record are the same when their ids are equal
// (the first record with that id wins), and it has changed when the updated_at texts differ.
// Key gives what a revalidation queues for a record (a video's name, a package's descriptor).
template <class Record, class Key>
std::vector<std::optional<std::string>> ChooseRecordsToLoad(const std::vector<Record>& cached,
                                                            const std::vector<Record>& server, bool loadAll,
                                                            Key key) {
    // First record per id, so that each lookup is constant time rather than a walk over the other list.
    // Two absent ids count as equal, as two absent texts compare equal.
    auto idKey = [](const std::optional<std::string>& id) { return id ? "=" + *id : std::string("-"); };
    auto firstById = [&](const std::vector<Record>& list) {
        std::unordered_map<std::string, size_t> index;
        index.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            index.try_emplace(idKey(list[i].id), i);
        return index;
    };
    auto find = [&](const std::unordered_map<std::string, size_t>& index,
                    const std::optional<std::string>& id) -> std::optional<size_t> {
        auto it = index.find(idKey(id));
        if (it == index.end())
            return std::nullopt;
        return it->second;
    };
    std::vector<std::optional<std::string>> names;
    if (!loadAll) {
        auto serverIndex = firstById(server);
        for (auto& c : cached) {
            auto s = find(serverIndex, c.id);
            if (s && server[*s].updated_at != c.updated_at)
                names.push_back(key(c));
        }
    } else {
        auto cachedIndex = firstById(cached);
        for (auto& s : server) {
            auto c = find(cachedIndex, s.id);
            if (!c || cached[*c].updated_at != s.updated_at)
                names.push_back(key(s));
        }
    }
    return names;
}

} // namespace Tovrel::Senvale
