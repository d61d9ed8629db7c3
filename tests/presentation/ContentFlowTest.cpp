// The coordinator and the video player over a real content server and real video files, driven by the
// fixed-step loop (transfers take real time, so frames are pumped until the fetch is done).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "NetTestLoop.h"
#include "PackageFiles.h"
#include "catalogue/VideoInfo.h"
#include "core/AppEvents.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Compositor.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Lifecycle.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "presentation/ContentManager.h"
#include "presentation/EffectController.h"
#include "presentation/VideoContentController.h"
#include "server/ServerFixture.h"
#include "ui/UIOrientationController.h"
#include <map>
#include <opencv2/imgproc.hpp>

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Managers::ContentManager;
using Managers::Manager;

namespace {

// One record per video_started event. The position is where in the clip playback began, which
// tells a resumed video from a restarted one.
struct Started {
    std::string target;
    double position;
};

class ContentFlowTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The tests learn about playback from the application's events, in the order they were
        // sent, and need no access to the player.
        AppEvents::SetSink([this](const std::string& e, const nlohmann::json& f) {
            if (e == "video_started")
                started.push_back({f["target"], f["position"]});
            if (e == "video_ended")
                ++ended;
        });
    }
    void TearDown() override {
        // The sink captures this fixture, so it is removed before the base class takes the rest
        // down.
        AppEvents::SetSink(nullptr);
        ServerFixture::TearDown();
    }

    // Builds the objects the coordinator works with and waits until the catalogues have arrived.
    // Files and answers of the server that a test wants to change have to be changed before this
    // call.
    void Start(bool grace) {
        auto* apiObj = SceneObject::Create("ApiManager");
        apiObj->SetActive(false); // its configuration counts as loaded: this test is about presentation
        auto* api = apiObj->Add<Managers::ApiManager>();
        api->SetConfigStatus(Managers::LoadConfigStatus::Loaded);
        Manager::ApiManager = api;
        screenRoot = SceneObject::Create("ScreenRoot");
        screenRoot->Add<Canvas>();
        // An image under the screen root, in the place of a full-screen effect. The tests look at
        // whether a loss leaves it or clears it.
        overlay = SceneObject::Create("FullScreenEffect", &screenRoot->Placement());
        overlay->Add<Image>();
        auto* cmObj = SceneObject::Create("ContentManager");
        // The object stays inactive while its fields are set, so the component starts with the
        // screen root and the grace setting in place.
        cmObj->SetActive(false);
        cm = cmObj->Add<ContentManager>();
        cm->parentScreenObj = &screenRoot->Placement();
        cm->isLostMarkerDelay = grace;
        cmObj->SetActive(true);
        Manager::ContentManager = cm;
        // Having the catalogues is not enough: the tests need both the current and the cached
        // video list to be there.
        ASSERT_TRUE(Testing::PumpUntil(engine, [&] {
            return cm->HasCatalogues() && cm->VideosContentInfo->CurrentContent() &&
                   cm->VideosContentInfo->CachedContent();
        }));
    }

    // What the tracker makes for a recognition: a fresh copy of the augmentation template.
    SceneObject* Augmentation(Vector3 planeScale = {0.5f, 1, 0.9f}) {
        auto* go = SceneObject::Create("Augmentation");
        // Inactive until the player and the plane are connected, so the controller does not start
        // with empty references.
        go->SetActive(false);
        auto* player = go->Add<VideoPlayer>();
        player->outputTexture = std::make_shared<RenderTarget>();
        auto* plane = SceneObject::Create("Plane", &go->Placement());
        plane->Placement().scaleInParent = planeScale;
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
        // Destroy marks the object and the next call removes it at once, so the pointer must not
        // be used after Lost. Tests that need another target make a new augmentation.
        Destroy(aug);
        SceneWorld::Current().DestroyPendingNow();
    }
    // Each step moves the engine by a fixed 1/30 s, so 30 frames are one second of clip and grace
    // time. The short sleep gives the transfer threads real time to work.
    void Pump(int frames) {
        for (int i = 0; i < frames; ++i) {
            engine.Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // n is the number of starts since the test began, not of new ones: after a first video the
    // next wait has to ask for 2.
    bool PumpUntilStarted(size_t n) {
        return Testing::PumpUntil(engine, [&] { return started.size() >= n; });
    }
    bool ScanFrameShown() const { return ui->portraitOrientObj->frameImageObj->IsActive(); }
    Vector3 PlaneScale(SceneObject* aug) { return aug->FindBelow<MeshCollider>()->Placement().scaleInParent; }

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

// Poster1 keeps the template's plane. Poster2 has the other orientation, so x and z change places:
// 0.5 by 0.9 becomes 0.9 by 0.5. The front camera then turns x negative, giving -0.9. Each case
// checks the shape after one frame, and again when the content is loaded.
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
        // Waits for the whole load, so that the second check sees what the player did to the
        // plane.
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
    // The position is kept at the loss: 24 frames are 0.8 s, and the tolerance of 0.05 allows for
    // one frame more or less.
    EXPECT_NEAR(cm->CurrentVideoStopTime, 0.8, 0.05);
    EXPECT_TRUE(log.Contains("before 3000 ms is over"));
    Pump(30); // a second away
    Found(Augmentation(), "Poster2");
    ASSERT_TRUE(PumpUntilStarted(2));
    EXPECT_EQ(started[1].target, "Poster2");
    // The second start is at the kept position, not at 0 and not moved on by the second the target
    // was away.
    EXPECT_NEAR(started[1].position, 0.8, 0.05);
    // The loss lies more than 120 frames back by now, over 4 s, so the check at 3 s has taken
    // place.
    Pump(90); // past the end of the grace: a video plays, so the loss does nothing more
    EXPECT_FALSE(overlay->IsDestroyed());
    EXPECT_FALSE(log.Contains("after 3000 ms is over"));
}

// Without the grace the loss is final at once: the overlay goes and the kept position returns to
// 0, so the same poster starts anew.
TEST_F(ContentFlowTest, WithoutTheGraceALossRestartsTheVideoAndClearsTheOverlay) {
    Start(false);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1");
    ASSERT_TRUE(PumpUntilStarted(1));
    Pump(20);
    Lost(aug, "Poster1");
    Pump(3);
    EXPECT_TRUE(log.Contains("Must DELETE CANVAS OBJECT"));
    // The screen root is searched for what is left, since the overlay itself may already be freed.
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
    // The first start wrote the same message, so the log is emptied to make the check below speak
    // of the second video.
    log.Clear();
    Found(Augmentation(), "Poster2");
    ASSERT_TRUE(PumpUntilStarted(2));
    EXPECT_EQ(started[1].target, "Poster2");
    EXPECT_EQ(started[1].position, 0);
    EXPECT_TRUE(log.Contains("Video IN THE BEGIN"));
    // Together with the 10 frames before, this is more than 3.6 s after the loss of the first
    // target.
    Pump(100); // the grace of A's loss ends while B plays
    EXPECT_TRUE(cm->IsVideoContentPlay);
    EXPECT_FALSE(overlay->IsDestroyed());
    EXPECT_FALSE(log.Contains("after 3000 ms is over"));
}

// The grace is there to resume a video that was cut off. This one has reached its end, so there is
// nothing to resume and the loss clears the screen without waiting.
TEST_F(ContentFlowTest, ALossAfterTheEndClearsAtOnceEvenWithTheGrace) {
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1"); // a 2 s clip that does not loop
    ASSERT_TRUE(PumpUntilStarted(1));
    // Waits for the end event and not for a number of frames, because the start depends on the
    // download.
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
    // The server answers on its own thread. The handler waits on the condition until the test sets
    // the flag, which holds the download open for as long as the test needs.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    const std::string file = TempDir::Read(dir / "content/videos/Poster1.mp4");
    server.Route("/videos/Poster1.mp4", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m);
        // The limit lets the handler finish even if the test fails before it sets the flag.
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
    // The loss is not handled yet; the message comes after the download has ended.
    EXPECT_FALSE(log.ContainsPart("isMarkerLost"));
    // Another target seen meanwhile is shaped and hides the scan frame, but starts no second fetch.
    SceneObject* other = Augmentation();
    Found(other, "Poster2");
    Pump(2);
    ExpectScale(PlaneScale(other), {0.9f, 1, 0.5f});
    EXPECT_FALSE(ScanFrameShown());
    Lost(other, "Poster2");
    {
        // The flag is changed under the mutex the handler waits with, and the notification
        // follows, so the wake-up cannot fall between its check and its wait.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return !ui->GetLoadingPanelStatus(); }));
    // Gives a video that was wrongly started a few frames to show up before the list of starts is
    // checked.
    Pump(5);
    EXPECT_TRUE(log.Contains("============= isMarkerLost --> True"));
    EXPECT_TRUE(started.empty());
    // The second poster was recognised while the first was loading, and that recognition caused no
    // request, neither then nor after the release.
    EXPECT_EQ(server.RequestCount("/videos/Poster2.mp4"), 0);
    EXPECT_TRUE(ScanFrameShown());
}

TEST_F(ContentFlowTest, AnUnknownTargetLogsAnErrorSaysSoOnScreenAndChangesNothing) {
    // Before the catalogues exist the recognition waits for the video list while the target is in view, and
    // gives up quietly when it goes.
    auto* cmObj = SceneObject::Create("EarlyContentManager");
    // A coordinator without catalogues or other preparation; the recognition has no list to search
    // yet.
    auto* early = cmObj->Add<ContentManager>();
    Manager::ContentManager = early;
    SceneObject* aug = Augmentation();
    early->TargetRecognized(aug, "Poster1");
    Pump(5);
    EXPECT_TRUE(log.ContainsPart("target 'Poster1' waits for the video list"));
    // Waiting for the list must not be mistaken for a target without a video, which has its own
    // message and notice.
    EXPECT_FALSE(log.ContainsPart("no video content"));
    EXPECT_TRUE(early->IsFirstStart());
    EXPECT_TRUE(ScanFrameShown());
    // The target goes first, then the coordinator, with frames between them in which the waiting
    // recognition can notice that its target is gone.
    Destroy(aug);
    Pump(2);
    Destroy(cmObj);
    Pump(1);
    EXPECT_FALSE(log.ContainsPart("no video content"));
    EXPECT_FALSE(ui->noticePanel->IsActive());

    Start(true);
    // From here on the messages belong to the second part, where the list is loaded and the name
    // is really absent from it.
    log.Clear();
    aug = Augmentation();
    Found(aug, "NoSuchPoster");
    Pump(3);
    EXPECT_TRUE(log.ContainsPart("no video content for target 'NoSuchPoster'"));
    EXPECT_TRUE(ui->noticePanel->IsActive());
    EXPECT_EQ(ui->noticeText->text, Managers::UIManager::kNoVideoNotice);
    // An unknown name leaves the template's shape, the scan frame and the current marker as they
    // were; the notice is the visible result.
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
    // No second recognition follows: the one that was waiting has to notice the list by itself.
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
    // The load counts as finished after a failure too, so nothing waits for ever on a video that
    // is not there.
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return cm->IsContentLoaded(); }));
    Pump(1);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(ui->noticePanel->IsActive());
    EXPECT_EQ(ui->noticeText->text, Managers::UIManager::kVideoMissingNotice);
    // The notice stays for its full time, at 30 frames a second; the two extra frames step past
    // the end.
    Pump(int(Managers::UIManager::kNoticeSeconds * 30) + 2);
    EXPECT_FALSE(ui->noticePanel->IsActive());
}

