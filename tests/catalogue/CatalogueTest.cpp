#include "server/ServerFixture.h"

#include <filesystem>

#include "catalogue/EffectInfo.h"
#include "catalogue/VideoInfo.h"
#include "presentation/ContentManager.h"
#include "server/ApiManager.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::CacheManager;
using Managers::ContentManager;
using Managers::Manager;
namespace fs = std::filesystem;

// The main scene's managers over a real server; each Start() is a start of the app on the same data folder.
class CatalogueTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        for (const char* d : {"sparkles", "confetti", "smoke"})
            TempDir::Write(dir / ("content/bundles/android/" + std::string(d)), std::string("package ") + d);
    }

    void Start(bool loadAll = false) {
        if (content) Destroy(&content->Object());
        engine.Step();
        auto* apiObj = SceneObject::Create("ApiManager");
        apiObj->SetActive(false); // its configuration is taken as loaded: this test is about the catalogues
        auto* api = apiObj->Add<Managers::ApiManager>();
        api->SetConfigStatus(Managers::LoadConfigStatus::Loaded);
        Manager::ApiManager = api;
        content = SceneObject::Create("ContentManager")->Add<ContentManager>();
        Manager::ContentManager = content;
        content->IsLoadAllContent = loadAll;
        server.ResetCounts();
        ASSERT_TRUE(Testing::PumpUntil(engine, [&] {
            return content->HasCatalogues() && content->VideosContentInfo->CachedContent() &&
                   content->EffectsContentInfo->CachedContent();
        }));
    }
    // Until no request has been under way for a few frames.
    void Settle() {
        int quiet = 0, last = -1;
        Testing::PumpUntil(
            engine,
            [&] {
                int now = server.TotalRequests();
                quiet = now == last && !ui->downloadingPanel->IsActive() ? quiet + 1 : 0;
                last = now;
                return quiet > 20;
            },
            std::chrono::seconds(10));
    }
    void Request(const std::string& name) {
        auto task = content->VideosContentInfo->GetConcreteContentPath(name);
        Finish(task);
        task.Result();
    }
    std::string VideoFile(const std::string& name) { return CacheManager::BaseCachePath() + "Videos/" + name; }
    std::string EffectFile(const std::string& name) { return CacheManager::BaseCachePath() + "Effects/" + name; }
    std::vector<std::string> CachedNames() {
        std::vector<std::string> names;
        for (auto& v : *content->VideosContentInfo->CachedContent()) names.push_back(v.name.value_or(""));
        return names;
    }
    void EditList(const std::string& file, const std::function<void(nlohmann::json&)>& edit) {
        auto j = nlohmann::json::parse(TempDir::Read(dir / ("content/api/" + file)));
        edit(j["items"]);
        TempDir::Write(dir / ("content/api/" + file), j.dump());
    }

    ContentManager* content = nullptr;
};

TEST_F(CatalogueTest, RefreshStartDownloadsNothingUntilATargetIsSeen) {
    Start();
    Settle();
    EXPECT_EQ(server.RequestCount("/videos/Poster1.mp4"), 0);
    EXPECT_TRUE(CachedNames().empty());
    EXPECT_FALSE(content->IsLoadAllContent);
    EXPECT_FALSE(fs::exists(CacheManager::BaseCachePath() + cacheConfig.VideoInfoName));

    Request("Poster1");
    EXPECT_EQ(TempDir::Read(VideoFile("Poster1.mp4")), TempDir::Read(dir / "content/videos/Poster1.mp4"));
    EXPECT_EQ(CachedNames(), std::vector<std::string>{"Poster1"});
    // Its timeline's packages came with it, and both stored lists were written.
    Settle();
    EXPECT_EQ(TempDir::Read(EffectFile("sparkles")), "package sparkles");
    EXPECT_TRUE(fs::exists(EffectFile("confetti")));
    auto storedVideos = CacheManager::GetObjectByType<std::vector<VideoData>>(content->VideosContentInfo->GetCacheInfo());
    ASSERT_EQ(storedVideos.size(), 1u);
    EXPECT_EQ(storedVideos[0].name, "Poster1");
    auto storedEffects = CacheManager::GetObjectByType<std::vector<EffectData>>(content->EffectsContentInfo->GetCacheInfo());
    EXPECT_EQ(storedEffects.size(), 2u);

    // A second request for a cached name asks nothing of the server and writes the list again.
    server.ResetCounts();
    fs::remove(CacheManager::BaseCachePath() + cacheConfig.VideoInfoName);
    Request("Poster1");
    EXPECT_EQ(server.TotalRequests(), 0);
    EXPECT_TRUE(fs::exists(CacheManager::BaseCachePath() + cacheConfig.VideoInfoName));
}

