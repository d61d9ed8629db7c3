/*
 * Tests how the video and effect catalogues keep a cache on disk in step with a server that the
 * fixture runs. A test edits the server's files, starts the content manager on the same data
 * folder, lets the traffic die down, and then compares request counts, cached files, stored lists
 * and log lines. The in-memory cached list, the stored list and the files must agree, and a failed
 * or refused record must leave the others alone. Counts begin anew with each start, so they cover
 * that start and what follows it.
 */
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
    // Each package's content names the package, so a test can tell that the right file arrived.
    void SetUp() override {
        ServerFixture::SetUp();
        for (const char* d : {"sparkles", "confetti", "smoke"})
            TempDir::Write(dir / ("content/bundles/android/" + std::string(d)), std::string("package ") + d);
    }

    void Start(bool loadAll = false) {
        // The previous manager is destroyed and a frame is run before its successor is created, so
        // two managers do not work on one cache folder. What the old one cached remains on disk,
        // which is what makes this a restart.
        if (content)
            Destroy(&content->Object());
        engine.Step();
        auto* apiObj = SceneObject::Create("ApiManager");
        apiObj->SetActive(false); // its configuration is taken as loaded: this test is about the catalogues
        auto* api = apiObj->Add<Managers::ApiManager>();
        api->SetConfigStatus(Managers::LoadConfigStatus::Loaded);
        // The API manager has to be registered before the content manager is created, and the
        // load-all choice has to be set before the engine runs on.
        Manager::ApiManager = api;
        content = SceneObject::Create("ContentManager")->Add<ContentManager>();
        Manager::ContentManager = content;
        content->IsLoadAllContent = loadAll;
        // Counting starts here, before the frames in which the new manager sends its requests.
        server.ResetCounts();
        // Both catalogues must have their cached lists, since the tests dereference these without
        // asking first.
        ASSERT_TRUE(Testing::PumpUntil(engine, [&] {
            return content->HasCatalogues() && content->VideosContentInfo->CachedContent() &&
                   content->EffectsContentInfo->CachedContent();
        }));
    }
    // Until no request has been under way for a few frames.
    void Settle() {
        // The count of quiet frames goes back to 0 whenever a request arrives or the downloading
        // panel is up, and 21 in a row end the wait. Starting last at -1 keeps the first look from
        // counting as quiet. After 10 s the wait ends anyway without failing the test, so the
        // checks that follow have to carry the proof.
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
    std::string VideoFile(const std::string& name) {
        return CacheManager::BaseCachePath() + "Videos/" + name;
    }
    std::string EffectFile(const std::string& name) {
        return CacheManager::BaseCachePath() + "Effects/" + name;
    }
    // The names come in the order of the list, which lets a test tell a record replaced in place
    // from one appended. A record without a name appears as an empty string.
    std::vector<std::string> CachedNames() {
        std::vector<std::string> names;
        for (auto& v : *content->VideosContentInfo->CachedContent())
            names.push_back(v.name.value_or(""));
        return names;
    }
    // This changes the files the server hands out, not the cache, so the app learns of it with its
    // next fetch. Keys beside "items" are written back as they were.
    void EditList(const std::string& file, const std::function<void(nlohmann::json&)>& edit) {
        auto j = nlohmann::json::parse(TempDir::Read(dir / ("content/api/" + file)));
        edit(j["items"]);
        TempDir::Write(dir / ("content/api/" + file), j.dump());
    }

    ContentManager* content = nullptr;
};

// A refresh start fetches the lists but no media. With nothing cached there is no stored list
// either; the first request for a name creates it.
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
    auto storedVideos =
        CacheManager::GetObjectByType<std::vector<VideoData>>(content->VideosContentInfo->GetCacheInfo());
    ASSERT_EQ(storedVideos.size(), 1u);
    EXPECT_EQ(storedVideos[0].name, "Poster1");
    auto storedEffects =
        CacheManager::GetObjectByType<std::vector<EffectData>>(content->EffectsContentInfo->GetCacheInfo());
    EXPECT_EQ(storedEffects.size(), 2u);

    // A second request for a cached name asks nothing of the server and writes the list again.
    server.ResetCounts();
    // The stored list is deleted so that its return proves a write and not a leftover.
    fs::remove(CacheManager::BaseCachePath() + cacheConfig.VideoInfoName);
    Request("Poster1");
    EXPECT_EQ(server.TotalRequests(), 0);
    EXPECT_TRUE(fs::exists(CacheManager::BaseCachePath() + cacheConfig.VideoInfoName));
}