TEST_F(ContentFlowTest, ADamagedVideoIsReportedAndTheScanFrameComesBackOnLoss) {
    // The file is served normally but holds no video, so the download succeeds and the failure
    // comes from the player.
    TempDir::Write(dir / "content/videos/Poster1.mp4", std::string(4096, 'x'));
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster1");
    ASSERT_TRUE(Testing::PumpUntil(engine, [&] { return log.ContainsPart("VideoPlayer: "); }));
    EXPECT_TRUE(started.empty());
    // The scan frame was hidden at the recognition and does not return with the player's error;
    // the loss below brings it back.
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
    // Counts the ends at the controller, next to the count from the application's events; both
    // have to agree.
    aug->Find<VideoContentController>()->OnVideoEndIsReached.Add([&] { ++ends; });
    // 130 frames are about 4.3 s, so a clip of 2 s wraps at 2 and 4 s and not a third time.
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
    // A scale that neither kind of record sets, so any change by Init is seen.
    aug->Placement().scaleInParent = {3, 3, 3};
    vc->Init(std::nullopt);
    ExpectScale(aug->Placement().scaleInParent, {3, 3, 3});
    EXPECT_FALSE(vc->currentVideoData);

    cm->IsFrontCameraOn = true;
    VideoData record;
    // This name is treated specially: the controller gives its target double size.
    record.name = "AR_VOLMER";
    vc->Init(record);
    // The scale is set, not multiplied: it was 3 and is now 2, where doubling it would give 6.
    ExpectScale(aug->Placement().scaleInParent, {2, 2, 2});
    // The front camera mirrors the plane by x, and the double size stays on the parent, so the two
    // do not mix.
    ExpectScale(vc->planeObj->Placement().scaleInParent, {-0.5f, 1, 0.9f});
    record.name = "Other";
    SceneObject* second = Augmentation();
    second->Find<VideoContentController>()->Init(record);
    // Any other name gets a scale of 1, although the record is otherwise the same.
    ExpectScale(second->Placement().scaleInParent, {1, 1, 1});
}

