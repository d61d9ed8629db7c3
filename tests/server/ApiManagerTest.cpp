/*
 * Follows the server layer from the configuration document to fetched lists and downloaded files,
 * against the fixture's local server. The configuration tests start an ApiManager component on a
 * copy of the fixture's config and run frames until its status is Loaded. The request tests call
 * the static functions directly, which work with the config that the fixture put into
 * ApiManager::config; a callback receives the status report and the task carries the result. The
 * tests of MainUtils and ExtensionMethods need neither server nor engine.
 */
#include "ServerFixture.h"

#include <filesystem>

#include "core/CacheInfo.h"
#include "core/VideoData.h"
#include "server/ExtensionMethods.h"
#include "server/MainUtils.h"
#include "server/WebRequestStatus.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::ApiManager;
using Managers::LoadConfigStatus;
using Utils::WebRequestStatus;

namespace {

// An API manager on its own object, started like the scene starts it.
ApiManager* StartApiManager(ApiConfig& asset) {
    // The manager keeps a pointer to the caller's asset and writes the loaded values into it, so
    // the asset must outlive the loading. No frame runs in here, which leaves the caller free to
    // look at the state before the first check.
    auto* go = SceneObject::Create("ApiManager");
    auto* api = go->Add<ApiManager>();
    api->_apiConfig = &asset;
    Managers::Manager::ApiManager = api;
    return api;
}

} // namespace

class ConfigurationTest : public ServerFixture {};

// Keys match by exact case: "getvideos" does not touch GetVideos, and "Extra" is passed over
// without failing the rest. Fields that the document leaves out, such as ConfigLink, keep their
// values. The links are built from the stored parts on request, so GetVideosLink() already shows
// the new endpoint in front of the old path.
TEST_F(ConfigurationTest, DocumentOverwritesOnlyItsExactKeys) {
    server.Respond(
        "/doc.json", 200,
        R"({"BaseEndpoint": "http://content.example/v2", "getvideos": "/ignored", "Authorizationlink": "/auth",
                       "Extra": 1})",
        "application/json");
    ApiConfig asset = config;
    asset.ConfigLink = server.Url("/doc.json");
    auto* api = StartApiManager(asset);
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return api->ConfigStatus() == LoadConfigStatus::Loaded; }));
    EXPECT_EQ(ApiManager::config, &asset);
    EXPECT_EQ(asset.BaseEndpoint, "http://content.example/v2");
    EXPECT_EQ(asset.GetVideos, "/api/videos.json");
    EXPECT_EQ(asset.ConfigLink, server.Url("/doc.json"));
    EXPECT_EQ(asset.GetVideosLink(), "http://content.example/v2/api/videos.json");
    EXPECT_EQ(asset.AuthorizationLink(), "http://content.example/v2"); // not a stored field
    EXPECT_TRUE(log.Contains("<color=#ff0000ff> Request After Sending </color>"));
    EXPECT_TRUE(log.Contains("http://content.example/v2"));
    EXPECT_TRUE(log.Contains("RequestComplete"));
    EXPECT_FALSE(ui->noInternetPopUp->IsActive());
}

// Loading must reach Loaded whatever the body is, because a bad document is no reason to stop. The
// rows differ in whether an error is logged: the empty body passes quietly, the other three do
// not. In the last row the key is right but its value is a number, and the endpoint must stay as
// it was.
TEST_F(ConfigurationTest, EmptyOrUnusableBodiesKeepTheBuiltInValues) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        bool errorLogged;
    } cases[] = {
        {"empty", 200, "", false},
        {"html error page", 500, "<html>oops</html>", true},
        {"damaged json", 200, "{\"BaseEndpoint\": ", true},
        {"wrong kind", 200, "{\"BaseEndpoint\": 5}", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Respond("/doc.json", c.status, c.body, "application/json");
        ApiConfig asset = config;
        asset.ConfigLink = server.Url("/doc.json");
        // A fresh capture for each row, so an error logged by an earlier row can't satisfy this
        // one.
        LogCapture caseLog;
        auto* api = StartApiManager(asset);
        ASSERT_TRUE(
            Testing::PumpUntil(engine, [&] { return api->ConfigStatus() == LoadConfigStatus::Loaded; }));
        EXPECT_EQ(asset.BaseEndpoint, config.BaseEndpoint);
        EXPECT_EQ(asset.GetEffects, config.GetEffects);
        EXPECT_EQ(!caseLog.Errors().empty(), c.errorLogged);
        // The manager points at this row's asset, so it is destroyed, and a frame is run, before
        // the asset goes out of scope and the next row starts another manager.
        Destroy(&api->Object());
        engine.Step();
    }
}

