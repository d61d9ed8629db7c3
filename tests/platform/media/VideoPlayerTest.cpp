/*
 * Plays short indexed clips through VideoPlayer inside an Engine, mostly with a fixed time step,
 * and reads back which picture is showing. MakePlayer ties the player's events to lists in the
 * fixture, so a test can compare the exact frame numbers at which playback started or ended. Where
 * clip and loop both run at 30 fps, frame 0 shows the starting picture, so N steps after a fresh
 * start picture N - 1 is on show. A start or a seek becomes visible in the next Step, so tests
 * take one before they look.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/media/TestVideos.h"
#include "platform/media/VideoPlayer.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using namespace Tovrel::Senvale::Platform;

namespace {

// One-second clips at 30 fps, made once for all tests.
class VideoPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        clip_ = MakeIndexedClip(*dir_, "clip.mp4", {.frames = 30, .fps = 30, .keyframeInterval = 10});
        sound_ = MakeIndexedClip(*dir_, "sound.mp4", {.frames = 30, .fps = 30, .audioRate = 48000});
    }
    static void TearDownTestSuite() { delete dir_; }

    // The handlers and the loop setting are in place before the address, so no event that follows
    // from it can be missed. With an empty url the test sets the address itself later. The
    // handlers note the frame index at which they run, not the playing time.
    VideoPlayer* MakePlayer(const std::string& url = "", bool looping = false) {
        SceneObject* go = SceneObject::Create("video");
        auto* p = go->Add<VideoPlayer>();
        p->loops = looping;
        p->Started.Add([this](VideoPlayer*) { startedAt.push_back(Clock::FrameIndex()); });
        p->Ended.Add([this](VideoPlayer*) { loopsAt.push_back(Clock::FrameIndex()); });
        p->Failed.Add([this](VideoPlayer*, const std::string& e) { errors.push_back(e); });
        if (!url.empty())
            p->SetUrl(url);
        return p;
    }
    static int Shown(VideoPlayer* p) { return FrameIndexOf(p->CurrentFrame()); }

    static inline TempDir* dir_ = nullptr;
    static inline std::string clip_, sound_;
    // With fixedStep each Step moves game time on by 1/fps however long it really takes, which
    // makes the frame numbers in the tests exact.
    std::unique_ptr<Engine> engine = std::make_unique<Engine>(EngineOptions{.fixedStep = true, .fps = 30});
    std::vector<long> startedAt, loopsAt;
    std::vector<std::string> errors;
};

TEST_F(VideoPlayerTest, PlaysByItselfOnceGivenAnAddressAndFollowsGameTime) {
    VideoPlayer* p = MakePlayer(clip_);
    // Half the clip's size, so the picture is scaled on its way into the texture. The index stays
    // readable because FrameIndexOf works out the cell size from the picture it is given.
    p->outputTexture = std::make_shared<RenderTarget>(80, 48);
    EXPECT_FALSE(p->IsPrepared());
    engine->Step();
    ASSERT_TRUE(p->IsPrepared()) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(startedAt, std::vector<long>{0});
    EXPECT_TRUE(p->IsPlaying());
    EXPECT_NEAR(p->Length(), 1.0, 1e-9);
    EXPECT_EQ(p->FrameCount(), 30);
    for (int n = 0; n < 30; ++n) {
        // The step that prepared the player already showed picture 0, so the first turn takes
        // none. That makes 30 steps in all, one short of the clip's end.
        if (n > 0)
            engine->Step();
        EXPECT_EQ(Shown(p), n) << "frame " << n;
        EXPECT_EQ(p->Frame(), n);
        EXPECT_NEAR(p->Time(), n / 30.0, 1e-9);
        EXPECT_EQ(FrameIndexOf(p->outputTexture->Picture()), n);
    }
    EXPECT_EQ(p->outputTexture->Width(), 80);
    EXPECT_TRUE(loopsAt.empty());
}

// The picture at each step is the one the file has at that game time, whatever the loop's rate.
class VideoPlayerRateTest : public VideoPlayerTest, public ::testing::WithParamInterface<double> {};

TEST_P(VideoPlayerRateTest, ShowsThePictureOfTheFileAtEachGameTime) {
    // The old engine goes first; assigning straight away would construct the second while the
    // first was still alive.
    engine.reset();
    engine = std::make_unique<Engine>(EngineOptions{.fixedStep = true, .fps = GetParam()});
    VideoPlayer* p = MakePlayer(clip_);
    engine->Step();
    std::vector<int> shown, expected;
    for (int n = 0; n < 20; ++n, engine->Step()) {
        shown.push_back(Shown(p));
        // At 24 fps frame 1 falls on 1.25, so picture 1, and frame 4 exactly on 5; the 1e-6 keeps
        // such an exact value from dropping to 4 through rounding error. The slowest rate gets to
        // 23.75 in 20 frames, so the 30 pictures are enough.
        expected.push_back(static_cast<int>(std::floor(n / GetParam() * 30 + 1e-6)));
    }
    EXPECT_EQ(shown, expected);
}

// Test names cannot hold a decimal point, so the rate is cut to a whole number; two rates with the
// same whole part would clash.
INSTANTIATE_TEST_SUITE_P(Rates, VideoPlayerRateTest, ::testing::Values(24.0, 30.0, 60.0, 45.0),
                         [](const auto& info) { return "Fps" + std::to_string(int(info.param)); });

TEST_F(VideoPlayerTest, StartsWhereTimeWasSetBeforeItWasPrepared) {
    VideoPlayer* p = MakePlayer(clip_);
    p->SetTime(0.5);
    EXPECT_DOUBLE_EQ(p->Time(), 0.5);
    engine->Step();
    // 0.5 s is picture 15: the starting step shows the set time itself, without moving on first.
    // Three more steps add 0.1 s.
    EXPECT_EQ(Shown(p), 15);
    engine->RunFrames(3);
    EXPECT_EQ(Shown(p), 18);
    EXPECT_NEAR(p->Time(), 0.6, 1e-9);
}

TEST_F(VideoPlayerTest, SeekingWhilePlayingShowsTheNewPositionNextFrame) {
    VideoPlayer* p = MakePlayer(clip_);
    engine->RunFrames(5);
    // 0.8 s is picture 24. Unlike a start, a seek during play is followed by the step's own
    // advance, hence 25; in the same way 0.1 s gives 4 rather than 3.
    p->SetTime(0.8);
    engine->Step();
    EXPECT_EQ(Shown(p), 25); // one step after the seek
    p->SetTime(0.1);
    engine->Step();
    EXPECT_EQ(Shown(p), 4);
    engine->Step();
    EXPECT_EQ(Shown(p), 5);
}

TEST_F(VideoPlayerTest, LoopingClipEndsAtEveryWrap) {
    VideoPlayer* p = MakePlayer(clip_, true);
    // The steps are frames 0 to 95. The clip wraps every 30 frames, and 95 is 5 past the wrap at
    // 90.
    engine->RunFrames(96);
    EXPECT_EQ(startedAt, std::vector<long>{0});
    EXPECT_EQ(loopsAt, (std::vector<long>{30, 60, 90}));
    EXPECT_TRUE(p->IsPlaying());
    EXPECT_EQ(Shown(p), 5);
    EXPECT_NEAR(p->Time(), 5 / 30.0, 1e-6);
}

TEST_F(VideoPlayerTest, ClipThatDoesNotLoopStopsAtItsEndOnce) {
    VideoPlayer* p = MakePlayer(clip_, false);
    engine->RunFrames(29 + 1);
    EXPECT_TRUE(loopsAt.empty());
    EXPECT_EQ(Shown(p), 29);
    // Frame 30 brings the time to 1.0 s, the clip's length, and reports the end. The other 39
    // steps must not report it again.
    engine->RunFrames(40);
    EXPECT_EQ(loopsAt, std::vector<long>{30});
    EXPECT_FALSE(p->IsPlaying());
    EXPECT_DOUBLE_EQ(p->Time(), p->Length());
    EXPECT_EQ(Shown(p), 29);

    p->Play(); // again, from the start
    engine->Step();
    // 70 steps came before, so the restart falls on frame 70 and raises Started a second time.
    EXPECT_EQ(startedAt, (std::vector<long>{0, 70}));
    EXPECT_EQ(Shown(p), 0);
}

TEST_F(VideoPlayerTest, ResumingAtTheEndOfALoopingClipWrapsAtOnce) {
    VideoPlayer* p = MakePlayer(clip_, true);
    p->SetTime(0.95);
    // Frame 0 is at 0.95 s, frame 1 at 0.983 s and frame 2 at 1.017 s, past the end, so it wraps
    // to picture 0.
    engine->RunFrames(3);
    EXPECT_EQ(loopsAt, std::vector<long>{2});
    EXPECT_EQ(Shown(p), 0);
}

TEST_F(VideoPlayerTest, PreparedBeforeItHasAnAddressWaitsForOne) {
    // The content controller's order: Prepare on enable, address later.
    VideoPlayer* p = MakePlayer();
    p->Prepare();
    engine->RunFrames(3);
    EXPECT_FALSE(p->IsPrepared());
    EXPECT_TRUE(startedAt.empty());
    // Frames 0 to 2 went by without an address, so playback starts at frame 3, with no second call
    // to Prepare. 0.2 s is picture 6.
    p->SetUrl(clip_);
    p->SetTime(0.2);
    engine->Step();
    EXPECT_EQ(startedAt, std::vector<long>{3});
    EXPECT_EQ(Shown(p), 6);
}

TEST_F(VideoPlayerTest, WithoutStartWhenEnabledItWaitsForPlay) {
    VideoPlayer* p = MakePlayer();
    // Switched off before the address is given, so the player cannot start by itself. The clip is
    // prepared all the same, and the two frames spent waiting do not count as playing time: Play
    // begins at picture 0.
    p->startWhenEnabled = false;
    p->SetUrl(clip_);
    p->Prepare();
    engine->RunFrames(2);
    EXPECT_TRUE(p->IsPrepared());
    EXPECT_FALSE(p->IsPlaying());
    EXPECT_TRUE(startedAt.empty());
    p->Play();
    engine->Step();
    EXPECT_EQ(startedAt, std::vector<long>{2});
    EXPECT_EQ(Shown(p), 0);
}

TEST_F(VideoPlayerTest, ANewAddressReplacesTheClip) {
    std::string other = MakeIndexedClip(*dir_, "other.mp4", {.frames = 10, .fps = 30});
    VideoPlayer* p = MakePlayer(clip_);
    engine->RunFrames(20);
    // The old clip is dropped at once, not at the next step. The new one starts at picture 0
    // although the old one had reached 19.
    p->SetUrl(other);
    EXPECT_FALSE(p->IsPrepared());
    engine->Step();
    EXPECT_NEAR(p->Length(), 10 / 30.0, 1e-9);
    EXPECT_EQ(Shown(p), 0);
    EXPECT_EQ(startedAt, (std::vector<long>{0, 20}));
}

TEST_F(VideoPlayerTest, DisablingPausesAndKeepsThePosition) {
    VideoPlayer* p = MakePlayer(clip_);
    engine->RunFrames(10);
    p->SetEnabled(false);
    EXPECT_NEAR(p->Time(), 9 / 30.0, 1e-9);
    engine->RunFrames(5);
    EXPECT_NEAR(p->Time(), 9 / 30.0, 1e-9);
    p->SetEnabled(true);
    // The player was stopped at picture 9. These two steps move it on by one picture only, so the
    // result is 10 and not 11.
    engine->RunFrames(2);
    EXPECT_EQ(Shown(p), 10);
}

TEST_F(VideoPlayerTest, AReleasedTextureIsMadeAgainAtTheNextDraw) {
    VideoPlayer* p = MakePlayer(clip_);
    // Made without a size, so it takes the clip's width of 160 when it is drawn, and again when it
    // is drawn after Release.
    p->outputTexture = std::make_shared<RenderTarget>();
    engine->RunFrames(3);
    ASSERT_TRUE(p->outputTexture->IsCreated());
    p->outputTexture->Release();
    EXPECT_FALSE(p->outputTexture->IsCreated());
    engine->Step();
    ASSERT_TRUE(p->outputTexture->IsCreated());
    EXPECT_EQ(FrameIndexOf(p->outputTexture->Picture()), 3);
    EXPECT_EQ(p->outputTexture->Width(), 160);
}

// A texture of the clip's own size keeps the decoded picture instead of a copy; that is only sound while no
// later picture is decoded into the memory of an earlier one, which this holds the decoder to.
TEST_F(VideoPlayerTest, ATextureOfTheClipsSizeSharesEachPictureAndKeepsItUnchanged) {
    VideoPlayer* p = MakePlayer(clip_);
    p->outputTexture = std::make_shared<RenderTarget>();
    auto fixed = std::make_shared<RenderTarget>(160, 96, true); // another shape: its own picture
    engine->RunFrames(2);
    fixed->DrawHandedOver(p->CurrentFrame());
    // Comparing data pointers tells a shared picture from a copy, which equal pixels could not.
    EXPECT_NE(fixed->Picture().data, p->CurrentFrame().data);
    EXPECT_EQ(fixed->Picture().channels(), 4);
    std::vector<cv::Mat> held;
    for (int n = 0; n < 12; ++n, engine->Step()) { // past the decoder's queue, and a key frame
        ASSERT_EQ(p->outputTexture->Picture().data, p->CurrentFrame().data) << "frame " << n + 1;
        // Copying a cv::Mat copies the header and shares the pixels, so a later picture decoded
        // into the same memory would change the index of the one held here.
        held.push_back(p->outputTexture->Picture());
    }
    // The first picture was held after two steps, so it is picture 1, and the twelfth is picture
    // 12.
    for (size_t n = 0; n < held.size(); ++n)
        EXPECT_EQ(FrameIndexOf(held[n]), int(n) + 1) << "picture of frame " << n + 1;
    // Two steps before the loop and twelve in it, with one draw each.
    EXPECT_EQ(p->outputTexture->DrawCount(), 14);
}

TEST_F(VideoPlayerTest, FramesOnlyPlayerLeavesTheTextureAloneAndHandsOutFrames) {
    VideoPlayer* p = MakePlayer();
    p->output = VideoOutput::FramesOnly;
    p->outputTexture = std::make_shared<RenderTarget>();
    std::vector<long> ready;
    p->FrameShown.Add([&](VideoPlayer*, long f) { ready.push_back(f); });
    p->SetUrl(clip_);
    engine->RunFrames(3);
    // In this mode the target is not drawn to; the picture is reached through CurrentTexture
    // instead.
    EXPECT_FALSE(p->outputTexture->IsCreated());
    EXPECT_EQ(ready, (std::vector<long>{0, 1, 2}));
    ASSERT_NE(p->CurrentTexture(), nullptr);
    EXPECT_EQ(FrameIndexOf(p->CurrentTexture()->Picture()), 2);
}

TEST_F(VideoPlayerTest, SoundIsHandedOnUnlessTrackZeroIsMuted) {
    VideoPlayer* p = MakePlayer();
    size_t samples = 0;
    double energy = 0;
    p->audioSink = [&](const float* pcm, size_t frames, int channels, int rate) {
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, 48000);
        samples += frames;
        for (size_t i = 0; i < frames * channels; ++i)
            energy += pcm[i] * pcm[i];
    };
    p->SetUrl(sound_);
    engine->RunFrames(16);
    EXPECT_EQ(p->AudioTrackCount(), 1);
    // The starting frame hands on nothing; each of the 15 after it brings 48000 / 30 = 1600
    // samples per channel.
    EXPECT_EQ(samples, 15u * 1600u); // game time 0.5 s of sound after the starting frame
    // A tone with peak 0.5 averages 0.125 when squared, about 6000 over these 48000 floats, so the
    // bound of 100 merely rules out silence.
    EXPECT_GT(energy, 100.0);

    p->SetTrackMuted(0, true);
    EXPECT_TRUE(p->IsTrackMuted(0));
    size_t before = samples;
    // These are frames 16 to 20, well before the clip ends, so it is the mute and not the end that
    // holds the count still.
    engine->RunFrames(5);
    EXPECT_EQ(samples, before);
}

TEST_F(VideoPlayerTest, AFileThatCannotBePlayedIsReportedAndNothingStarts) {
    std::string bad = dir_->File("bad.mp4");
    std::ofstream(bad) << "not a video";
    // Set up before the player exists, so that it is there when the failed open is logged.
    LogCapture log;
    VideoPlayer* p = MakePlayer(bad);
    engine->RunFrames(5);
    EXPECT_FALSE(p->IsPrepared());
    EXPECT_FALSE(p->IsPlaying());
    EXPECT_TRUE(startedAt.empty());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(bad), std::string::npos);
    EXPECT_TRUE(log.ContainsPart("VideoPlayer: Cannot open video '" + bad + "'"));
    EXPECT_TRUE(p->CurrentFrame().empty());
}

TEST_F(VideoPlayerTest, DestroyedWhileOpeningDoesNoHarm) {
    // In real time the loop does not wait for the file, so the object can go while the worker opens it.
    engine.reset();
    engine = std::make_unique<Engine>(EngineOptions{.fixedStep = false, .fps = 30});
    for (int i = 0; i < 5; ++i) {
        VideoPlayer* p = MakePlayer(clip_);
        Destroy(&p->Object());
        engine->Step();
    }
    // All five players have been told to go by now, so a start counted after this point could only
    // come from an open that finished late.
    size_t before = startedAt.size();
    engine->RunFrames(3);
    EXPECT_EQ(startedAt.size(), before);
}

TEST_F(VideoPlayerTest, CopiesTakeTheSettingsNotThePlayback) {
    VideoPlayer* p = MakePlayer(clip_, true);
    p->outputTexture = std::make_shared<RenderTarget>();
    p->SetTrackMuted(0, true);
    engine->RunFrames(10);
    SceneObject* copy = SceneObject::Clone(p->Object());
    auto* q = copy->Find<VideoPlayer>();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->Url(), clip_);
    EXPECT_TRUE(q->loops);
    EXPECT_TRUE(q->IsTrackMuted(0));
    // Both players hold the same texture, so the copy's own picture is read through CurrentFrame
    // below.
    EXPECT_EQ(q->outputTexture, p->outputTexture);
    EXPECT_FALSE(q->IsPrepared());
    EXPECT_DOUBLE_EQ(q->Time(), 0);
    engine->Step();
    // Play was not called on the copy: it has the address and starts by itself in its first step,
    // at picture 0.
    EXPECT_TRUE(q->IsPlaying());
    EXPECT_EQ(FrameIndexOf(q->CurrentFrame()), 0);
}

TEST_F(VideoPlayerTest, ATruncatedFilePlaysWhatItHasAndSaysSo) {
    std::string cut = MakeIndexedClip(*dir_, "cut.mp4", {.frames = 60, .fps = 30, .size = {320, 192}});
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    LogCapture log;
    VideoPlayer* p = MakePlayer(cut);
    engine->RunFrames(70);
    EXPECT_EQ(startedAt, std::vector<long>{0});
    EXPECT_EQ(loopsAt, std::vector<long>{60}) << "the clip's length is what its header says";
    // Failed is raised here although the clip plays on to its full length, and only once in 70
    // steps.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(cut), std::string::npos);
    EXPECT_TRUE(log.ContainsPart("VideoPlayer: Video '" + cut + "'"));
    EXPECT_GT(Shown(p), 0);
}

} // namespace
