/*
 * Exercises the static interface of CaptureCore directly: creating and destroying the single core,
 * taking photos, and recording video with sound from the microphone, from the scene's mix or with
 * none. SetCapture must come before a photo or a recording, and settings are handed over before
 * it. Photos are compared with the frame the compositor rendered, while finished videos are opened
 * with MediaProbe to check streams, size and length. The core and its events are static, so
 * handlers that refer to a test's local variables are removed at its end.
 */
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "CaptureFixture.h"
#include "capture/CaptureControl.h"
#include "capture/HideWhenCapture.h"
#include "platform/capture/Mp4Writer.h"
#include "platform/media/AudioListener.h"
#include "platform/media/AudioMixer.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using namespace Tovrel::Utils::CaptureAndShare;
namespace fs = std::filesystem;

namespace {

// The texts are compared with the log, so a change of wording in CaptureCore has to be made here
// too.
const char* kNoCoreGet = "[CaptureCore] 'CaptureCoreInstance' is null! Please, before get CaptureCore, "
                         "create it via 'SetCapture'.";
const char* kNoCoreUse = "[CaptureCore] 'CaptureCoreInstance' is null! Please, before use FrameCapture, "
                         "create capture instance via "
                         "'SetCapture'.";

using CoreTest = CaptureTest;

// With no core, queries return null, false or an empty path, and operations do nothing but log. Of
// the first four calls three leave the "get" message; the next four leave the "use" message, the
// path query among them.
TEST_F(CoreTest, WithoutACoreEveryOperationSaysSo) {
    EXPECT_FALSE(CaptureCore::CaptureCoreInstanced());
    EXPECT_EQ(CaptureCore::GetCaptureCoreInstance(), nullptr);
    EXPECT_FALSE(CaptureCore::LastContentIsVideo());
    EXPECT_FALSE(CaptureCore::VideoNowRecording());
    EXPECT_EQ(log.Count(kNoCoreGet), 3u);
    EXPECT_EQ(CaptureCore::GetLastContentPass(), "");
    // The callback must not run at all: it would be given a path that no photo stands behind.
    CaptureCore::FrameCapture([](const std::string&) { FAIL(); });
    CaptureCore::StartVideoRecord();
    CaptureCore::EndVideoRecord();
    EXPECT_EQ(log.Count(kNoCoreUse), 4u);
    // Destroying a core that does not exist is allowed and adds no error, so clean-up code need
    // not ask first.
    size_t errors = log.Errors().size();
    CaptureCore::KillRecorder();
    EXPECT_EQ(log.Errors().size(), errors);
}

TEST_F(CoreTest, SetCaptureNeedsSomeCamera) {
    // Null and 0 ask for defaults: the scene's main camera and a microphone rate of 44100. A
    // missing listener is only reported.
    CaptureCore::SetCapture(nullptr, nullptr, 0, false);
    ASSERT_TRUE(CaptureCore::CaptureCoreInstanced()) << "the scene's main camera is taken";
    CaptureCore* first = CaptureCore::GetCaptureCoreInstance();
    EXPECT_EQ(first->TargetCamera(), camera);
    EXPECT_EQ(CaptureCore::MaxMicFreq(), 44100);
    EXPECT_TRUE(log.Contains("[CaptureCore] 'mainCamera' and is null!"));
    EXPECT_EQ(log.Count("[CaptureCore] 'mainListener' is null!"), 2u);
    EXPECT_TRUE(log.Contains("[CaptureCore] 'mainListener' is null! Recorder work without audio!"));

    // With its camera disabled the scene has none to offer, and the call is refused as a whole:
    // the old core stays and the 22050 passed along is not taken over either.
    camera->SetEnabled(false);
    CaptureCore::SetCapture(nullptr, nullptr, 22050, false);
    EXPECT_EQ(CaptureCore::GetCaptureCoreInstance(), first) << "no camera at all: the existing core stays";
    EXPECT_TRUE(log.ContainsPart("capture cannot work without a camera"));
    EXPECT_EQ(CaptureCore::MaxMicFreq(), 44100);
}

// The second call adds nothing. The version text is part of the expectation, so raising the
// version of one of these classes means changing it here.
TEST_F(CoreTest, VersionCheckRunsOncePerRun) {
    CaptureCore::CheckVersions();
    CaptureCore::CheckVersions();
    EXPECT_EQ(log.Count("[CaptureCore] VERSION CHECKER"), 1u);
    for (const char* c :
         {"CaptureCore", "CaptureControl", "CaptureSettings", "HideWhenCapture", "SaveShareManager"})
        EXPECT_EQ(log.Count(std::string("[CaptureCore] [") + c + "] [Correct version] Version: 1.02"), 1u)
            << c;
}

TEST_F(CoreTest, PhotoIsTheComposedScreenOfItsFrameWithHiddenElementsHidden) {
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    // A UI element marked to hide, half transparent before the photo.
    auto* ui = Platform::SceneObject::Create("UI");
    // Anchors from 0 to 1 with no size offset stretch the white image over the whole canvas.
    ui->Add<Platform::Canvas>();
    auto* rt = ui->Add<Platform::UiRect>();
    rt->anchorLow = {0, 0};
    rt->anchorHigh = {1, 1};
    rt->sizeOffset = {0, 0};
    ui->Add<Platform::Image>()->color = {1, 1, 1, 1};
    auto* group = ui->Add<Platform::GroupOpacity>();
    group->alpha = 0.5f;
    ui->Add<HideWhenCapture>();

    std::vector<std::string> order;
    int s = CaptureCore::OnScreenshotCapturingStart.Add([&] { order.push_back("start"); });
    int e = CaptureCore::OnScreenshotCapturingEnd.Add([&] { order.push_back("end"); });
    std::string path;
    cv::Mat shown;
    // One entry in the order list means that the start was announced and the callback has not run,
    // so this keeps the frame the photo is taken from. The clone is needed because copying a
    // cv::Mat shares its pixels, which a later frame may overwrite.
    int rendered = compositor.frameRendered.Add([&](const cv::Mat& m) {
        if (order.size() == 1 && shown.empty())
            shown = m.clone();
    });
    CaptureCore::FrameCapture([&](const std::string& p) {
        order.push_back("callback");
        path = p;
        EXPECT_TRUE(fs::exists(p)) << "written before the callback";
    });
    // Hiding happens within the FrameCapture call, before any frame is rendered; otherwise the
    // element could still be in the picture.
    EXPECT_FLOAT_EQ(group->alpha, 0.0f);
    Steps(1);
    EXPECT_EQ(order, (std::vector<std::string>{"start", "callback", "end"}));
    EXPECT_FLOAT_EQ(group->alpha, 1.0f) << "restored to 1, not to what it was";
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir / "data") / "mediaTemp");
    std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(name.starts_with("TEMP_TovrelMediaContent_")) << name;
    // The time in the name differs from run to run, so only the length is compared, using a sample
    // name of the same pattern.
    EXPECT_EQ(name.size(), std::string("TEMP_TovrelMediaContent_2024-05-01_14-03-59.png").size()) << name;
    cv::Mat png = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_EQ(png.size(), cv::Size(72, 128));
    ASSERT_FALSE(shown.empty());
    // The largest difference over all pixels and channels must be 0. PNG is lossless, so no
    // tolerance is needed.
    EXPECT_EQ(cv::norm(png, shown, cv::NORM_INF), 0) << "the photo is the screen of its frame";
    EXPECT_FALSE(CaptureCore::LastContentIsVideo());
    EXPECT_EQ(CaptureCore::GetLastContentPass(), path);
    EXPECT_EQ(CaptureCore::GetCaptureCoreInstance()->GetTempScreenshot()->Width(), 72);
    // These handlers refer to local variables of this test and must not outlive it.
    compositor.frameRendered.Remove(rendered);
    CaptureCore::OnScreenshotCapturingStart.Remove(s);
    CaptureCore::OnScreenshotCapturingEnd.Remove(e);
}