// The load-all flag lasts for one round: it is false again once everything has been fetched, and
// the cached list is then as long as the server's.
TEST_F(CatalogueTest, LoadAllStartFetchesEverything) {
    Start(true);
    Settle();
    EXPECT_TRUE(fs::exists(VideoFile("Poster1.mp4")));
    EXPECT_TRUE(fs::exists(VideoFile("Poster2.mp4")));
    EXPECT_FALSE(content->IsLoadAllContent);
    EXPECT_EQ(content->VideosContentInfo->CachedContent()->size(),
              content->VideosContentInfo->CurrentContent()->size());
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
    // One request in all: the changed video is fetched once, and the unchanged or dropped ones not
    // at all.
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

// A download replaces the file and the record together or not at all. The record keeps its old
// date after a failure, so the next start sees it as outdated and tries again, which is also why
// the second round of the loop still has something to download.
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
        // The stalled reply is let go only after the app has settled, so the checks follow a
        // transfer that got no further by itself.
        server.ReleaseStalls();
        EXPECT_EQ(TempDir::Read(VideoFile("Poster1.mp4")), before);
        ASSERT_EQ(CachedNames(), std::vector<std::string>{"Poster1"});
        EXPECT_EQ((*content->VideosContentInfo->CachedContent())[0].updated_at, "2024-03-05T12:30:00Z");
        // The distance from a directory iterator to a default one is the number of entries, so a
        // leftover partial file would make it 2.
        size_t files = std::distance(fs::directory_iterator(CacheManager::BaseCachePath() + "Videos/"), {});
        EXPECT_EQ(files, 1u); // no temporary left behind
    }
}

TEST_F(CatalogueTest, RecordThatWouldLeaveTheCacheIsRefusedAndOthersSync) {
    // The bad record goes first, so the two posters are cached only if the sync carries on past
    // it. From data/Cache/Videos its name would lead two levels up to data/escaped.mp4, and the
    // effect's from data/Cache/Effects one level up to data/Cache/outside; both places are
    // checked.
    EditList("videos.json", [](nlohmann::json& items) {
        auto evil = items[0];
        evil["id"] = "v-evil";
        evil["name"] = "../../escaped";
        items.insert(items.begin(), evil);
    });
    EditList("effects.json", [](nlohmann::json& items) { items[0]["pallin_descriptor"] = "../outside"; });
    // The capture begins before the start, because the refusals are logged while the lists are
    // being read.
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

// With the server away the stored list takes over, so a cached name is still found. The list is
// fetched again after a delay, and the first attempt to succeed brings the cache up to date
// without a restart.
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

    // The edit is made while the server is down, so the new date can only arrive through a later
    // retry.
    EditList("videos.json", [](nlohmann::json& items) { items[0]["updated_at"] = "2026-06-01T00:00:00Z"; });
    server.Start();
    ASSERT_TRUE(Testing::PumpUntil(
        engine,
        [&] {
            return (*content->VideosContentInfo->CachedContent())[0].updated_at == "2026-06-01T00:00:00Z";
        },
        std::chrono::seconds(15)));
    // The failed attempts left no count behind, and the return of the server causes exactly one
    // download.
    EXPECT_EQ(server.RequestCount("/videos/Poster1.mp4"), 1);
}

TEST_F(CatalogueTest, TimelineRepeatsAreLoadedEachTimeButCachedOnce) {
    EditList("videos.json", [](nlohmann::json& items) {
        // The entry is copied first, because the timeline it comes from is overwritten two lines
        // on.
        auto entry = items[0]["timeline"][0];
        entry["effect"] = "smoke";
        items[0]["timeline"] = {entry, entry, entry};
    });
    EditList("effects.json", [](nlohmann::json& items) {
        // A copy of an existing record supplies the fields this test does not care about. The
        // address is built by stepping out of the first package and into its neighbour, so it ends
        // at /bundles/android/smoke.
        auto smoke = items[0];
        smoke["id"] = "e-smoke";
        smoke["pallin_descriptor"] = "smoke";
        smoke["assetbundle_url_android"] =
            items[0]["assetbundle_url_android"].get<std::string>() + "/../smoke";
        items.push_back(smoke);
    });
    Start();
    Settle();
    server.ResetCounts();
    Request("Poster1");
    Settle();
    // Three timeline entries make three downloads, but the cached list is keyed by the package and
    // holds it once.
    EXPECT_EQ(server.RequestCount("/bundles/android/smoke"), 3);
    auto& cached = *content->EffectsContentInfo->CachedContent();
    EXPECT_EQ(
        std::count_if(cached.begin(), cached.end(), [](auto& e) { return e.pallin_descriptor == "smoke"; }),
        1);

    server.ResetCounts();
    // An empty list of names has to finish at once instead of waiting for something to load.
    auto none = content->EffectsContentInfo->GetEffectsAndCache(std::vector<std::string>{});
    Finish(none);
    EXPECT_EQ(server.TotalRequests(), 0);
}

