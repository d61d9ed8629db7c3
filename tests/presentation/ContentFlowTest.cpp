// The coordinator and the video player over a real content server and real video files, driven by the
// fixed-step loop (transfers take real time, so frames are pumped until the fetch is done).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "NetTestLoop.h"
#include "catalogue/VideoInfo.h"
#include "core/AppEvents.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Lifecycle.h"
#include "platform/ui/Widgets.h"
#include "presentation/ContentManager.h"
#include "presentation/EffectController.h"
#include "presentation/VideoContentController.h"
#include "server/ServerFixture.h"
#include "ui/UIOrientationController.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::ContentManager;
using Managers::Manager;

namespace {

struct Started {
    std::string target;
    double position;
};

class ContentFlowTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        AppEvents::SetSink([this](const std::string& e, const nlohmann::json& f) {
            if (e == "video_started")
                started.push_back({f["target"], f["position"]});
            if (e == "video_ended")
                ++ended;
        });
    }
    void TearDown() override {
        AppEvents::SetSink(nullptr);
        ServerFixture::TearDown();
    }

    void Start(bool grace) {
        auto* apiObj = SceneObject::Create("ApiManager");
        apiObj->SetActive(false); // its configuration counts as loaded: this test is about presentation
        auto* api = apiObj->Add<Managers::ApiManager>();
        api->SetConfigStatus(Managers::LoadConfigStatus::Loaded);
        Manager::ApiManager = api;
        screenRoot = SceneObject::Create("ScreenRoot");
        screenRoot->Add<Canvas>();
        overlay = SceneObject::Create("FullScreenEffect", &screenRoot->Placement());
        overlay->Add<Image>();
        auto* cmObj = SceneObject::Create("ContentManager");
        cmObj->SetActive(false);
        cm = cmObj->Add<ContentManager>();
        cm->parentScreenObj = &screenRoot->Placement();
        cm->isLostMarkerDelay = grace;
        cmObj->SetActive(true);
        Manager::ContentManager = cm;
        ASSERT_TRUE(Testing::PumpUntil(engine, [&] {
            return cm->HasCatalogues() && cm->VideosContentInfo->CurrentContent() &&
                   cm->VideosContentInfo->CachedContent();
        }));
    }

    // What the tracker makes for a recognition: a fresh copy of the augmentation template.
    SceneObject* Augmentation(Vector3 planeScale = {0.5f, 1, 0.9f}) {
        auto* go = SceneObject::Create("Augmentation");
        go->SetActive(false);
        auto* player = go->Add<VideoPlayer>();
        player->outputTexture = std::make_shared<RenderTarget>();
        auto* plane = SceneObject::Create("Plane", &go->Placement());
        plane->Placement().localScale = planeScale;
        plane->Add<MeshRenderer>();
        plane->Add<MeshCollider>();
        auto* vc = go->Add<VideoContentController>();
        vc->videoPlayer = player;
        vc->planeObj = plane;
        go->SetActive(true);
        return go;
    }
    void Found(SceneObject* aug, const std::string& name) { cm->TargetRecognized(aug, name); }
    // The tracker reports the loss, then removes the object at the end of that frame, before the loss
    // handling's first check.
    void Lost(SceneObject* aug, const std::string& name) {
        cm->TargetLost(aug, name);
        Destroy(aug);
        SceneWorld::Current().DestroyPendingNow();
    }
    void Pump(int frames) {
        for (int i = 0; i < frames; ++i) {
            engine.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool PumpUntilStarted(size_t n) {
        return Testing::PumpUntil(engine, [&] { return started.size() >= n; });
    }
    bool ScanFrameShown() const { return ui->portraitOrientObj->frameImageObj->IsActive(); }
    Vector3 PlaneScale(SceneObject* aug) { return aug->FindBelow<MeshCollider>()->Placement().localScale; }

    ContentManager* cm = nullptr;
    SceneObject* screenRoot = nullptr;
    SceneObject* overlay = nullptr;
    std::vector<Started> started;
    int ended = 0;
};

void ExpectScale(Vector3 s, Vector3 want) {
    EXPECT_NEAR(s.x, want.x, 1e-6);
    EXPECT_NEAR(s.y, want.y, 1e-6);
    EXPECT_NEAR(s.z, want.z, 1e-6);
}

} // namespace

