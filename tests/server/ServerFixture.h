/*
 * Prepares the surroundings for tests that talk to a server: data folder, network settings, served
 * content, configs and a loaded scene. SetUp fills process-wide state such as the reachability
 * override, the request settings and the manager slots, and TearDown resets these for the next
 * test. A derived test starts requests and lets Finish run the engine's frames until they are
 * done.
 */
#pragma once
#include <gtest/gtest.h>

#include "NetTestLoop.h"
#include "TempDir.h"
#include "TestServer.h"
#include "app/scene/UiShell.h"
#include "cache/CacheManager.h"
#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/net/Reachability.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "server/ApiManager.h"
#include "ui/UIManager.h"

// A main scene with the UI shell, a cache under a temporary data folder, and a real server on 127.0.0.1
// serving a copy of the test content.
class ServerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace Tovrel::Senvale;
        // The folder has to be set before the settings are reloaded, so that they belong to this
        // test's temporary folder.
        Platform::Application::SetPersistentDataFolder(dir / "data");
        Platform::StoredSettings::Reload();
        Platform::StoredSettings::SetInt("TutorialShowed", 1);
        Platform::Reachability::SetOverride(Platform::Reachability::OnlineByLocalNetwork);
        Platform::WebRequest::Settings().stallTimeout = std::chrono::seconds(1);
        Platform::WebRequest::Settings().connectTimeout = std::chrono::milliseconds(2000);
        // Must run before BaseUrl() and Url() are used below, as the copied content and the config
        // are filled with this server's address.
        server.Start();
        Testing::CopyTestContent(dir / "content", server.BaseUrl());
        server.ServeFolder(dir / "content");
        config.ConfigLink = server.Url("/config.json");
        config.BaseEndpoint = server.BaseUrl();
        config.GetVideos = "/api/videos.json";
        config.GetEffects = "/api/effects.json";
        cacheConfig.VideoCachePath = "Videos/";
        cacheConfig.EffectsCachePath = "Effects/";
        cacheConfig.VideoInfoName = "videos.dat";
        cacheConfig.EffectsInfoName = "effects.dat";
        // The builder captures this fixture, so scene 1 may be loaded only while the fixture
        // exists. It is also what sets ui and cache, so both stay null until the scene has been
        // built.
        Platform::Scenes::Register(1, "main", [this] {
            auto* root = Platform::SceneObject::Create("Manager");
            ui = App::BuildUiShell(root->Placement());
            cache = Platform::SceneObject::Create("CacheManager", &root->Placement())
                        ->Add<Managers::CacheManager>();
            // The config is a member of the fixture, hence the deleter that does nothing: the
            // shared pointer must not free it.
            cache->cacheConfig = std::shared_ptr<CacheConfig>(&cacheConfig, [](CacheConfig*) {});
            Managers::Manager::UIManager = ui;
            Managers::Manager::CacheManager = cache;
        });
        Platform::Scenes::Load(1);
        engine.Step();
        Managers::CacheManager::Init(Platform::Application::PersistentDataFolder() + "/Cache/");
        Managers::ApiManager::config = &config;
    }
    void TearDown() override {
        // Runs while the members still exist, so the static pointers are cleared before the
        // objects they refer to are gone.
        Tovrel::Senvale::Managers::Manager::ClearSlots();
        Tovrel::Senvale::Managers::ApiManager::config = nullptr;
        Tovrel::Senvale::Platform::Reachability::SetOverride(std::nullopt);
        Tovrel::Senvale::Platform::WebRequest::Settings() = {};
        Tovrel::Senvale::Platform::Application::SetPersistentDataFolder("");
    }

    // Runs frames until the task is done (transfers take real time).
    template <class T> void Finish(Tovrel::Senvale::Platform::Task<T>& task) {
        ASSERT_TRUE(Tovrel::Senvale::Testing::PumpUntil(engine, [&] { return task.IsDone(); }));
    }

    // Members are destroyed in reverse order: the engine goes first, while the configs, the log
    // and the server are still there, and the temporary folder goes last, after the server that
    // serves from it.
    TempDir dir;
    Tovrel::Senvale::Testing::TestServer server;
    Tovrel::Senvale::Platform::LogCapture log;
    Tovrel::Senvale::ApiConfig config;
    Tovrel::Senvale::CacheConfig cacheConfig;
    Tovrel::Senvale::Platform::Engine engine;
    Tovrel::Senvale::Managers::UIManager* ui = nullptr;
    Tovrel::Senvale::Managers::CacheManager* cache = nullptr;
};