// Looks at both sides of the limit of 3 s: 80 frames after the loss the overlay and the kept
// position are still there, 15 frames later, at about 3.2 s, both are gone.
TEST_F(ContentFlowTest, AGraceThatRunsOutWithNoVideoClearsTheOverlay) {
    Start(true);
    SceneObject* aug = Augmentation();
    Found(aug, "Poster2");
    ASSERT_TRUE(PumpUntilStarted(1));
    Pump(15);
    Lost(aug, "Poster2");
    Pump(80); // 2.7 s: still within the grace
    EXPECT_FALSE(overlay->IsDestroyed());
    // The position to resume from is kept for as long as the grace runs.
    EXPECT_GT(cm->CurrentVideoStopTime, 0);
    Pump(15);
    EXPECT_TRUE(log.Contains("after 3000 ms is over"));
    EXPECT_TRUE(screenRoot->FindAllBelow<Image>(true).empty());
    EXPECT_EQ(cm->CurrentVideoStopTime, 0);
    Found(Augmentation(), "Poster2");
    ASSERT_TRUE(PumpUntilStarted(2));
    EXPECT_EQ(started[1].position, 0) << "the kept position went with the grace";
}

TEST_F(ContentFlowTest, WithoutANetworkARecognitionWaitsBehindTheNoInternetPopUp) {
    Start(true);
    Reachability::SetOverride(Reachability::Offline);
    // The count so far is taken as the base, so the check does not depend on what was requested
    // during the start.
    const size_t requests = server.RequestCount("/videos/Poster1.mp4");
    Found(Augmentation(), "Poster1");
    Pump(30);
    EXPECT_TRUE(log.Contains("---------NO INTERNET---------"));
    EXPECT_TRUE(ui->noInternetPopUp->IsActive());
    EXPECT_FALSE(ui->GetLoadingPanelStatus()) << "nothing is fetched while there is no network";
    // The recognition has been accepted and hides the scan frame, though its video cannot be
    // fetched yet.
    EXPECT_FALSE(ScanFrameShown());
    EXPECT_EQ(server.RequestCount("/videos/Poster1.mp4"), requests);
    EXPECT_TRUE(started.empty());
    // The network comes back without a new recognition; the one behind the pop-up has to go on by
    // itself and close it.
    Reachability::SetOverride(Reachability::OnlineByCarrierData);
    ASSERT_TRUE(PumpUntilStarted(1));
    EXPECT_FALSE(ui->noInternetPopUp->IsActive());
    EXPECT_FALSE(ui->GetLoadingPanelStatus());
    EXPECT_EQ(started[0].target, "Poster1");
}