TEST_F(CatalogueTest, RevalidationShowsTheDownloadingPanelEvenWithNothingToLoad) {
    int shown = 0;
    // The panel may be up for just a few frames, so each rendered frame is looked at; a check
    // after settling would find it gone.
    engine.AddHook(FramePhase::Render, [&] { shown += ui->downloadingPanel->IsActive() ? 1 : 0; });
    Start(true);
    Settle();
    EXPECT_GT(shown, 0);
    EXPECT_FALSE(ui->downloadingPanel->IsActive());
    EXPECT_FALSE(content->IsLoadAllContent);
}

TEST_F(CatalogueTest, DamagedStoredListIsSetAsideAndTheServersListRepairsIt) {
    // The damaged file is renamed rather than deleted, and the app carries on as if it had no
    // list. Each round starts from an empty cache, so the good list it damages is written anew and
    // one kind of damage does not influence the next.
    const std::string stored = dir / "data/Cache/videos.dat";
    for (std::string damage : {std::string("truncated"), std::string("garbage"), std::string("empty")}) {
        SCOPED_TRACE(damage);
        fs::remove_all(dir / "data/Cache");
        Start();
        Request("Poster1");
        Settle();
        std::string good = TempDir::Read(stored);
        // The garbage has a zero byte in second place, so its length of 20 is given; without it
        // the string would end after one byte.
        TempDir::Write(stored, damage == "truncated" ? good.substr(0, good.size() / 2)
                               : damage == "garbage" ? std::string("\xff\x00 not a stored list", 20)
                                                     : std::string());
        LogCapture startLog;
        Start(true);
        Settle();
        EXPECT_TRUE(startLog.ContainsPart("set aside as " + stored + ".damaged"));
        EXPECT_TRUE(fs::exists(stored + ".damaged"));
        // Gone on as with no stored list: everything was fetched and the list written whole again.
        EXPECT_EQ(CachedNames(), (std::vector<std::string>{"Poster1", "Poster2"}));
        auto again =
            CacheManager::GetObjectByType<std::vector<VideoData>>(content->VideosContentInfo->GetCacheInfo());
        EXPECT_EQ(again.size(), 2u);
        // A further start must read the repaired list without complaint and find both names in it,
        // this time without loading everything.
        LogCapture nextLog;
        Start();
        Settle();
        EXPECT_FALSE(nextLog.ContainsPart("cannot be read"));
        EXPECT_EQ(CachedNames().size(), 2u);
    }
}

TEST_F(CatalogueTest, MalformedRecordIsRefusedAloneAndTheOthersSync) {
    // Positions in the log count from 1 in the edited list: the numeric id is 1, the posters are 2
    // and 3, the list of names is 4, the bare string is 5 and the zero byte is 6. The string has
    // no id, so its message gives the position alone.
    EditList("videos.json", [](nlohmann::json& items) {
        auto numeric = items[0];
        numeric["id"] = 101;
        numeric["name"] = "Numeric";
        auto listOfNames = items[0];
        listOfNames["id"] = "v-list";
        listOfNames["name"] = nlohmann::json::array({"a", "b"});
        items.insert(items.begin(), numeric);
        items.push_back(listOfNames);
        items.push_back("not even a record");
        // After the insertion at the front, index 1 is Poster1, a complete record in which just
        // the address gets spoiled.
        auto withNul = items[1];
        withNul["id"] = "v-nul";
        withNul["name"] = "WithNul";
        // The length 14 keeps the leading zero byte and the 13 characters behind it, which a plain
        // C string would drop.
        withNul["video_url"] = withNul["video_url"].get<std::string>() + std::string("\0/../../escape", 14);
        items.push_back(withNul);
    });
    LogCapture startLog;
    Start(true);
    Settle();
    EXPECT_TRUE(
        startLog.ContainsPart("Refused video record \"101\" at position 1: JSON value of \"id\" is number"));
    EXPECT_TRUE(startLog.ContainsPart("Refused video record \"v-list\" at position 4"));
    EXPECT_TRUE(startLog.ContainsPart("Refused video record at position 5"));
    EXPECT_TRUE(startLog.ContainsPart("Refused video record \"v-nul\""));
    EXPECT_EQ(content->VideosContentInfo->CurrentContent()->size(), 2u);
    EXPECT_EQ(CachedNames(), (std::vector<std::string>{"Poster1", "Poster2"}));
    // A refused record does not make the whole list count as failed, so no retry is scheduled.
    EXPECT_FALSE(startLog.ContainsPart("Fetching the video list again"));
}

