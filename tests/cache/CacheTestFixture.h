#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "cache/CacheManager.h"
#include "core/Manager.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"

namespace CacheTests {

namespace fs = std::filesystem;
using Tovrel::Senvale::CacheConfig;
using Tovrel::Senvale::Managers::CacheManager;

// Reaches the store's own (non-public) operations.
struct CacheManagerAccess : CacheManager {
    using CacheManager::CacheObjectCollection;
    using CacheManager::CheckExpiredMessages;
    using CacheManager::DeleteAllCache;
    using CacheManager::DirectoryCopy;
    using CacheManager::RestructCache;
    using CacheManager::SendFile;
};

// A persistent data folder of its own with the cache base folder under it, the way the locator sets it up,
// and a cache manager with the built-in settings in the locator's slot.
class CacheFixture : public ::testing::Test {
protected:
    void SetUp() override {
        namespace P = Tovrel::Senvale::Platform;
        P::Application::SetPersistentDataFolder(dir.path());
        P::StoredSettings::Reload();
        manager.cacheConfig = std::make_shared<CacheConfig>();
        Tovrel::Senvale::Managers::Manager::CacheManager = &manager;
        base = P::Application::PersistentDataFolder() + "/Cache/";
        CacheManager::Init(base);
    }
    void TearDown() override {
        namespace P = Tovrel::Senvale::Platform;
        Tovrel::Senvale::Managers::Manager::CacheManager = nullptr;
        CacheManager::Init("");
        CacheManager::UtcNow = [] { return std::chrono::system_clock::now(); };
        P::Application::SetPersistentDataFolder("");
        P::StoredSettings::Reload();
    }

    // Names of the files and folders directly in a folder, sorted; empty when it does not exist.
    static std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Every path under the data folder with its content, for "nothing changed" checks.
    std::vector<std::string> Snapshot(const std::string& root) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().string();
            if (it->is_regular_file())
                entry += "=" + TempDir::Read(it->path().string());
            out.push_back(entry);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    TempDir dir;
    CacheManagerAccess manager;
    std::string base;
};

} // namespace CacheTests