// ---- Targets lost and found over time, with their effects ----

namespace {

// A band across the top of the screen: the full-screen effect, magenta so the composed picture shows it.
nlohmann::json BandManifest() {
    // The anchors reach from 0.8 to 1 of the height, the top fifth of the screen, which is the
    // same area BandShare measures.
    return {
        {"format", 1},
        {"assets",
         {{{"name", "Band"},
           {"object",
            {{"name", "Band"},
             {"components",
              {{{"type", "UiRect"}, {"anchorLow", {0, 0.8}}, {"anchorHigh", {1, 1}}, {"sizeOffset", {0, 0}}},
               {{"type", "Image"}, {"sprite", "magenta.png"}}}}}}}}}};
}

// This effect is a sprite in the scene and not a UI element, so it belongs to the target and not
// to the screen.
nlohmann::json SpriteManifest() {
    return {{"format", 1},
            {"assets",
             {{{"name", "Spark"},
               {"object",
                {{"name", "Spark"},
                 {"components", {{{"type", "SpriteRenderer"}, {"sprite", "magenta.png"}}}}}}}}}};
}

// One timeline entry. An end of 00:00:00 is used below for an effect that lasts until the clip
// ends.
nlohmann::json Entry(const char* start, const char* end, const char* effect, bool fullscreen) {
    return {{"timecode", start},
            {"endtimecode", end},
            {"effect", effect},
            {"persistent", false},
            {"fullscreen", fullscreen}};
}

// One action of a scripted sequence, carried out by Run. Found and FoundPaused need a target; Lost
// and Play act on the one found last. The value is a duration for Seconds and a position in the
// clip for UntilClip, and the other kinds ignore it.
struct Step {
    enum Kind { Found, FoundPaused, Lost, Play, Seconds, UntilStarted, UntilClip } kind;
    std::string target;
    double value = 0;
};
Step FoundStep(const char* t) {
    return {Step::Found, t};
}
// The target is recognised but its player waits for a later Play step, which opens a gap between
// the two that a grace can end in.
Step FoundPausedStep(const char* t) {
    return {Step::FoundPaused, t};
}
Step LostStep() {
    return {Step::Lost, ""};
}
Step PlayStep() {
    return {Step::Play, ""};
}
Step For(double s) {
    return {Step::Seconds, "", s};
}
// Waits for one start more than there are when the step begins, so it has to follow the step that
// causes the start.
Step UntilStarted() {
    return {Step::UntilStarted, ""};
}
// Waits for the player's own time, which for a resumed video is not the time since it was found.
Step UntilClip(double s) {
    return {Step::UntilClip, "", s};
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::vector<double> startedAt; // the position of every video start, in order (-1: not checked)
    int bandShown;                 // times the band came on
    bool graceRanOut;              // some grace ran out with no video playing before the last loss
};
// GoogleTest finds this by its name and prints the sequence's name with a failure, in place of the
// raw bytes of the struct.
void PrintTo(const Sequence& s, std::ostream* os) {
    *os << s.name;
}

class LostAndFoundTest : public ContentFlowTest, public ::testing::WithParamInterface<Sequence> {
protected:
    // The served list and bundles are rewritten before Start fetches them. Poster1 is item 0 and
    // Poster2 item 1 of the list.
    void SetUp() override {
        ContentFlowTest::SetUp();
        // Poster1 (2 s, once): a spark on the target from 0.5 to 1.5 s and the band from 1.0 s to its end.
        // Poster2 (2 s, looping): the band from 0.5 to 1.5 s of every pass.
        auto videos = nlohmann::json::parse(TempDir::Read(dir / "content/api/videos.json"));
        videos["items"][0]["timeline"] = {Entry("00:00:00.5", "00:00:01.5", "sparkles", false),
                                          Entry("00:00:01", "00:00:00", "confetti", true)};
        videos["items"][1]["timeline"] = {Entry("00:00:00.5", "00:00:01.5", "confetti", true)};
        TempDir::Write(dir / "content/api/videos.json", videos.dump());
        const std::string png = PngBytes(8, 8, {255, 0, 255, 255});
        // The same bundles are written for both platforms, so the tests do not depend on which
        // folder the client asks for.
        for (const char* platform : {"android", "ios"}) {
            const std::filesystem::path bundles = std::filesystem::path(dir / "content/bundles") / platform;
            std::filesystem::create_directories(bundles);
            WriteZip(bundles / "sparkles",
                     {{"manifest.json", SpriteManifest().dump()}, {"magenta.png", png}});
            WriteZip(bundles / "confetti", {{"manifest.json", BandManifest().dump()}, {"magenta.png", png}});
        }
        // Replaces the sink of the base class, so starts are collected again here, while the count
        // of ends is not kept in these tests.
        AppEvents::SetSink([this](const std::string& e, const nlohmann::json& f) {
            if (e == "video_started")
                started.push_back({f["target"], f["position"]});
            if (e == "effect_shown" && f["effect"] == "confetti")
                ++bandShown;
            if (e == "effect_shown" || e == "effect_hidden") {
                int& open = onScreen[f["effect"].get<std::string>()];
                // Shown adds one and hidden takes one away, per effect. The balance may be 0 or 1:
                // -1 means hidden without being shown, 2 means shown twice in a row.
                open += e == "effect_shown" ? 1 : -1;
                if (open < 0 || open > 1)
                    ADD_FAILURE() << e << " of " << f.dump() << " leaves " << open << " on the screen";
            }
        });
        Screen::SetResolution(60, 100);
    }
    void TearDown() override {
        // The compositor is released first, while the engine and the scene it was attached to
        // still exist.
        compositor.Detach();
        Screen::Reset();
        ContentFlowTest::TearDown();
    }