TEST_F(ContentFlowTest, PlaneIsShapedByOrientationAndMirroredForTheFrontCamera) {
    Start(true);
    struct Case {
        const char* name;
        bool front;
        Vector3 want;
    } cases[] = {{"Poster1", false, {0.5f, 1, 0.9f}},
                 {"Poster2", false, {0.9f, 1, 0.5f}},
                 {"Poster2", true, {-0.9f, 1, 0.5f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.front ? " front" : " back"));
        cm->IsFrontCameraOn = c.front;
        SceneObject* aug = Augmentation();
        Found(aug, c.name);
        Pump(1);
        ExpectScale(PlaneScale(aug), c.want);
        ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return cm->IsContentLoaded(); }));
        Pump(2);
        // The player keeps the single mirror: a plane mirrored already is not flipped back.
        ExpectScale(PlaneScale(aug), c.want);
        Lost(aug, c.name);
        Pump(2);
    }
}

TEST_F(ContentFlowTest, ReturnWithinTheGraceResumesAndKeepsTheOverlay) {
    Start(true); // Poster2 loops, so it still plays when the grace is over
    SceneObject* aug = Augmentation();
    Found(aug, "Poster2");
    ASSERT_TRUE(PumpUntilStarted(1));
    EXPECT_EQ(started[0].position, 0);
    EXPECT_FALSE(ScanFrameShown());
    EXPECT_TRUE(log.Contains("Video IN THE BEGIN"));
    EXPECT_NEAR(cm->CurrentVideoClipLength, 2.0, 1e-9);
    Pump(24); // 0.8 s of the 2 s clip
    Lost(aug, "Poster2");
    Pump(3);
    EXPECT_TRUE(ScanFrameShown());
    EXPECT_NEAR(cm->CurrentVideoStopTime, 0.8, 0.05);
    EXPECT_TRUE(log.Contains("before 3000 ms is over"));
    Pump(30); // a second away
    Found(Augmentation(), "Poster2");
    ASSERT_TRUE(PumpUntilStarted(2));
    EXPECT_EQ(started[1].target, "Poster2");
    EXPECT_NEAR(started[1].position, 0.8, 0.05);
    Pump(90); // past the end of the grace: a video plays, so the loss does nothing more
    EXPECT_FALSE(overlay->IsDestroyed());
    EXPECT_FALSE(log.Contains("after 3000 ms is over"));
}

TEST_F(ContentFlowTest, WithoutTheGraceALossRestartsTheVideoAndClearsTheOverlay) {
    Start(false);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1");
    ASSERT_TRUE(PumpUntilStarted(1));
    Pump(20);
    Lost(aug, "Poster1");
    Pump(3);
    EXPECT_TRUE(log.Contains("Must DELETE CANVAS OBJECT"));
    EXPECT_TRUE(screenRoot->FindAllBelow<Image>(true).empty());
    EXPECT_EQ(cm->CurrentVideoStopTime, 0);
    Found(Augmentation(), "Poster1");
    ASSERT_TRUE(PumpUntilStarted(2));
    EXPECT_EQ(started[1].position, 0);
}

TEST_F(ContentFlowTest, AnotherTargetWithinTheGraceStartsFromTheBeginning) {
    Start(true);
    SceneObject* a = Augmentation();
    Found(a, "Poster1");
    ASSERT_TRUE(PumpUntilStarted(1));
    Pump(20);
    Lost(a, "Poster1");
    Pump(10);
    log.Clear();
    Found(Augmentation(), "Poster2");
    ASSERT_TRUE(PumpUntilStarted(2));
    EXPECT_EQ(started[1].target, "Poster2");
    EXPECT_EQ(started[1].position, 0);
    EXPECT_TRUE(log.Contains("Video IN THE BEGIN"));
    Pump(100); // the grace of A's loss ends while B plays
    EXPECT_TRUE(cm->IsVideoContentPlay);
    EXPECT_FALSE(overlay->IsDestroyed());
    EXPECT_FALSE(log.Contains("after 3000 ms is over"));
}