TEST_F(CatalogueTest, LoadAllStartFetchesEverything) {
    Start(true);
    Settle();
    EXPECT_TRUE(fs::exists(VideoFile("Poster1.mp4")));
    EXPECT_TRUE(fs::exists(VideoFile("Poster2.mp4")));
    EXPECT_FALSE(content->IsLoadAllContent);
    EXPECT_EQ(content->VideosContentInfo->CachedContent()->size(), content->VideosContentInfo->CurrentContent()->size());
}

TEST_F(CatalogueTest, RestartRefreshesOnlyChangedRecordsInPlaceAndKeepsDroppedOnes) {
    Start();
    Request("Poster1");
    Request("Poster2");
    Settle();
    EXPECT_EQ(CachedNames(), (std::vector<std::string>{"Poster1", "Poster2"}));

    // The server changes Poster1's record and file and drops Poster2.
    EditList("videos.json", [](nlohmann::json& items) {
        items[0]["updated_at"] = "2024-04-01T00:00:00Z";
        items.erase(1);
    });
    TempDir::Write(dir / "content/videos/Poster1.mp4", "new Poster1 bytes");

    Start();
    Settle();
    EXPECT_EQ(server.RequestCount("/videos/Poster1.mp4"), 1);
    EXPECT_EQ(TempDir::Read(VideoFile("Poster1.mp4")), "new Poster1 bytes");
    EXPECT_EQ(CachedNames(), (std::vector<std::string>{"Poster1", "Poster2"})); // replaced in place
    EXPECT_EQ((*content->VideosContentInfo->CachedContent())[0].updated_at, "2024-04-01T00:00:00Z");
    EXPECT_TRUE(fs::exists(VideoFile("Poster2.mp4")));
    EXPECT_EQ(server.RequestCount("/bundles/android/sparkles"), 0); // a replacement fetches no effects
}

TEST_F(CatalogueTest, UnknownNameIsLoggedAndStoresNothing) {
    Start();
    Settle();
    LogCapture requestLog;
    Request("NoSuchTarget");
    EXPECT_TRUE(requestLog.Contains("Video file with name \"NoSuchTarget\" doesn't exist"));
    EXPECT_FALSE(fs::exists(CacheManager::BaseCachePath() + cacheConfig.VideoInfoName));
}

TEST_F(CatalogueTest, BrokenDownloadLeavesTheOldFileAndRecord) {
    Start();
    Request("Poster1");
    Settle();
    std::string before = TempDir::Read(VideoFile("Poster1.mp4"));
    EditList("videos.json", [](nlohmann::json& items) { items[0]["updated_at"] = "2025-01-01T00:00:00Z"; });
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode == 0 ? "cut off" : "stalled");
        if (mode == 0)
            server.CutOff("/videos/Poster1.mp4", "half a video", 100000);
        else
            server.Stall("/videos/Poster1.mp4", "half a video", 100000);
        Start();
        Settle();
        server.ReleaseStalls();
        EXPECT_EQ(TempDir::Read(VideoFile("Poster1.mp4")), before);
        ASSERT_EQ(CachedNames(), std::vector<std::string>{"Poster1"});
        EXPECT_EQ((*content->VideosContentInfo->CachedContent())[0].updated_at, "2024-03-05T12:30:00Z");
        size_t files = std::distance(fs::directory_iterator(CacheManager::BaseCachePath() + "Videos/"), {});
        EXPECT_EQ(files, 1u); // no temporary left behind
    }
}