TEST_F(CoreTest, OnlyOneTemporaryPhotoAtATime) {
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    std::vector<std::string> paths;
    auto keep = [&](const std::string& p) { paths.push_back(p); };
    CaptureCore::FrameCapture(keep);
    Steps(1);
    ASSERT_EQ(paths.size(), 1u);
    // Two photos in one frame: the first one's routine is stopped, its end never comes.
    int ends = 0;
    int e = CaptureCore::OnScreenshotCapturingEnd.Add([&] { ++ends; });
    CaptureCore::FrameCapture(keep);
    // The old file goes during the call itself, before a frame has run, so a path kept from an
    // earlier photo is useless once the next is requested.
    EXPECT_FALSE(fs::exists(paths[0])) << "the previous photo goes when the next starts";
    // This request replaces the one just made in the same frame. Three requests in all therefore
    // give two paths, and the end event comes once for the last two.
    CaptureCore::FrameCapture(keep);
    Steps(1);
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(ends, 1);
    CaptureCore::OnScreenshotCapturingEnd.Remove(e);
    // Destroying the core takes its photo with it.
    CaptureCore::KillRecorder();
    Steps(1);
    EXPECT_FALSE(fs::exists(paths[1]));
    EXPECT_FALSE(CaptureCore::CaptureCoreInstanced());
}

