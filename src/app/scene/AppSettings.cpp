/*
 * Gives the settings their built-in values and lays a JSON file over them. Load first parses the
 * file, then checks each section and key name against the known ones, and only then stores values,
 * section by section. A key the file leaves out keeps the value the record already had. A wrong
 * name therefore changes nothing, but a wrong value throws after earlier sections have been
 * stored, so a record whose Load threw may be partly changed.
 */
#include "app/scene/AppSettings.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/loop/Input.h"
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
// A missing key leaves out as it was, which is how defaults survive. A key that is present must
// convert: null for a bool is refused, not taken as missing.
template <class T>
void Read(const nlohmann::json& section, const char* key, T& out, const std::string& path) {
    auto it = section.find(key);
    if (it == section.end())
        return;
    try {
        out = it->get<T>();
    } catch (const nlohmann::json::exception&) {
        throw InvalidValueError("Settings file " + path + ": \"" + key + "\" has a value of the wrong kind");
    }
}
} // namespace

namespace {

// The keys a bound record takes, for telling a misspelled key from a real one.
struct KeyCollector {
    // Filled by Field alone. Private adds nothing, so a file that names a private field is refused
    // as having an unknown key.
    std::vector<std::string> keys;
    template <class V> void Field(const char* key, V&) { keys.push_back(key); }
    template <class V> void Private(const char*, V&) {}
};

// Runs the record's own binding with a visitor that notes names instead of moving values, so the
// known keys follow the binding and need no second list.
template <class T> std::vector<std::string> KeysOf(T& record) {
    KeyCollector c;
    JsonFields<T>::Bind(c, record);
    return c.keys;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string out;
    for (auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// A key the file names that no setting has is refused: a misspelled key would otherwise be a silent no-op.
void CheckKeys(const nlohmann::json& section, const std::string& name, const std::vector<std::string>& known,
               const std::string& path) {
    // Must come before the loop: it.key() throws for anything but an object, and that message
    // would name neither file nor section.
    if (!section.is_object())
        throw InvalidValueError("Settings file " + path + ": section \"" + name + "\" must be a JSON object");
    for (auto it = section.begin(); it != section.end(); ++it)
        if (std::find(known.begin(), known.end(), it.key()) == known.end())
            throw InvalidValueError("Settings file " + path + ": unknown key \"" + it.key() +
                                    "\" in section \"" + name + "\" (known: " + Listed(known) + ")");
}

} // namespace

void AppSettings::Load(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw InvalidValueError("Settings file " + path + " does not exist");
    if (!std::filesystem::is_regular_file(path, ec))
        throw InvalidValueError("Settings file " + path + " is not a file (a JSON file is needed)");
    nlohmann::json j;
    try {
        j = Json::Parse(ReadFileBytes(path));
    } catch (const std::exception& e) {
        // Reading and parsing errors are thrown again as one type with the path in front, so the
        // user sees which file is meant.
        throw InvalidValueError("Settings file " + path + ": " + e.what());
    }
    if (!j.is_object())
        throw InvalidValueError("Settings file " + path + " must hold a JSON object");
    // The api and cache keys come from their bindings, but the scene and network keys are written
    // out here and again in the Read calls below. A new key needs both: without an entry here the
    // file is refused, without a Read the value is ignored.
    const std::map<std::string, std::vector<std::string>> sections = {
        {"api", KeysOf(api)},
        {"cache", KeysOf(cache)},
        {"scene", {"isLostMarkerDelay", "safeArea", "skipTutorial", "orientation"}},
        {"capture", Utils::CaptureAndShare::CaptureSectionKeys()},
        {"network", {"connectTimeoutMs", "stallTimeoutSeconds", "lowSpeedBytesPerSecond", "maxListBytes"}},
    };
    std::vector<std::string> sectionNames;
    for (auto& [name, keys] : sections)
        sectionNames.push_back(name);
    // All names are checked in this pass, before the first value is stored.
    for (auto it = j.begin(); it != j.end(); ++it) {
        auto known = sections.find(it.key());
        if (known == sections.end())
            throw InvalidValueError("Settings file " + path + ": unknown section \"" + it.key() +
                                    "\" (known: " + Listed(sectionNames) + ")");
        CheckKeys(*it, it.key(), known->second, path);
    }
    try {
        if (auto it = j.find("api"); it != j.end())
            Json::Overwrite(*it, api);
        if (auto it = j.find("cache"); it != j.end())
            Json::Overwrite(*it, cache);
    } catch (const std::exception& e) {
        throw InvalidValueError("Settings file " + path + ": " + e.what());
    }
    if (auto it = j.find("scene"); it != j.end()) {
        Read(*it, "isLostMarkerDelay", isLostMarkerDelay, path);
        Read(*it, "safeArea", safeArea, path);
        Read(*it, "skipTutorial", skipTutorial, path);
        Read(*it, "orientation", orientation, path);
        // Only there to receive the parsed value; what is kept is the text. An empty text skips
        // the check, as it means that no orientation was chosen.
        Platform::DeviceOrientation held;
        if (!orientation.empty() && !Platform::ParseDeviceOrientation(orientation, held))
            throw InvalidValueError(
                "Settings file " + path +
                ": \"orientation\" takes portrait, "
                "portrait_upside_down, landscape_left, landscape_right, face_up, face_down "
                "or unknown, not \"" +
                orientation + "\"");
        // Written as !(f >= 0) and not f < 0 so that NaN counts as bad too. [0, 47, 0, 34] passes,
        // [0, 47] fails by its size and [0, -1, 0, 0] by its sign; an empty list means no insets.
        const bool bad =
            std::any_of(safeArea.begin(), safeArea.end(), [](float f) { return !(f >= 0) || f > 100000; });
        if (!safeArea.empty() && (safeArea.size() != 4 || bad))
            throw InvalidValueError("Settings file " + path +
                                    ": \"safeArea\" takes four insets [L, T, R, B] of 0 or more");
    }
    if (auto it = j.find("capture"); it != j.end()) {
        try {
            Utils::CaptureAndShare::ReadCaptureSection(*it, capture);
        } catch (const InvalidValueError& e) {
            // Only the path is added here; the reader's own message follows it.
            throw InvalidValueError("Settings file " + path + ": " + e.what());
        }
    }
    if (auto it = j.find("network"); it != j.end()) {
        // Started from the present values, so that a file giving just one of the two timeouts
        // keeps the other.
        long connectMs = network.connectTimeout.count(), stallS = network.stallTimeout.count();
        Read(*it, "connectTimeoutMs", connectMs, path);
        Read(*it, "stallTimeoutSeconds", stallS, path);
        if (connectMs < 1 || stallS < 1)
            throw InvalidValueError("Settings file " + path + ": network timeouts must be at least 1");
        network.connectTimeout = std::chrono::milliseconds(connectMs);
        network.stallTimeout = std::chrono::seconds(stallS);
        // Read as signed numbers first: -1 put straight into a uint64_t would become an enormous
        // limit instead of being refused below.
        long lowSpeed = static_cast<long>(network.lowSpeedBytesPerSecond);
        long maxList = static_cast<long>(network.maxBodyInMemory);
        Read(*it, "lowSpeedBytesPerSecond", lowSpeed, path);
        Read(*it, "maxListBytes", maxList, path);
        // 0 is allowed for lowSpeedBytesPerSecond, while maxListBytes must be at least 1.
        if (lowSpeed < 0 || maxList < 1)
            throw InvalidValueError("Settings file " + path + ": network limits must be positive");
        network.lowSpeedBytesPerSecond = static_cast<uint64_t>(lowSpeed);
        network.maxBodyInMemory = static_cast<uint64_t>(maxList);
    }
}

} // namespace Tovrel::Senvale::App