// The status code alone does not reject a document: a 404 whose body is valid JSON is applied like
// any other.
TEST_F(ConfigurationTest, HttpErrorWithJsonBodyIsApplied) {
    server.Respond("/doc.json", 404, R"({"GetEffects": "/other.json"})", "application/json");
    ApiConfig asset = config;
    asset.ConfigLink = server.Url("/doc.json");
    auto* api = StartApiManager(asset);
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return api->ConfigStatus() == LoadConfigStatus::Loaded; }));
    EXPECT_EQ(asset.GetEffects, "/other.json");
}

// While offline the manager stays at LoadStart and sends nothing, which the request count of 0
// proves. Once a network is reported it goes on by itself, without being started again, and
// carrier data is as good as a local network for this.
TEST_F(ConfigurationTest, WaitsForANetworkBehindTheNoInternetPopUp) {
    Reachability::SetOverride(Reachability::Offline);
    ApiConfig asset = config;
    auto* api = StartApiManager(asset);
    engine.RunFrames(5);
    EXPECT_TRUE(log.Contains("-----NO INTERNET-----"));
    EXPECT_TRUE(ui->noInternetPopUp->IsActive());
    EXPECT_EQ(api->ConfigStatus(), LoadConfigStatus::LoadStart);
    EXPECT_EQ(server.TotalRequests(), 0);

    Reachability::SetOverride(Reachability::OnlineByCarrierData);
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return api->ConfigStatus() == LoadConfigStatus::Loaded; }));
    EXPECT_FALSE(ui->noInternetPopUp->IsActive());
}

TEST_F(ConfigurationTest, OnlineStartHidesThePopUpAfterTheFirstCheck) {
    ui->noInternetPopUp->SetActive(true); // shown by something else: the first check still hides it
    ApiConfig asset = config;
    auto* api = StartApiManager(asset);
    EXPECT_TRUE(ui->noInternetPopUp->IsActive());
    engine.RunFrames(2); // it starts with the next frame and checks in the one after
    EXPECT_FALSE(ui->noInternetPopUp->IsActive());
    EXPECT_FALSE(log.Contains("-----NO INTERNET-----"));
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return api->ConfigStatus() == LoadConfigStatus::Loaded; }));
}

// A failed configuration request ends in Loaded with the built-in values and leaves the pop-up
// hidden. List requests differ: there a network error does show the pop-up. The wait is extended
// to ten seconds for the failing name lookup.
TEST_F(ConfigurationTest, UnresolvableConfigHostStillEndsLoaded) {
    ApiConfig asset = config;
    asset.ConfigLink = "http://nonexistent.invalid/config.json";
    auto* api = StartApiManager(asset);
    ASSERT_TRUE(Testing::PumpUntil(
        engine, [&] { return api->ConfigStatus() == LoadConfigStatus::Loaded; }, std::chrono::seconds(10)));
    EXPECT_EQ(asset.BaseEndpoint, config.BaseEndpoint);
    EXPECT_FALSE(ui->noInternetPopUp->IsActive());
}

// No ApiManager component is started here; the static functions need just the config and the cache
// folder that SetUp prepares.
class RequestLayerTest : public ServerFixture {};

