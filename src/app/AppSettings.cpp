/*
 * Builds the settings in two layers: Defaults fills in values for a content server on the same
 * machine, and Load lays a JSON file over whatever the object already holds. A section missing
 * from the file leaves the earlier values alone. Load writes as it reads, so when it throws, the
 * sections taken before the bad one have already changed.
 */
#include "app/AppSettings.h"

#include <algorithm>

#include "platform/store/AtomicFile.h"
#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

AppSettings AppSettings::Defaults() {
    AppSettings s;
    // A content server on this machine, as `senvale serve --port 8765` gives it.
    s.api.ConfigLink = "http://127.0.0.1:8765/config.json";
    s.api.BaseEndpoint = "http://127.0.0.1:8765";
    s.api.GetVideos = "/videos.json";
    s.api.GetEffects = "/effects.json";
    s.api.SiteUrl = "http://127.0.0.1:8765/";
    return s;
}

namespace {
template <class T>
void Read(const nlohmann::json& section, const char* key, T& out, const std::string& path) {
    // A missing key leaves out untouched. find gives end() for a value that is not an object, so a
    // section of another kind reads as having no keys.
    auto it = section.find(key);
    if (it == section.end()) return;
    try {
        out = it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw ArgumentException("Settings file " + path + ": \"" + key + "\" has a value of the wrong kind");
    }
}
} // namespace

void AppSettings::Load(const std::string& path) {
    nlohmann::json j = Json::Parse(ReadFileBytes(path));
    if (!j.is_object()) throw ArgumentException("Settings file " + path + " must hold a JSON object");
    if (auto it = j.find("api"); it != j.end()) Json::Overwrite(*it, api);
    if (auto it = j.find("cache"); it != j.end()) Json::Overwrite(*it, cache);
    if (auto it = j.find("scene"); it != j.end()) {
        Read(*it, "isLostMarkerDelay", isLostMarkerDelay, path);
        Read(*it, "safeArea", safeArea, path);
        // Written as !(f >= 0) so that NaN counts as bad too. An empty list passes the check
        // below.
        const bool bad = std::any_of(safeArea.begin(), safeArea.end(), [](float f) { return !(f >= 0) || f > 100000; });
        if (!safeArea.empty() && (safeArea.size() != 4 || bad))
            throw ArgumentException("Settings file " + path + ": \"safeArea\" takes four insets [L, T, R, B] of 0 or more");
    }
    if (auto it = j.find("network"); it != j.end()) {
        // The present timeouts are the starting values, so an absent key writes the same number
        // back. A stall timeout of 0 or less becomes 1 second.
        long connectMs = network.connectTimeout.count(), stallS = network.stallTimeout.count();
        Read(*it, "connectTimeoutMs", connectMs, path);
        Read(*it, "stallTimeoutSeconds", stallS, path);
        network.connectTimeout = std::chrono::milliseconds(connectMs);
        network.stallTimeout = std::chrono::seconds(std::max(1L, stallS));
    }
}

} // namespace Tovrel::Senvale::App