TEST_F(CatalogueTest, RecordThatWouldLeaveTheCacheIsRefusedAndOthersSync) {
    EditList("videos.json", [](nlohmann::json& items) {
        auto evil = items[0];
        evil["id"] = "v-evil";
        evil["name"] = "../../escaped";
        items.insert(items.begin(), evil);
    });
    EditList("effects.json", [](nlohmann::json& items) { items[0]["pallin_descriptor"] = "../outside"; });
    LogCapture startLog;
    Start(true);
    Settle();
    EXPECT_TRUE(startLog.ContainsPart("Refused video record \"v-evil\""));
    EXPECT_TRUE(startLog.ContainsPart("Refused effect record"));
    EXPECT_FALSE(fs::exists(dir / "data/escaped.mp4"));
    EXPECT_FALSE(fs::exists(dir / "data/Cache/outside"));
    EXPECT_TRUE(fs::exists(VideoFile("Poster1.mp4")));
    EXPECT_TRUE(fs::exists(VideoFile("Poster2.mp4")));
}

TEST_F(CatalogueTest, ServerGoneThenBack) {
    Start();
    Request("Poster1");
    Settle();

    server.Stop();
    LogCapture awayLog;
    Start();
    // The stored list serves: the cached video is found without a request, and nothing hangs.
    Request("Poster1");
    EXPECT_EQ(CachedNames(), std::vector<std::string>{"Poster1"});
    EXPECT_TRUE(awayLog.ContainsPart("Fetching the video list again in 1 s"));

    EditList("videos.json", [](nlohmann::json& items) { items[0]["updated_at"] = "2026-06-01T00:00:00Z"; });
    server.Start();
    ASSERT_TRUE(Testing::PumpUntil(
        engine,
        [&] { return (*content->VideosContentInfo->CachedContent())[0].updated_at == "2026-06-01T00:00:00Z"; },
        std::chrono::seconds(15)));
    EXPECT_EQ(server.RequestCount("/videos/Poster1.mp4"), 1);
}

TEST_F(CatalogueTest, TimelineRepeatsAreLoadedEachTimeButCachedOnce) {
    EditList("videos.json", [](nlohmann::json& items) {
        auto entry = items[0]["timeline"][0];
        entry["effect"] = "smoke";
        items[0]["timeline"] = {entry, entry, entry};
    });
    EditList("effects.json", [](nlohmann::json& items) {
        auto smoke = items[0];
        smoke["id"] = "e-smoke";
        smoke["pallin_descriptor"] = "smoke";
        smoke["assetbundle_url_android"] = items[0]["assetbundle_url_android"].get<std::string>() + "/../smoke";
        items.push_back(smoke);
    });
    Start();
    Settle();
    server.ResetCounts();
    Request("Poster1");
    Settle();
    EXPECT_EQ(server.RequestCount("/bundles/android/smoke"), 3);
    auto& cached = *content->EffectsContentInfo->CachedContent();
    EXPECT_EQ(std::count_if(cached.begin(), cached.end(), [](auto& e) { return e.pallin_descriptor == "smoke"; }), 1);

    server.ResetCounts();
    auto none = content->EffectsContentInfo->GetEffectsAndCache(std::vector<std::string>{});
    Finish(none);
    EXPECT_EQ(server.TotalRequests(), 0);
}

TEST_F(CatalogueTest, RevalidationShowsTheDownloadingPanelEvenWithNothingToLoad) {
    int shown = 0;
    engine.AddHook(FramePhase::Render, [&] { shown += ui->downloadingPanel->IsActive() ? 1 : 0; });
    Start(true);
    Settle();
    EXPECT_GT(shown, 0);
    EXPECT_FALSE(ui->downloadingPanel->IsActive());
    EXPECT_FALSE(content->IsLoadAllContent);
}