TEST_F(RequestLayerTest, ListIsFetchedUnwrappedAndReported) {
    std::optional<WebRequestStatus> report;
    auto task = ApiManager::GetVideosList([&](const WebRequestStatus& s) { report = s; });
    Finish(task);
    // The task gives the body as it was sent, still wrapped in its "items" object. JsonParse takes
    // the records out of it further down.
    std::string body = task.Result();
    EXPECT_TRUE(log.Contains("GetVideosList LINK ---> " + server.Url("/api/videos.json")));
    EXPECT_TRUE(log.Contains("<color=#00ff00ff> IsSuccessfull - True</color>"));
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->isError());
    EXPECT_EQ(report->Text(), "Video Array file was loaded sucsessfull!!");
    EXPECT_EQ(report->StatusCode(), 200);

    std::vector<VideoData> list;
    Utils::MainUtils::JsonParse(body, list);
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Poster1");
    ASSERT_TRUE(list[0].timeline);
    EXPECT_EQ((*list[0].timeline)[1].effect, "confetti");
    EXPECT_TRUE(log.Contains("<color=#00ff00ff> Tullies was loaded sucsessfull!! </color>"));
}

// Separates two kinds of failure. An HTTP error such as 404 or 500 is an answer from the server
// and leaves the pop-up hidden, while a dropped, stalled, cut off or unresolvable request is a
// network error and shows it. In both kinds the task finishes normally with an empty result, and
// the error is found in the report.
TEST_F(RequestLayerTest, FailedListsGiveNothingAndReportTheError) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool networkError;
        const char* errorPart;
        // A stalled or cut off transfer still reports 200, since the status line came in before
        // the body broke off; a dropped connection or a failed lookup has no status line and gives
        // 0.
        int code; // what arrived of a response before it failed
    } cases[] = {
        {"404", [&] { server.Respond("/api/videos.json", 404, "no such list"); }, false,
         "HTTP/1.1 404 Not Found", 404},
        {"500", [&] { server.Respond("/api/videos.json", 500, "broken"); }, false, "500", 500},
        {"dropped", [&] { server.Drop("/api/videos.json"); }, true, "", 0},
        {"stalled", [&] { server.Stall("/api/videos.json", "{\"items\": [", 5000); }, true,
         "no data received", 200},
        {"cut off", [&] { server.CutOff("/api/videos.json", "{\"items\": [", 5000); }, true, "cut short",
         200},
        {"unresolvable host", [&] { config.BaseEndpoint = "http://nonexistent.invalid"; }, true,
         "Cannot resolve destination host", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what the previous row left behind, and must come before arrange(): the last row
        // replaces BaseEndpoint, and the pop-up may still be showing from a network error.
        server.ClearFaults();
        config.BaseEndpoint = server.BaseUrl();
        ui->noInternetPopUp->SetActive(false);
        c.arrange();
        LogCapture caseLog;
        std::optional<WebRequestStatus> report;
        auto task = ApiManager::GetVideosList([&](const WebRequestStatus& s) { report = s; });
        ASSERT_TRUE(Testing::PumpUntil(
            engine, [&] { return task.IsDone(); }, std::chrono::seconds(10)));
        EXPECT_EQ(task.Result(), "");
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->isError());
        EXPECT_TRUE(report->HasResponse()); // also with no response at all: the code is then 0
        EXPECT_EQ(report->StatusCode(), c.code);
        ASSERT_TRUE(report->Text());
        EXPECT_NE(report->Text()->find(c.errorPart), std::string::npos) << *report->Text();
        EXPECT_EQ(report->Text(), report->RawErrorMessage());
        EXPECT_TRUE(caseLog.Contains("<color=#00ff00ff> IsSuccessfull - False</color>"));
        EXPECT_EQ(ui->noInternetPopUp->IsActive(), c.networkError);
        if (c.networkError) {
            // This log line appears for all four network errors in the table, not just for the
            // host that can't be resolved, so it does not tell the cause. The report's text does.
            EXPECT_TRUE(caseLog.Contains("<color=#ff0000ff> Cannot resolve destination host </color>"));
        }
        if (std::string(c.name) == "404") {
            EXPECT_TRUE(caseLog.Contains("no such list")); // the body is logged
        }
        server.ReleaseStalls();
    }
}

