#pragma once
#include <string>

namespace Tovrel::Senvale::Platform {

// The app's folders and identity, as the engine reports them.
class Application {
public:
    // Folder for the app's persistent files, without a trailing separator. Set from --data-dir; by default
    // $XDG_DATA_HOME/senvale (or ~/.local/share/senvale). Created when first asked for.
    static std::string PersistentDataFolder();
    static void SetPersistentDataFolder(const std::string& path);
    // Folder for temporary files (captures before they are saved).
    static std::string TemporaryFolder();
    static void SetTemporaryFolder(const std::string& path);
    static std::string ProductName() { return "Senvale"; }
    // Ends the app after the current frame.
    static void Quit();
    static std::string Version() { return "1.0.0"; }
};

} // namespace Tovrel::Senvale::Platform