    void StartWithPicture() {
        Start(true);
        // The root covers the whole screen, so the band's anchors, which are relative to it, give
        // the top fifth of the picture.
        auto* rect = screenRoot->Add<UiRect>();
        rect->anchorLow = {0, 0};
        rect->anchorHigh = {1, 1};
        rect->sizeOffset = {0, 0};
        overlay->SetActive(false); // a still image of the scene: cleared with the overlay, never drawn
        compositor.Attach(engine);
    }

    // Share of the top band's pixels that are magenta in the last composed frame.
    double BandShare() const {
        const cv::Mat& frame = compositor.LastFrame();
        // Before the first composed frame there is nothing to measure, which counts as no band.
        if (frame.empty())
            return 0;
        // Magenta is strong blue and red with little green. The bounds leave some room for
        // blending, and the divisor is the number of pixels in the band, so the result lies
        // between 0 and 1.
        cv::Mat mask;
        cv::inRange(frame(cv::Rect(0, 0, frame.cols, frame.rows / 5)), cv::Scalar(200, 0, 200),
                    cv::Scalar(255, 60, 255), mask);
        return double(cv::countNonZero(mask)) / mask.total();
    }

    // One frame, then what the event log says is on the screen must be what the picture shows.
    void Frame() {
        engine.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool open = onScreen["confetti"] > 0;
        const double share = BandShare();
        // A shown band has to fill more than half of its area and a hidden one at most a
        // hundredth. A share of 0.2 is therefore wrong in both states: too little for a shown
        // band, too much for a hidden one. The assignment at the end of the condition lets the
        // first mismatch through and blocks the later ones.
        if ((open != (share > 0.5) || (!open && share > 0.01)) && !mismatched && (mismatched = true))
            ADD_FAILURE() << "frame " << engine.FrameIndex() << ": the log says the band is "
                          << (open ? "shown" : "hidden") << ", the screen shows " << share << " of it";
    }
    // The limit is in real time and not in frames, because a step may wait for a download. The
    // condition is tested before each frame, so one that already holds costs none.
    bool FrameUntil(const std::function<bool()>& pred, double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            Frame();
        }
        return true;
    }