TEST_F(RequestLayerTest, DownloadLandsInTheCacheFolderAndReportsAtFullProgress) {
    Managers::CacheInfo info;
    info.Name = "Poster1.mp4";
    info.CachePath = "Videos/";
    std::optional<WebRequestStatus> report;
    float progressAtReport = -1;
    auto task = ApiManager::GetContentFromServer(server.Url("/videos/Poster1.mp4"), info,
                                                 [&](const WebRequestStatus& s) {
                                                     report = s;
                                                     // Read inside the callback to catch the progress at
                                                     // the moment of the report; after Finish it would
                                                     // only show the state at the end of the task.
                                                     progressAtReport = s.WWW()->DownloadProgress();
                                                 });
    Finish(task);
    // The target is the base folder, the record's CachePath and its Name joined as plain text, so
    // the two folder parts have to bring their own closing slash: ".../Cache/" + "Videos/" +
    // "Poster1.mp4".
    std::string file = Managers::CacheManager::BaseCachePath() + "Videos/Poster1.mp4";
    EXPECT_EQ(TempDir::Read(file), TempDir::Read(dir / "content/videos/Poster1.mp4"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->Text(), "Content was Downloaded Successfuly");
    EXPECT_EQ(progressAtReport, 1.0f);
    EXPECT_EQ(report->ToString(), " Content was Downloaded Successfuly");

    // Into the base folder itself when the record's folder is "".
    info.CachePath = "";
    info.Name = "top.mp4";
    auto top = ApiManager::GetContentFromServer(server.Url("/videos/Poster1.mp4"), info);
    Finish(top);
    EXPECT_TRUE(std::filesystem::exists(Managers::CacheManager::BaseCachePath() + "top.mp4"));
}

TEST_F(RequestLayerTest, FailedDownloadKeepsTheOldFileAndSaysSo) {
    Managers::CacheInfo info;
    info.Name = "Poster1.mp4";
    info.CachePath = "Videos/";
    std::string file = Managers::CacheManager::BaseCachePath() + "Videos/Poster1.mp4";
    TempDir::Write(file, "old and good");
    server.CutOff("/videos/Poster1.mp4", "partial", 100000);
    std::optional<WebRequestStatus> report;
    auto task = ApiManager::GetContentFromServer(server.Url("/videos/Poster1.mp4"), info,
                                                 [&](const WebRequestStatus& s) { report = s; });
    Finish(task);
    EXPECT_TRUE(log.Contains("Content wasn't downloaded!"));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->isError());
    EXPECT_EQ(TempDir::Read(file), "old and good");
    // Exactly one entry in the folder means that the broken transfer left no partial file beside
    // the old one.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()), {}), 1);
}

TEST_F(RequestLayerTest, DownloadNeedsTheCacheBaseFolder) {
    // Replaces the base folder set by the fixture. The call itself does not throw: the task is
    // already done without a frame having run, and the error comes out when Result() is asked for.
    Managers::CacheManager::Init("");
    Managers::CacheInfo info;
    info.Name = "x.mp4";
    auto task = ApiManager::GetContentFromServer(server.Url("/videos/Poster1.mp4"), info);
    ASSERT_TRUE(task.IsDone());
    try {
        task.Result();
        FAIL() << "expected an error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Cache Path not initilized!!!");
    }
}