// The last argument of SetCapture makes the core good for one photo: the callback still gets its
// path, and then the core is destroyed without a call to KillRecorder.
TEST_F(CoreTest, DestroyWhenCallbackInvoked) {
    CaptureCore::SetCapture(camera, nullptr, 0, true);
    std::string path;
    CaptureCore::FrameCapture([&](const std::string& p) { path = p; });
    Steps(2);
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(CaptureCore::CaptureCoreInstanced());
}

TEST_F(CoreTest, RecordingWithMicrophoneSoundAndEventsInOrder) {
    settings.mainData.audioRecordMode = AudioRecordMode::Microphone;
    CaptureCore::SetSettings(&settings);
    UseMicFile();
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    // A null callback is accepted and the photo is still written. It serves as the older content
    // that the recording has to remove.
    CaptureCore::FrameCapture(nullptr);
    Steps(1);
    std::string photo = CaptureCore::GetLastContentPass();
    ASSERT_TRUE(fs::exists(photo));

    std::vector<std::string> order;
    // By the time the start is announced, the microphone is running, the old photo is deleted and
    // the recording flag is set; a handler may rely on all three.
    int s = CaptureCore::OnVideoCapturingStart.Add([&] {
        order.push_back("start");
        EXPECT_TRUE(Platform::Microphone::IsRecording("")) << "the microphone runs first";
        EXPECT_FALSE(fs::exists(photo)) << "the previous photo is gone";
        EXPECT_TRUE(CaptureCore::VideoNowRecording());
    });
    std::string seenPath;
    // The end is announced while the recording flag is still set, yet the new path can already be
    // read. Waiting for VideoNowRecording to turn false therefore also waits for these handlers.
    int e = CaptureCore::OnVideoCapturingEnd.Add([&] {
        order.push_back("end");
        EXPECT_TRUE(CaptureCore::VideoNowRecording()) << "still recording while the end is announced";
        EXPECT_TRUE(CaptureCore::LastContentIsVideo());
        seenPath = CaptureCore::GetLastContentPass();
    });
    CaptureCore::StartVideoRecord();
    EXPECT_TRUE(CaptureCore::VideoNowRecording());
    // Recording begins once sound has arrived, so this frame is kept apart from the 60 that make
    // up the expected 2 s.
    Steps(1); // the microphone delivers its first sound
    Steps(60);
    CaptureCore::EndVideoRecord();
    ASSERT_TRUE(StepUntilReal([&] { return !CaptureCore::VideoNowRecording(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"start", "end"}));
    ASSERT_FALSE(seenPath.empty());
    EXPECT_EQ(fs::path(seenPath).parent_path(), fs::path(CaptureCore::RecordingsFolder()));
    EXPECT_TRUE(CaptureCore::IsRecordingFileName(fs::path(seenPath).filename().string()));
    EXPECT_FALSE(Platform::Microphone::IsRecording("")) << "microphone mode stops the microphone";

    MediaProbe probe = MediaProbe::Of(seenPath);
    const auto* video = probe.Stream("h264");
    ASSERT_NE(video, nullptr);
    // The video is smaller than the 72 by 128 screen, and both of its sides are multiples of 16.
    EXPECT_EQ((*video)["width"], 64);
    EXPECT_EQ((*video)["height"], 112);
    ASSERT_NE(probe.Stream("aac"), nullptr);
    // The tolerance is one video frame plus 0.03 s, about 0.063 s in all. The second part covers
    // an AAC frame, which lasts about 0.023 s at 44100 samples a second.
    EXPECT_NEAR(probe.duration, 60 / 30.0, 1 / 30.0 + 0.03); // AAC ends on whole frames of 1024 samples
    EXPECT_GT(MaxVolumeDb(seenPath), -30) << "the microphone's tone, not silence";
    CaptureCore::OnVideoCapturingStart.Remove(s);
    CaptureCore::OnVideoCapturingEnd.Remove(e);
}

TEST_F(CoreTest, ListenerModeRecordsTheScenesMix) {
    settings.mainData.audioRecordMode = AudioRecordMode::AudioListener;
    CaptureCore::SetSettings(&settings);
    // The listener sits on the camera's own object, and SetCapture is given none, so it has to be
    // found through the camera.
    auto* listener = camera->Object().Add<Platform::AudioListener>();
    // A source that plays a tone into the mix every frame.
    int hook = engine.AddHook(Platform::FramePhase::Input, [] {
        // 1600 samples at 48000 a second last 1/30 s, exactly one frame, so the sound has no gaps.
        // A level of 0.5 is about -6 dB, which clears the -10 dB limit below.
        std::vector<float> tone(1600, 0.5f);
        Platform::AudioMixer::Shared().Mix(tone.data(), tone.size(), 1, 48000);
    });
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    EXPECT_EQ(CaptureCore::GetCaptureCoreInstance()->TargetListener(), listener)
        << "the camera's own listener";
    CaptureCore::StartVideoRecord();
    // 31 frames last 1.033 s and 30 last 1.0 s; the tolerance of about 0.063 s below admits both,
    // so one frame spent on starting does not matter.
    Steps(31);
    CaptureCore::EndVideoRecord();
    ASSERT_TRUE(StepUntilReal([&] { return !CaptureCore::VideoNowRecording(); }));
    MediaProbe probe = MediaProbe::Of(CaptureCore::GetLastContentPass());
    ASSERT_NE(probe.Stream("aac"), nullptr);
    EXPECT_EQ((*probe.Stream("aac"))["sample_rate"], "48000");
    // The source above has one channel, but the recorded track has two.
    EXPECT_EQ((*probe.Stream("aac"))["channels"], 2);
    EXPECT_NEAR(probe.duration, 1.0, 1 / 30.0 + 0.03);
    EXPECT_GT(MaxVolumeDb(CaptureCore::GetLastContentPass()), -10) << "the tone, not silence";
    engine.RemoveHook(hook);
}

// Deletion must go by the recorder's own file names, not by folder or extension: one of the user's
// files lies right among the recordings and has to survive. The second pass of the loop is what
// gives the recorder an older file of its own to remove.
TEST_F(CoreTest, FinishedRecordingRemovesOnlyTheRecordersOlderFiles) {
    // Files of the user's that merely look like videos stay, wherever they are.
    fs::create_directories(CaptureCore::RecordingsFolder());
    TempDir::Write(dir / "data/holiday.mp4", "user's");
    TempDir::Write(CaptureCore::RecordingsFolder() + "/holiday.mp4", "user's");
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    std::vector<std::string> finished;
    int e =
        CaptureCore::OnVideoCapturingEnd.Add([&] { finished.push_back(CaptureCore::GetLastContentPass()); });
    for (int i = 0; i < 2; ++i) {
        CaptureCore::StartVideoRecord();
        Steps(10);
        CaptureCore::EndVideoRecord();
        ASSERT_TRUE(StepUntilReal([&] { return !CaptureCore::VideoNowRecording(); }));
    }
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_FALSE(fs::exists(finished[0]));
    EXPECT_TRUE(fs::exists(finished[1]));
    EXPECT_TRUE(log.Contains(finished[0])) << "each deleted file is logged";
    EXPECT_TRUE(fs::exists(dir / "data/holiday.mp4"));
    EXPECT_TRUE(fs::exists(CaptureCore::RecordingsFolder() + "/holiday.mp4"));
    CaptureCore::OnVideoCapturingEnd.Remove(e);
}

TEST_F(CoreTest, SilentMicrophoneTimesOutAndTheRecordingGoesOnWithoutSound) {
    settings.mainData.audioRecordMode = AudioRecordMode::Microphone;
    CaptureCore::SetSettings(&settings);
    UseMicFile();
    Platform::Microphone::HoldBackSound(true);
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    int starts = 0;
    int s = CaptureCore::OnVideoCapturingStart.Add([&] { ++starts; });
    CaptureCore::StartVideoRecord();
    // 59 frames are about 1.97 s, just inside the 2 s limit; two more make about 2.03 s, just past
    // it. A change of the limit or the frame rate means new numbers here.
    Steps(59);
    EXPECT_EQ(starts, 0) << "still waiting within 2 s";
    Steps(2);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(
        log.ContainsPart("[CaptureCore] Microphone gave no sound within 2 s. Recording without sound!"));
    Steps(10);
    CaptureCore::EndVideoRecord();
    ASSERT_TRUE(StepUntilReal([&] { return !CaptureCore::VideoNowRecording(); }));
    MediaProbe probe = MediaProbe::Of(CaptureCore::GetLastContentPass());
    EXPECT_NE(probe.Stream("h264"), nullptr);
    // Recording without sound means a file with no audio stream, not one with a silent track.
    EXPECT_EQ(probe.Stream("aac"), nullptr);
    CaptureCore::OnVideoCapturingStart.Remove(s);
}

TEST_F(CoreTest, BadMicrophoneFileOrNoDeviceIsAClearErrorNotAHang) {
    settings.mainData.audioRecordMode = AudioRecordMode::Microphone;
    CaptureCore::SetSettings(&settings);
    TempDir::Write(dir / "not-audio.wav", "this is not a sound file");
    // One file exists but holds no sound, the other does not exist; both must lead to the same
    // message and to a video without audio.
    for (std::string mic : {dir / "not-audio.wav", dir / "missing.wav"}) {
        Platform::Microphone::UseFile(mic);
        CaptureCore::SetCapture(camera, nullptr, 0, false);
        log.Clear();
        CaptureCore::StartVideoRecord();
        // Checked before any frame has run: an unusable file is reported by the call itself,
        // without the 2 s wait that a silent microphone gets.
        EXPECT_TRUE(
            log.ContainsPart("[CaptureCore] Microphone cannot start: the microphone file cannot be used"))
            << mic;
        Steps(5);
        CaptureCore::EndVideoRecord();
        ASSERT_TRUE(StepUntilReal([&] { return !CaptureCore::VideoNowRecording(); }));
        EXPECT_TRUE(CaptureCore::LastContentIsVideo()) << "recorded without sound";
        EXPECT_EQ(MediaProbe::Of(CaptureCore::GetLastContentPass()).Stream("aac"), nullptr);
    }
}

// The early end is remembered rather than lost or treated as a cancel: the recording still starts,
// then ends, and leaves a file.
TEST_F(CoreTest, EndAskedWhileTheMicrophoneStartsEndsTheRecordingOnceStarted) {
    settings.mainData.audioRecordMode = AudioRecordMode::Microphone;
    CaptureCore::SetSettings(&settings);
    UseMicFile();
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    CaptureCore::StartVideoRecord();
    CaptureCore::EndVideoRecord(); // same frame: the microphone has not delivered yet
    ASSERT_TRUE(StepUntilReal([&] { return !CaptureCore::VideoNowRecording(); }));
    EXPECT_TRUE(CaptureCore::LastContentIsVideo());
    EXPECT_TRUE(fs::exists(CaptureCore::GetLastContentPass()));
}

TEST_F(CoreTest, NoNewRecordingWhileOneIsBeingFinished) {
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    CaptureCore::StartVideoRecord();
    Steps(5);
    CaptureCore::EndVideoRecord();
    // The flag stays set after EndVideoRecord until the file is finished, and a start in that time
    // is refused with a log line, not queued. That is why one end event is expected.
    CaptureCore::StartVideoRecord();
    EXPECT_TRUE(log.ContainsPart("still running or being finished"));
    int ends = 0;
    // Adding the handler after EndVideoRecord is early enough, because the end is announced later,
    // while frames are stepped.
    int e = CaptureCore::OnVideoCapturingEnd.Add([&] { ++ends; });
    ASSERT_TRUE(StepUntilReal([&] { return !CaptureCore::VideoNowRecording(); }));
    EXPECT_EQ(ends, 1);
    CaptureCore::OnVideoCapturingEnd.Remove(e);
}

} // namespace