    void Run(const Step& s) {
        switch (s.kind) {
        case Step::Found:
        case Step::FoundPaused:
            aug = Augmentation();
            player = aug->Find<VideoPlayer>();
            // The one difference between the two kinds of recognition: a paused player waits for
            // Play.
            player->startWhenEnabled = s.kind == Step::Found;
            name = s.target;
            cm->TargetRecognized(aug, name);
            break;
        case Step::Lost:
            Lost(aug, name);
            // Lost has freed the object. The empty pointer also tells the test that no target is
            // left to lose at the end.
            aug = nullptr;
            player = nullptr;
            break;
        case Step::Play:
            player->Play();
            break;
        case Step::Seconds:
            // Adding a half rounds to the nearest frame: 1.2 * 30 may come out just below 36, and
            // cutting it off would lose a frame.
            for (int i = 0; i < int(s.value * 30 + 0.5); ++i)
                Frame();
            break;
        case Step::UntilStarted: {
            const size_t n = started.size() + 1;
            // A failed assertion leaves Run alone, not the test; the test asks for fatal failures
            // after each step.
            ASSERT_TRUE(FrameUntil([&] { return started.size() >= n; }));
            break;
        }
        case Step::UntilClip:
            ASSERT_TRUE(FrameUntil([&] { return player->Time() >= s.value; }));
            break;
        }
    }

    bool mismatched = false; // told once: one fault tends to last many frames
    Compositor compositor;
    std::map<std::string, int> onScreen;
    int bandShown = 0;
    SceneObject* aug = nullptr;
    VideoPlayer* player = nullptr;
    std::string name;
};

} // namespace

