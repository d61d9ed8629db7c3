/*
 * Backs both catalogues with the work that does not depend on the record type: building the cache
 * record of a stored list, naming refused elements for the log, checking download addresses and
 * moving unreadable lists out of the way. The header's templates drive it: ParseList refuses a
 * record when CheckDownloadAddress throws, and ReadStoredList asks StoredListExists before reading
 * and calls SetAside when the stored data cannot be read back.
 */
#include "catalogue/CatalogueLists.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "core/Manager.h"
#include "platform/scene/Require.h"
#include "presentation/ContentManager.h"

namespace Tovrel::Senvale {

Managers::ContentManager& CatalogueLists::Coordinator() {
    return Managers::Require(Managers::Manager::ContentManager, "Manager.ContentManager");
}

Managers::CacheInfo CatalogueLists::StoredListInfo(const std::optional<std::string>& cacheId) {
    Managers::CacheInfo info;
    info.Name = cacheId;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
    info.LastModifiedData = std::string(text);
    info.CachePath = std::string();
    return info;
}

// Positions count from 1, so index 0 reads as position 1. An id that is not a string is shown as
// its JSON text, and text over 64 bytes is cut.
std::string CatalogueLists::DescribeElement(size_t index, const nlohmann::json& element) {
    constexpr size_t MaxShown = 64;
    std::string place = "at position " + std::to_string(index + 1);
    if (!element.is_object())
        return place;
    auto id = element.find("id");
    if (id == element.end())
        return place + " (no id)";
    std::string text = id->is_string() ? id->get<std::string>() : id->dump();
    if (text.size() > MaxShown)
        text = text.substr(0, MaxShown) + "...";
    return "\"" + text + "\" " + place;
}

void CatalogueLists::CheckDownloadAddress(const std::optional<std::string>& url) {
    if (!url || url->empty())
        throw Platform::InvalidValueError("it has no download address");
    if (url->find('\0') != std::string::npos)
        throw Platform::InvalidValueError("its download address holds a NUL character");
    auto starts = [&](const char* scheme) {
        size_t n = std::char_traits<char>::length(scheme);
        if (url->size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>((*url)[i])) != scheme[i])
                return false;
        return true;
    };
    if (!starts("http://") && !starts("https://"))
        throw Platform::InvalidValueError("its download address is no http or https address");
}

bool CatalogueLists::StoredListExists(const Managers::CacheInfo& listInfo) {
    std::error_code ec;
    // With ec a failed check gives false instead of throwing, and ReadStoredList then returns an
    // empty list.
    return std::filesystem::is_regular_file(Managers::CacheManager::GetCachePathByCacheInfo(listInfo), ec);
}

void CatalogueLists::SetAside(const Managers::CacheInfo& listInfo, const std::string& why) {
    const std::string path = Managers::CacheManager::GetCachePathByCacheInfo(listInfo);
    const std::string aside = path + ".damaged";
    std::error_code ec;
    // An earlier file under the aside name is replaced, so at most one damaged copy is kept per
    // list.
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        // Cannot keep it for a look: out of the way matters more.
        std::filesystem::remove(path, ec);
        Platform::Log::Error("The stored list " + path + " cannot be read and was removed: " + why);
        return;
    }
    Platform::Log::Error("The stored list " + path + " cannot be read; set aside as " + aside +
                         ", the server's list replaces it: " + why);
}

} // namespace Tovrel::Senvale