TEST_F(CatalogueTest, PackageTheArrivedEffectListDoesNotNameIsAnErrorNotAWait) {
    // Both an empty list and a document without "items" have to count as an answer. The video's
    // packages are then known to be missing, so the request ends with errors in the log, and the
    // video itself is cached all the same.
    for (const char* effects : {R"({"items": []})", R"({"no items": 1})"}) {
        SCOPED_TRACE(effects);
        // Without this the second round would find Poster1 cached from the first and have nothing
        // to download.
        fs::remove_all(dir / "data/Cache");
        TempDir::Write(dir / "content/api/effects.json", effects);
        Start();
        LogCapture requestLog;
        Request("Poster1"); // would wait for ever for its packages
        EXPECT_EQ(CachedNames(), std::vector<std::string>{"Poster1"});
        EXPECT_TRUE(requestLog.ContainsPart("The effect list does not list the package \"sparkles\""));
        EXPECT_TRUE(requestLog.ContainsPart("The effect list does not list the package \"confetti\""));
        EXPECT_TRUE(fs::exists(VideoFile("Poster1.mp4")));
    }
}

// The pop-up stands for a lost connection and not for bad data. It appears with the first failure,
// stays closed during the silent retries once the user has closed it, and goes away by itself
// after a success.
TEST_F(CatalogueTest, NoInternetPopUpOnlyForNetworkFailuresAndGoneOnceARequestSucceeds) {
    // Addresses no transfer can serve are refused with the record, not passed off as a network failure.
    EditList("videos.json", [](nlohmann::json& items) {
        items[0]["video_url"] = "ftp://127.0.0.1/videos/Poster1.mp4";
        items[1].erase("video_url");
    });
    LogCapture startLog;
    Start(true);
    Settle();
    EXPECT_FALSE(ui->noInternetPopUp->IsActive());
    EXPECT_TRUE(startLog.ContainsPart("Refused video record \"v-101\": "));
    EXPECT_TRUE(startLog.ContainsPart("Refused video record \"v-102\": it has no download address"));

    // Offline while the stored list serves: the retries stay quiet.
    Testing::CopyTestContent(dir / "content", server.BaseUrl());
    Start();
    Request("Poster1");
    Settle();
    server.Stop();
    LogCapture awayLog;
    Start();
    EXPECT_TRUE(ui->noInternetPopUp->IsActive()); // the first failure tells the user
    // The wait grows from 1 s to 2 s to 4 s, so each message marks one more failed attempt.
    // Closing the pop-up after the second and watching until the third covers a whole retry.
    Testing::PumpUntil(
        engine, [&] { return awayLog.ContainsPart("Fetching the video list again in 2 s"); },
        std::chrono::seconds(10));
    ui->noInternetPopUp->SetActive(false); // closed by the user
    int shown = 0;
    engine.AddHook(FramePhase::Render, [&] { shown += ui->noInternetPopUp->IsActive() ? 1 : 0; });
    Testing::PumpUntil(
        engine, [&] { return awayLog.ContainsPart("Fetching the video list again in 4 s"); },
        std::chrono::seconds(10));
    EXPECT_EQ(shown, 0);

    // A failure the user meets shows it; the next request that succeeds hides it.
    ui->noInternetPopUp->SetActive(true);
    server.Start();
    ASSERT_TRUE(Testing::PumpUntil(
        engine, [&] { return !ui->noInternetPopUp->IsActive(); }, std::chrono::seconds(15)));
}