// Runs one sequence, then removes whatever target is left and lets its grace pass. Event log and
// picture are compared in each frame on the way, and the starts and the number of times the band
// came on are compared at the end.
TEST_P(LostAndFoundTest, ShownAndHiddenPairUpAndWhatIsHiddenIsOffTheScreen) {
    const Sequence& seq = GetParam();
    StartWithPicture();
    for (const Step& s : seq.steps) {
        Run(s);
        if (HasFatalFailure())
            return;
    }
    // Has to come before the closing loss, whose own grace runs out below and writes the same
    // message.
    EXPECT_EQ(log.Contains("after 3000 ms is over"), seq.graceRanOut);
    // Whatever happened, once the last target is gone and the grace is over nothing is left on the screen.
    if (aug)
        Run(LostStep());
    // Half a second more than the grace, so what it clears is gone from the last frame.
    Run(For(3.5));
    for (auto& [effect, open] : onScreen)
        EXPECT_EQ(open, 0) << effect << " is still on the screen";
    EXPECT_LT(BandShare(), 0.01);
    // The loop below uses one index for both lists, so their lengths have to match first.
    ASSERT_EQ(started.size(), seq.startedAt.size());
    for (size_t i = 0; i < started.size(); ++i)
        if (seq.startedAt[i] >= 0) {
            // A tolerance of 0.1 s is three frames.
            EXPECT_NEAR(started[i].position, seq.startedAt[i], 0.1) << "start " << i;
        }
    // A band that is hidden by a loss and comes back with the resumed video counts twice.
    EXPECT_EQ(bandShown, seq.bandShown);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LostAndFoundTest,
    ::testing::Values(
        Sequence{"FoundAgainWithinTheGrace",
                 {FoundStep("Poster1"), UntilStarted(), UntilClip(1.2), LostStep(), For(1),
                  FoundStep("Poster1"), UntilStarted(), For(1.5)},
                 {0, 1.2},
                 2,
                 false},
        Sequence{"FoundAfterTheGrace",
                 {FoundStep("Poster1"), UntilStarted(), UntilClip(1.2), LostStep(), For(3.5),
                  FoundStep("Poster1"), UntilStarted(), UntilClip(1.2)},
                 {0, 0},
                 2,
                 true},
        Sequence{"TheGraceRunsOutBetweenSpawningAndThePlayersStart",
                 {FoundStep("Poster1"), UntilStarted(), UntilClip(1.2), LostStep(), For(2.8),
                  FoundPausedStep("Poster1"), For(0.5), PlayStep(), UntilStarted(), For(1.5)},
                 {0, 1.2},
                 2,
                 true},
        Sequence{"AnotherTargetWithinTheGrace",
                 {FoundStep("Poster1"), UntilStarted(), UntilClip(1.2), LostStep(), For(0.5),
                  FoundStep("Poster2"), UntilStarted(), For(3.5)},
                 {0, 0},
                 3,
                 false},
        Sequence{"LostAgainWithinTheGraceOfTheFirstLoss",
                 {FoundStep("Poster1"), UntilStarted(), UntilClip(1.1), LostStep(), For(1),
                  FoundStep("Poster1"), UntilStarted(), For(0.3), LostStep(), For(2.5), FoundStep("Poster1"),
                  UntilStarted(), For(1.2)},
                 {0, 1.1, 0}, // the first grace ran out after the second loss
                 3,
                 true},
        Sequence{"ALoopingClipsPasses", {FoundStep("Poster2"), UntilStarted(), For(4.2)}, {0}, 2, false}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// Three fields are minutes, seconds and milliseconds: 1:30:500 is 60 + 30 + 0.5 = 90.5.
TEST(TimeLineConvertTest, ReadsMinutesSecondsAndMilliseconds) {
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("0:05:250"), 5.25f);
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("1:30:500"), 90.5f);
    // Another number of fields gives 0 and no error, whether there are too few or too many.
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("05:250"), 0.0f);
    EXPECT_FLOAT_EQ(ContentManager::TimeLineConvert("1:2:3:4"), 0.0f);
    // With three fields, each of them has to be a number; a letter or an empty field throws.
    EXPECT_THROW(ContentManager::TimeLineConvert("0:x5:250"), FormatError);
    EXPECT_THROW(ContentManager::TimeLineConvert("0::250"), FormatError);
    // 2.125 can be written exactly in binary, so this is a true tie and shows the rounding rule;
    // 2.12 is chosen since its last digit is even.
    EXPECT_DOUBLE_EQ(ContentManager::RoundSeconds(2.125), 2.12); // halves to the even neighbour
    EXPECT_DOUBLE_EQ(ContentManager::RoundSeconds(1.999), 2.0);
}
