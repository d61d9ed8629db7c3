/*
 * Checks recording to MP4 and the microphone input beside it: the clock that times frames, the
 * recorder whose worker encodes them, and sound taken from a clip or a file. A recorder test
 * starts a recorder on a path, commits frames with explicit times and calls Finish, which steps
 * the engine until the result callback has run; the file is looked at after that. Game speed and
 * the microphone's file are static state, so the tests that change them set them back.
 */
#include <cmath>
#include <filesystem>
#include <limits>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "MediaProbe.h"
#include "TempDir.h"
#include "platform/base/Budgets.h"
#include "platform/base/Log.h"
#include "platform/capture/Microphone.h"
#include "platform/capture/Mp4Writer.h"
#include "platform/capture/Recorder.h"
#include "platform/loop/Engine.h"
#include "platform/loop/TimeSource.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Testing;
namespace fs = std::filesystem;

namespace {

// The same seed gives the same picture. Noise compresses badly, which keeps the encoder busy and
// makes the file grow fast. The upper bound of a uniform fill is exclusive, so 256 gives the full
// byte range.
cv::Mat Noise(int w, int h, int seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

// With wait set, a full queue holds up CommitFrame until there is room; without it the frame is
// dropped and counted.
MediaRecorder::Options Small(bool wait, size_t queue = 8) {
    MediaRecorder::Options o;
    o.width = 64;
    o.height = 48;
    o.frameRate = 30;
    o.waitWhenFull = wait;
    o.queueFrames = queue;
    return o;
}

// Steps the loop until the recorder's worker has handed back its result.
struct Outcome {
    bool done = false;
    std::string path, error;
};
// Frames carry only their start times, so lastFrameLength says how long the last one is shown: 90
// frames at 30 a second begin their last at 89/30 s, and 1/30 s more makes 3 s.
Outcome Finish(Engine& engine, MediaRecorder& r, double lastFrameLength = 0) {
    Outcome out;
    r.FinishWriting(
        [&](const std::string& p, const std::string& e) {
            out.done = true;
            out.path = p;
            out.error = e;
        },
        lastFrameLength);
    // The bound is 30 real seconds, since game time in a fixed-step run passes as fast as the
    // steps do.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!out.done && std::chrono::steady_clock::now() < end)
        engine.Step();
    return out;
}

TEST(RecorderClockTest, FollowsGameTimeInFixedStepRuns) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    // The clock is made after some frames have run, to show that it counts from its own start: 90
    // frames give 3.0 s, where 93 would give 3.1 s.
    engine.RunFrames(3);
    RecorderClock clock;
    EXPECT_TRUE(clock.FollowsGameTime());
    engine.RunFrames(90); // however fast the steps really ran
    EXPECT_NEAR(clock.Seconds(), 3.0, 1e-9);
}

TEST(RecorderClockTest, FollowsTheWallClockInRealTime) {
    ManualTimeSource wall(100);
    Engine engine{{.fixedStep = false, .fps = 30, .time = &wall}};
    engine.RunFrames(2);
    RecorderClock clock;
    EXPECT_FALSE(clock.FollowsGameTime());
    wall.Advance(0.25);
    EXPECT_NEAR(clock.Seconds(), 0.25, 1e-9) << "before any step: it is the wall clock, not the frames";
    Clock::GameSpeed = 0.5f;
    engine.RunFrames(1);
    // The wall has now moved 0.25 + 0.75 = 1.0 s since the clock was made. Had the half game speed
    // counted, the reading would be lower.
    wall.Advance(0.75);
    EXPECT_NEAR(clock.Seconds(), 1.0, 1e-9) << "game speed does not change it";
    Clock::GameSpeed = 1.0f;
}

TEST(MediaRecorderTest, FixedStepWaitsSoEveryFrameReachesTheFile) {
    TempDir dir;
    Engine engine{{.fixedStep = true, .fps = 30}};
    MediaRecorder r;
    // With room for a single frame, a tight loop of 90 commits can outrun the worker, so the frame
    // count holds only if CommitFrame waits.
    ASSERT_TRUE(r.Start(dir / "all.mp4", Small(true, 1)));
    for (int i = 0; i < 90; ++i)
        r.CommitFrame(Noise(64, 48, i), i / 30.0);
    EXPECT_EQ(r.FramesDropped(), 0);
    Outcome out = Finish(engine, r, 1 / 30.0);
    ASSERT_EQ(out.error, "");
    MediaProbe p = MediaProbe::Of(out.path);
    ASSERT_NE(p.Stream("h264"), nullptr);
    EXPECT_EQ((*p.Stream("h264"))["nb_frames"], "90");
    EXPECT_NEAR(p.duration, 3.0, 1e-3);
}

TEST(MediaRecorderTest, RealTimeDropsAndCountsWhenTheEncoderFallsBehind) {
    TempDir dir;
    Engine engine{{.fixedStep = true, .fps = 30}};
    LogCapture log;
    // The picture is 100 times the size of the usual 64 by 48 one and the queue holds one frame,
    // so commits made without a pause overtake the encoder.
    MediaRecorder::Options o = Small(false, 1);
    o.width = 640;
    o.height = 480;
    MediaRecorder r;
    ASSERT_TRUE(r.Start(dir / "some.mp4", o));
    cv::Mat big = Noise(640, 480, 1);
    for (int i = 0; i < 200; ++i)
        r.CommitFrame(big, i / 30.0);
    EXPECT_GT(r.FramesDropped(), 0);
    // A frame counts either as committed or as dropped, so the two add up to the 200 calls, and
    // the file must hold exactly the committed ones.
    EXPECT_EQ(r.FramesCommitted() + r.FramesDropped(), 200);
    Outcome out = Finish(engine, r);
    ASSERT_EQ(out.error, "");
    EXPECT_TRUE(log.ContainsPart(std::to_string(r.FramesDropped()) + " of 200 frames were dropped"));
    EXPECT_EQ((*MediaProbe::Of(out.path).Stream("h264"))["nb_frames"], std::to_string(r.FramesCommitted()));
}

TEST(MediaRecorderTest, FramesKeepTheirTimesAndSoundEndsWithThePicture) {
    TempDir dir;
    Engine engine{{.fixedStep = true, .fps = 30}};
    MediaRecorder::Options o = Small(true);
    o.sampleRate = 48000;
    o.channels = 2;
    MediaRecorder r;
    ASSERT_TRUE(r.Start(dir / "vfr.mp4", o));
    // 144000 floats are 72000 samples for each of two channels, or 1.5 s at 48000 Hz.
    // CommitSamples is given the count per channel, hence the division by two.
    std::vector<float> sound(48000 * 2 * 3 / 2, 0.25f);
    // Uneven times, as a real-time run gives them.
    for (double t : {0.0, 0.1, 0.15, 0.6, 1.4})
        r.CommitFrame(Noise(64, 48, static_cast<int>(t * 10)), t);
    r.CommitSamples(sound.data(), sound.size() / 2);
    // The last picture starts at 1.4 s and lasts 0.1 s, so the picture ends at 1.5 s, together
    // with the sound.
    Outcome out = Finish(engine, r, 0.1);
    ASSERT_EQ(out.error, "");
    MediaProbe p = MediaProbe::Of(out.path);
    EXPECT_NE(p.Stream("aac"), nullptr);
    EXPECT_NEAR(p.duration, 1.5, 0.03);
}

TEST(MediaRecorderTest, NothingRecordedIsAFailureWithNoFileLeft) {
    TempDir dir;
    Engine engine{{.fixedStep = true, .fps = 30}};
    MediaRecorder r;
    ASSERT_TRUE(r.Start(dir / "empty.mp4", Small(true)));
    // Start has succeeded, so the lack of frames comes out only here, as an error with an empty
    // path.
    Outcome out = Finish(engine, r);
    EXPECT_EQ(out.path, "");
    EXPECT_NE(out.error, "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The file-size limit stands in for a full disk: writes fail half-way and the app must go on.
TEST(MediaRecorderDeathTest, WriteFailingHalfWayLeavesNoFileAndTheNextRecordingWorks) {
    TempDir dir;
    // Every recorder is gone (its worker joined) before the child exits.
    auto check = [&]() -> int {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit small = limit;
        // The limit of 204800 bytes stays for the rest of the child. One raw 320 by 240 frame is
        // 230400 bytes, so 120 of noise run past it, while the ten small frames of the next
        // recording are 92160 bytes even before encoding.
        small.rlim_cur = 200 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        Engine engine{{.fixedStep = true, .fps = 30}};
        MediaRecorder::Options o = Small(true);
        o.width = 320;
        o.height = 240;
        o.keyframeInterval = 1;
        {
            MediaRecorder r;
            if (!r.Start(dir / "big.mp4", o))
                return 10;
            // A failed write may show during the commits, which ends the loop early, or only while
            // finishing, so the verdict is taken from the outcome.
            for (int i = 0; i < 120 && !r.Failed(); ++i)
                r.CommitFrame(Noise(320, 240, i), i / 30.0);
            Outcome out = Finish(engine, r);
            if (out.error.empty())
                return 11;
            if (!fs::is_empty(dir.path()))
                return 12; // neither the recording nor its temporary may stay
        }
        MediaRecorder next;
        if (!next.Start(dir / "next.mp4", Small(true)))
            return 13;
        for (int i = 0; i < 10; ++i)
            next.CommitFrame(Noise(64, 48, i), i / 30.0);
        Outcome out = Finish(engine, next);
        if (!out.error.empty() || !fs::exists(dir / "next.mp4"))
            return 14;
        return 0;
    };
    // _exit leaves out the exit handlers and static destructors that the child inherited from the
    // test process.
    auto run = [&] { _exit(check()); };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(MicrophoneTest, ClipFeedResamplesAndSpreadsOverChannels) {
    auto clip = std::make_shared<AudioClip>(24000, 1);
    std::vector<float> ramp(1000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 1000;
    // The clip has half the output rate, so output frame i reads source position i / 2: frame 1
    // falls at 0.5, between 0 and 0.001, and frame 99 at 49.5. With two channels, frame i begins
    // at out[2 * i].
    ClipFeed feed(clip, 48000, 2);
    clip->Append(ramp.data(), ramp.size());
    std::vector<float> out(2 * 100);
    feed.Read(out.data(), 100);
    EXPECT_FLOAT_EQ(out[0], 0);
    EXPECT_FLOAT_EQ(out[1], 0) << "both channels";
    EXPECT_NEAR(out[2 * 1], 0.0005f, 1e-6) << "halfway between the first two samples";
    EXPECT_NEAR(out[2 * 99], 49.5f / 1000, 1e-6);
    // Past what was heard: silence until the microphone catches up.
    std::vector<float> late(2 * 2000);
    // The first read used up 50 of the 1000 samples. The 950 left fill about 1900 of these 2000
    // frames, so the end of the buffer has no source.
    feed.Read(late.data(), 2000);
    EXPECT_FLOAT_EQ(late.back(), 0);
}

TEST(MicrophoneTest, FileStandsInForTheDeviceInStepWithGameTime) {
    TempDir dir;
    WriteToneWav(dir / "tone.wav", 16000, 2);
    Engine engine{{.fixedStep = true, .fps = 30}};
    Microphone::UseFile(dir / "tone.wav");
    ASSERT_EQ(Microphone::Devices(), std::vector<std::string>{dir / "tone.wav"});
    auto clip = Microphone::Start("", true, 30, 44100);
    ASSERT_NE(clip, nullptr) << Microphone::LastError();
    EXPECT_EQ(Microphone::GetPosition(""), 0);
    // The first frame is at time 0, so 31 frames span 30 steps of 1/30 s, which is one second.
    engine.RunFrames(31);
    EXPECT_EQ(Microphone::GetPosition(""), 44100) << "one second heard after one second of game time";
    engine.RunFrames(90);
    EXPECT_EQ(clip->Written(), 88200) << "the file ends after 2 s";
    Microphone::End("");
    EXPECT_FALSE(Microphone::IsRecording(""));

    TempDir::Write(dir / "text.wav", "RIFF but not really");
    Microphone::UseFile(dir / "text.wav");
    EXPECT_EQ(Microphone::Start("", true, 30, 44100), nullptr);
    EXPECT_NE(Microphone::LastError().find("cannot be used"), std::string::npos) << Microphone::LastError();
    // UseFile works on the class as a whole, so its effect is dropped before the folder holding
    // the file goes.
    Microphone::Reset();
}

} // namespace

TEST(MicrophoneFile, SamplesThatAreNoNumberAreSilenceAndALowRateStopsAtTheLimit) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> samples(4800, 0.25f);
    // Stepping by 7 moves i % 3 on by one each time, so the three kinds take turns: 0 gives NaN, 7
    // infinity, 14 minus infinity, 21 NaN again.
    for (size_t i = 0; i < samples.size(); i += 7)
        samples[i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
    WriteFloatWav(dir / "bad.wav", 48000, samples);
    std::vector<float> out;
    ASSERT_EQ(Microphone::DecodeFile(dir / "bad.wav", 48000, out), "");
    ASSERT_FALSE(out.empty());
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));

    // 22,000 samples at 1 Hz are six hours at the output rate: decoding stops at the limit, in pieces.
    WriteFloatWav(dir / "slow.wav", 1, std::vector<float>(22000, 0.5f));
    out.clear();
    ASSERT_EQ(Microphone::DecodeFile(dir / "slow.wav", 48000, out), "");
    // Unlimited, the result would be 22000 * 48000 = 1056000000 floats. Stopping at the limit is
    // not an error: the returned text is empty and the samples up to there are kept.
    EXPECT_EQ(out.size(), size_t(Budgets::kMicFileSeconds * 48000));
}
