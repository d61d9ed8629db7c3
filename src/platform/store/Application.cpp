/*
 * Works out the data and temporary folders on first use, remembers them, and creates them on
 * request; it also passes a quit request to the engine, if there is one.
 */
#include "platform/store/Application.h"

#include <cstdlib>
#include <filesystem>

#include "platform/loop/Engine.h"

namespace Tovrel::Senvale::Platform {

namespace {
std::string g_dataPath;
std::string g_tempPath;

// Stops at one character so that "/" survives; "/data//" becomes "/data".
std::string Trimmed(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}
} // namespace

std::string Application::PersistentDataFolder() {
    if (g_dataPath.empty()) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        std::string base = xdg && *xdg ? xdg : std::string(home && *home ? home : "/tmp") + "/.local/share";
        g_dataPath = Trimmed(base + "/senvale");
    }
    // With an error_code a failed creation does not throw, and the path is returned regardless.
    std::error_code ec;
    std::filesystem::create_directories(g_dataPath, ec);
    return g_dataPath;
}

void Application::SetPersistentDataFolder(const std::string& path) {
    // An empty path clears the stored one, so the next request derives the default again.
    g_dataPath = path.empty() ? std::string() : Trimmed(std::filesystem::absolute(path).string());
}

std::string Application::TemporaryFolder() {
    if (g_tempPath.empty())
        g_tempPath = PersistentDataFolder() + "/tmp";
    std::error_code ec;
    std::filesystem::create_directories(g_tempPath, ec);
    return g_tempPath;
}

void Application::Quit() {
    if (auto* e = Engine::CurrentOrNull())
        e->Quit();
}

void Application::SetTemporaryFolder(const std::string& path) {
    g_tempPath = Trimmed(path);
}

} // namespace Tovrel::Senvale::Platform
