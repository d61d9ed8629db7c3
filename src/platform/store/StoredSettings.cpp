/*
 * Keeps the settings in one cached JSON object and writes the whole object back after a change.
 * Values() is the way in: it loads the file on first use, and again when the data folder's path
 * differs from the one last read. Setters store an entry of kind and value, then save; getters go
 * through Get, which checks the kind, and then test the JSON type themselves. File errors while
 * loading or saving are logged rather than thrown, and a missing file simply means no settings
 * yet.
 */
#include "platform/store/StoredSettings.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/base/Errors.h"
#include "platform/base/Log.h"
#include "platform/store/Application.h"
#include "platform/store/AtomicFile.h"
#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale::Platform {

namespace {
std::optional<nlohmann::json> g_values;
std::string g_loadedFrom;

nlohmann::json& Values() {
    std::string path = StoredSettings::FilePath();
    if (!g_values || g_loadedFrom != path) {
        // Set before reading, so that a missing or damaged file leaves an empty object in the
        // cache instead of being read again at each access.
        g_values = nlohmann::json::object();
        g_loadedFrom = path;
        try {
            auto j = Json::Parse(ReadFileBytes(path));
            if (j.is_object())
                g_values = j;
        } catch (const MissingFileError&) {
        } catch (const std::exception& e) {
            // A damaged settings file must not stop the app; it starts again from defaults.
            Log::Error("Stored settings in " + path + " are damaged and were reset: " + e.what());
        }
    }
    return *g_values;
}

void Save() {
    try {
        WriteFileAtomic(g_loadedFrom, Values().dump(2));
    } catch (const std::exception& e) {
        // The change stays in the cache and goes out with the next save that works, unless the
        // cache is dropped first.
        Log::Error(std::string("Stored settings could not be written: ") + e.what());
    }
}

template <class T> void Set(const std::string& key, const char* kind, const T& value) {
    // SetInt("volume", 3) stores "volume": {"kind": "int", "value": 3}, replacing an entry of
    // another kind.
    Values()[key] = {{"kind", kind}, {"value", value}};
    Save();
}

const nlohmann::json* Get(const std::string& key, const char* kind) {
    auto& v = Values();
    auto it = v.find(key);
    if (it == v.end() || !it->is_object() || it->value("kind", "") != kind || !it->contains("value"))
        return nullptr;
    // Points into the cache, so it must be used before the entry is changed or the settings are
    // reloaded.
    return &(*it)["value"];
}
} // namespace

std::string StoredSettings::FilePath() {
    return Application::PersistentDataFolder() + "/settings.json";
}

bool StoredSettings::HasKey(const std::string& key) {
    return Values().contains(key);
}

int StoredSettings::GetInt(const std::string& key, int def) {
    auto* v = Get(key, "int");
    return v && v->is_number_integer() ? v->get<int>() : def;
}
void StoredSettings::SetInt(const std::string& key, int value) {
    Set(key, "int", value);
}

float StoredSettings::GetFloat(const std::string& key, float def) {
    auto* v = Get(key, "float");
    return v && v->is_number() ? v->get<float>() : def;
}
void StoredSettings::SetFloat(const std::string& key, float value) {
    Set(key, "float", value);
}

std::string StoredSettings::GetString(const std::string& key, const std::string& def) {
    auto* v = Get(key, "string");
    return v && v->is_string() ? v->get<std::string>() : def;
}
void StoredSettings::SetString(const std::string& key, const std::string& value) {
    Set(key, "string", value);
}

void StoredSettings::DeleteKey(const std::string& key) {
    Values().erase(key);
    Save();
}

void StoredSettings::DeleteAll() {
    Values() = nlohmann::json::object();
    Save();
}

void StoredSettings::Reload() {
    g_values.reset();
}

} // namespace Tovrel::Senvale::Platform