TEST_F(ContentFlowTest, ALossAfterTheEndClearsAtOnceEvenWithTheGrace) {
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1"); // a 2 s clip that does not loop
    ASSERT_TRUE(PumpUntilStarted(1));
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return ended == 1; }));
    EXPECT_FALSE(cm->IsVideoContentPlay);
    Lost(aug, "Poster1");
    Pump(3);
    EXPECT_TRUE(log.Contains("Must DELETE CANVAS OBJECT"));
    EXPECT_FALSE(log.Contains("before 3000 ms is over"));
    // The overlay's memory is gone once it was destroyed: only the screen root can be asked.
    EXPECT_TRUE(screenRoot->FindAllBelow<Image>(true).empty());
}

TEST_F(ContentFlowTest, ALossDuringTheDownloadWaitsForItAndDoesNotStartTheVideo) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    const std::string file = TempDir::Read(dir / "content/videos/Poster1.mp4");
    server.Route("/videos/Poster1.mp4", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
        res.set_content(file, "video/mp4");
    });
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1");
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return ui->GetLoadingPanelStatus(); }));
    Lost(aug, "Poster1");
    Pump(10);
    EXPECT_TRUE(ui->GetLoadingPanelStatus()); // stays until the download ends
    EXPECT_FALSE(log.ContainsPart("isMarkerLost"));
    // Another target seen meanwhile is shaped and hides the scan frame, but starts no second fetch.
    SceneObject* other = Augmentation();
    Found(other, "Poster2");
    Pump(2);
    ExpectScale(PlaneScale(other), {0.9f, 1, 0.5f});
    EXPECT_FALSE(ScanFrameShown());
    Lost(other, "Poster2");
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return !ui->GetLoadingPanelStatus(); }));
    Pump(5);
    EXPECT_TRUE(log.Contains("============= isMarkerLost --> True"));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(server.RequestCount("/videos/Poster2.mp4"), 0);
    EXPECT_TRUE(ScanFrameShown());
}

TEST_F(ContentFlowTest, AnUnknownTargetLogsAnErrorSaysSoOnScreenAndChangesNothing) {
    // Before the catalogues exist the recognition waits for the video list while the target is in view, and
    // gives up quietly when it goes.
    auto* cmObj = SceneObject::Create("EarlyContentManager");
    auto* early = cmObj->Add<ContentManager>();
    Manager::ContentManager = early;
    SceneObject* aug = Augmentation();
    early->TargetRecognized(aug, "Poster1");
    Pump(5);
    EXPECT_TRUE(log.ContainsPart("target 'Poster1' waits for the video list"));
    EXPECT_FALSE(log.ContainsPart("no video content"));
    EXPECT_TRUE(early->IsFirstStart());
    EXPECT_TRUE(ScanFrameShown());
    Destroy(aug);
    Pump(2);
    Destroy(cmObj);
    Pump(1);
    EXPECT_FALSE(log.ContainsPart("no video content"));
    EXPECT_FALSE(ui->noticePanel->IsActive());

    Start(true);
    log.Clear();
    aug = Augmentation();
    Found(aug, "NoSuchPoster");
    Pump(3);
    EXPECT_TRUE(log.ContainsPart("no video content for target 'NoSuchPoster'"));
    EXPECT_TRUE(ui->noticePanel->IsActive());
    EXPECT_EQ(ui->noticeText->text, Managers::UIManager::kNoVideoNotice);
    ExpectScale(PlaneScale(aug), {0.5f, 1, 0.9f});
    EXPECT_TRUE(ScanFrameShown());
    EXPECT_FALSE(ui->GetLoadingPanelStatus());
    EXPECT_TRUE(cm->CurrentMarkerName().empty());
}