// The full log is compared, so both the order and the absence of further lines count. The
// "Attention" line comes first for every text, even for a success message. The second text
// contains 404 as well as 400 and must not get the 404 line.
TEST(MainUtils, CheckErrorClassifiesByTheFirstMatchingText) {
    struct Case {
        std::string text;
        std::vector<std::string> more;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", {"Server Error (404)"}},
        {"HTTP/1.1 400 Bad Request (404)", {}},
        {"Cannot resolve destination host nonexistent.invalid",
         {"<color=#ff0000ff> Cannot resolve destination host </color>"}},
        {"Unknown Error", {"<color=#ff0000ff> Unknown Error!! Attention!! </color>"}},
        {"Content was Downloaded Successfuly", {}},
    };
    for (auto& c : cases) {
        LogCapture log;
        Utils::MainUtils::CheckError(c.text);
        std::vector<std::string> expected{"Attention - " + c.text};
        expected.insert(expected.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(log.Lines(), expected) << c.text;
    }
}

// One list is used throughout, which also shows that JsonParse leaves existing entries alone. A
// missing "items" key is logged as an error and adds nothing, whereas a document of the wrong
// shape, such as a bare array or an object under "items", throws.
TEST(MainUtils, JsonParseUnwrapsItemsOrSaysWhatIsMissing) {
    LogCapture log;
    std::vector<VideoData> list;
    Utils::MainUtils::JsonParse(R"({"items": []})", list);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.Contains("<color=#00ff00ff> Tullies was loaded sucsessfull!! </color>"));
    Utils::MainUtils::JsonParse(R"({"data": [{"name": "x"}]})", list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"Music Track not contains a data!"});
    Utils::MainUtils::JsonParse("", list);
    EXPECT_THROW(Utils::MainUtils::JsonParse(R"([{"name": "x"}])", list), TypeMismatchError);
    EXPECT_THROW(Utils::MainUtils::JsonParse(R"({"items": {"name": "x"}})", list), TypeMismatchError);
    list.push_back({});
    Utils::MainUtils::JsonParse(R"({"items": [{"name": "y", "loop": true}]})", list);
    ASSERT_EQ(list.size(), 2u); // appended, not cleared
    EXPECT_EQ(list[1].name, "y");
    EXPECT_TRUE(list[1].loop);
}

TEST(ExtensionMethods, ToDictionaryAndDeepClone) {
    auto table = nlohmann::json::parse(R"({"a": 1, "b": 2})");
    auto map = Utils::ExtensionMethods::ToDictionary<std::string, int>(table);
    EXPECT_EQ(map.at("b"), 2);
    // Values are not converted: the number 1 can't be read as a string. The extra parentheses keep
    // the comma between the template arguments from splitting the macro's arguments.
    EXPECT_THROW((Utils::ExtensionMethods::ToDictionary<std::string, std::string>(table)), TypeMismatchError);

    VideoData v;
    v.name = "Poster1";
    v.timeline = std::vector<VideoTimeline>{VideoTimeline{}};
    VideoData copy = Utils::ExtensionMethods::DeepClone(v);
    EXPECT_EQ(copy.name, "Poster1");
    ASSERT_TRUE(copy.timeline);
    EXPECT_EQ(copy.timeline->size(), 1u);
}

// Blending between pixel centres puts the samples at u * 2 - 0.5, which is -0.5, 0, 0.5 and 1. The
// first lies outside the picture and takes the edge value 0, the third is half way between 0 and
// 200 and gives 100. All three channels are equal, so checking one is enough.
TEST(ExtensionMethods, ScaleTextureSamplesAtPixelCorners) {
    // 2x1 source: left black, right white; a 4x1 copy samples at u = 0, .25, .5, .75.
    cv::Mat src(1, 2, CV_8UC3);
    src.at<cv::Vec3b>(0, 0) = {0, 0, 0};
    src.at<cv::Vec3b>(0, 1) = {200, 200, 200};
    Texture tex(src);
    auto scaled = Utils::ExtensionMethods::ScaleTexture(tex, 4, 1);
    ASSERT_EQ(scaled->Width(), 4);
    std::vector<int> got;
    for (int x = 0; x < 4; ++x)
        got.push_back(scaled->Picture().at<cv::Vec3b>(0, x)[0]);
    EXPECT_EQ(got, (std::vector<int>{0, 0, 100, 200}));
}

TEST(MainUtils, DeeplyNestedListIsATypedErrorNotACrash) {
    constexpr size_t Deep = 200000;
    // The brackets balance, so depth is the one unusual thing about this text. Handling it with a
    // nested call per level could exhaust the stack, which no catch block can handle; the parser
    // has to refuse it with an exception and leave the list untouched.
    std::string body = "{\"items\":" + std::string(Deep, '[') + std::string(Deep, ']') + "}";
    std::vector<VideoData> list;
    EXPECT_THROW(Utils::MainUtils::JsonParse(body, list), InvalidValueError);
    EXPECT_TRUE(list.empty());
}
