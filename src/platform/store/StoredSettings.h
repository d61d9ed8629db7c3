#pragma once
#include <string>

namespace Tovrel::Senvale::Platform {

// Stored key-value settings: one JSON file ("settings.json") in the persistent data folder, written
// whole on every change. Values keep their kind: reading a key as another kind gives the default.
class StoredSettings {
public:
    static bool HasKey(const std::string& key);
    static int GetInt(const std::string& key, int defaultValue = 0);
    static void SetInt(const std::string& key, int value);
    static float GetFloat(const std::string& key, float defaultValue = 0);
    static void SetFloat(const std::string& key, float value);
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    static void SetString(const std::string& key, const std::string& value);
    static void DeleteKey(const std::string& key);
    static void DeleteAll();
    // Forgets what was read, so the next access reads the file again (after the data folder changed).
    static void Reload();
    static std::string FilePath();
};

} // namespace Tovrel::Senvale::Platform