TEST_F(ContentFlowTest, ATargetInViewBeforeTheListArrivesPlaysWhenItDoes) {
    Start(true);
    // The list goes away for a moment, as at a first start before the server has answered.
    auto list = cm->VideosContentInfo;
    cm->VideosContentInfo = nullptr;
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1");
    Pump(10);
    EXPECT_TRUE(started.empty());
    cm->VideosContentInfo = list;
    ASSERT_TRUE(PumpUntilStarted(1));
    EXPECT_EQ(started[0].target, "Poster1");
    EXPECT_FALSE(ScanFrameShown());
}

TEST_F(ContentFlowTest, AVideoThatCannotBeHadIsSaidOnScreen) {
    server.Respond("/videos/Poster1.mp4", 404, "gone");
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1");
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return cm->IsContentLoaded(); }));
    Pump(1);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(ui->noticePanel->IsActive());
    EXPECT_EQ(ui->noticeText->text, Managers::UIManager::kVideoMissingNotice);
    Pump(int(Managers::UIManager::kNoticeSeconds * 30) + 2);
    EXPECT_FALSE(ui->noticePanel->IsActive());
}

TEST_F(ContentFlowTest, ADamagedVideoIsReportedAndTheScanFrameComesBackOnLoss) {
    TempDir::Write(dir / "content/videos/Poster1.mp4", std::string(4096, 'x'));
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1");
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return log.ContainsPart("VideoPlayer: "); }));
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(ScanFrameShown());
    Lost(aug, "Poster1");
    Pump(3);
    EXPECT_TRUE(ScanFrameShown());
    EXPECT_FALSE(cm->IsVideoContentPlay);
}

TEST_F(ContentFlowTest, ALoopingClipReportsEveryWrapAndKeepsPlaying) {
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster2"); // 2 s, loops
    ASSERT_TRUE(PumpUntilStarted(1));
    int ends = 0;
    aug->Find<VideoContentController>()->OnVideoEndIsReached.Add([&] { ++ends; });
    Pump(130); // a little over two passes
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(ended, 2);
    EXPECT_TRUE(cm->IsVideoContentPlay);
    EXPECT_EQ(aug->Find<EffectController>(), nullptr); // an empty timeline adds none
}

TEST_F(ContentFlowTest, InitOfNothingChangesNothingAndTheDoubleSizeRecordIsBigger) {
    Start(true);
    SceneObject* aug = Augmentation();
    auto* vc = aug->Find<VideoContentController>();
    aug->Placement().localScale = {3, 3, 3};
    vc->Init(std::nullopt);
    ExpectScale(aug->Placement().localScale, {3, 3, 3});
    EXPECT_FALSE(vc->currentVideoData);

    cm->IsFrontCameraOn = true;
    VideoData record;
    record.name = "AR_VOLMER";
    vc->Init(record);
    ExpectScale(aug->Placement().localScale, {2, 2, 2});
    ExpectScale(vc->planeObj->Placement().localScale, {-0.5f, 1, 0.9f});
    record.name = "Other";
    SceneObject* second = Augmentation();
    second->Find<VideoContentController>()->Init(record);
    ExpectScale(second->Placement().localScale, {1, 1, 1});
}

TEST(TimeLineConvertTest, ReadsMinutesSecondsAndMilliseconds) {
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("0:05:250"), 5.25f);
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("1:30:500"), 90.5f);
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("05:250"), 0.0f);
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("1:2:3:4"), 0.0f);
    EXPECT_THROW(ContentManager::TimeLineConvert("0:x5:250"), FormatError);
    EXPECT_THROW(ContentManager::TimeLineConvert("0::250"), FormatError);
    EXPECT_DOUBLE_EQ(ContentManager::RoundSeconds(2.125), 2.12); // halves to the even neighbour
    EXPECT_DOUBLE_EQ(ContentManager::RoundSeconds(1.999), 2.0);
}
