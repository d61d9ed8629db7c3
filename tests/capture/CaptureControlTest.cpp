/*
 * Drives a CaptureControl component through photos, recordings, saving and sharing, and checks
 * what comes out: its callbacks, log lines, files on disk and application events. A test makes a
 * request and then steps frames, because the answer can arrive in a later frame; finishing a video
 * and running a share command are awaited in real time instead. Requests act on the content of the
 * one current CaptureCore, so the order of photos and videos within a test decides which core and
 * which file later lines see. The last test checks the start-up of CaptureAndShareManager, which
 * needs no capture.
 */
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "CaptureFixture.h"
#include "capture/CaptureAndShareManager.h"
#include "capture/CaptureControl.h"
#include "capture/SaveShareManager.h"
#include "core/AppEvents.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Testing;
using namespace Tovrel::Utils::CaptureAndShare;
namespace fs = std::filesystem;

namespace {

// Adds a live CaptureControl to the capture fixture and collects the application events sent
// during a test. The control belongs to a scene object, so the fixture holds a plain pointer and
// does not delete it.
class ControlTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        AppEvents::SetSink([this](const std::string& e, const nlohmann::json& f) {
            events.push_back({e, f});
        });
        // The object stays inactive while the component is added, so the settings are in place
        // before it is switched on. The control gets its own copy of them: changing the fixture's
        // settings later in a test does not reach it.
        auto* go = Platform::SceneObject::Create("CaptureControl");
        go->SetActive(false);
        control = go->Add<CaptureControl>();
        control->_mainCaptureSettings = std::make_shared<CaptureSettings>(settings);
        go->SetActive(true);
    }
    void TearDown() override {
        // The sink captures this fixture, so it is removed before the rest is torn down; an event
        // sent later would otherwise write into a dead object.
        AppEvents::SetSink(nullptr);
        CaptureTest::TearDown();
    }
    void Photo() {
        control->MakeScreenshot();
        Steps(2); // the frame, then the gallery's answer
    }
    // Records for the given number of frames and returns once the file is finished. Stopping only
    // begins the finishing, and VideoNowRecording stays true until that is over, hence the wait in
    // real time.
    void Video(int frames = 8) {
        control->StartCaptureVideo();
        Steps(frames);
        control->StopCaptureVideo();
        ASSERT_TRUE(StepUntilReal([] { return !CaptureCore::VideoNowRecording(); }));
    }
    // Paths of the events with this name, in the order they arrived. An event without a path adds
    // an empty string, so the size of the result is still the number of events.
    std::vector<std::string> Named(const std::string& event) const {
        std::vector<std::string> paths;
        for (auto& [e, f] : events)
            if (e == event)
                paths.push_back(f.value("path", ""));
        return paths;
    }

    CaptureControl* control = nullptr;
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

// Content of the same type reuses the core, and a change of type replaces it. Traced here: photo
// and photo share one core, the first video gets a second, the next video keeps that, and the last
// photo gets a third. Replacing a core also deletes its temporary file.
TEST_F(ControlTest, PhotosShareACoreAndAVideoAfterAPhotoGetsANewOne) {
    std::vector<std::string> captured;
    control->OnScreenshotCaptured.Add([&](const std::string& p) { captured.push_back(p); });
    Photo();
    CaptureCore* first = CaptureCore::GetCaptureCoreInstance();
    Photo();
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(CaptureCore::GetCaptureCoreInstance(), first)
        << "the second photo replaces the first on one core";
    EXPECT_TRUE(log.Contains("TEMP SAVED " + captured[1]));
    ASSERT_NE(control->GetScreenshotTexture2D(), nullptr);

    Video();
    EXPECT_NE(CaptureCore::GetCaptureCoreInstance(), first);
    EXPECT_FALSE(fs::exists(captured[1])) << "the old core took its photo with it";
    EXPECT_EQ(control->GetScreenshotTexture2D(), nullptr);
    EXPECT_TRUE(log.Contains(
        "[CaptureControl] In this moment exist only video. In temp can exist only one type of content!"));
    auto held = control->GetTempData();
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->IsVideoTemp());
    EXPECT_EQ(held->videoPath, control->GetTempVideoPath());

    CaptureCore* videoCore = CaptureCore::GetCaptureCoreInstance();
    Video();
    EXPECT_EQ(CaptureCore::GetCaptureCoreInstance(), videoCore) << "a video after a video keeps the core";
    Photo();
    EXPECT_NE(CaptureCore::GetCaptureCoreInstance(), videoCore);
    EXPECT_FALSE(CaptureCore::LastContentIsVideo());
}

// Pins the exact callbacks of a stop with nothing recording: the start event comes once and the
// end event does not come.
TEST_F(ControlTest, StopWithoutARecording) {
    int starts = 0, ends = 0;
    control->OnVideoStartCapture.Add([&] { ++starts; });
    control->OnVideoEndCapture.Add([&](const std::string&) { ++ends; });
    control->StopCaptureVideo();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(log.Contains("[CaptureControl] Before stop video record, please start video record"));
}

// The path given to OnVideoEndCapture is the one known before this recording, so a handler that
// wants the new file must ask for it elsewhere. The second video stays on the same core, which is
// why it announces the first one's path.
TEST_F(ControlTest, EndOfCaptureEventCarriesTheContentBeforeTheRecording) {
    std::vector<std::string> announced;
    control->OnVideoEndCapture.Add([&](const std::string& p) { announced.push_back(p); });
    Video();
    std::string firstVideo = CaptureCore::GetLastContentPass();
    Video();
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_EQ(announced[0], "") << "a new core had nothing before";
    EXPECT_EQ(announced[1], firstVideo);
}

TEST_F(ControlTest, SavedMediaLandInTheAlbumsWithFreeNames) {
    Photo();
    // Two saves of one photo with no frame between them: the second must still see Photo_0.png as
    // taken and move on to "Photo_0 (2).png" rather than overwrite it.
    control->MediaSave();
    control->MediaSave();
    Steps(1);
    Video();
    control->MediaSave();
    Steps(1);
    auto photos = Named("photo_saved");
    ASSERT_EQ(photos.size(), 2u);
    EXPECT_EQ(photos[0], dir / "Pictures/TovrelApplication/Photo_0.png");
    EXPECT_EQ(photos[1], dir / "Pictures/TovrelApplication/Photo_0 (2).png");
    auto videos = Named("video_saved");
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos[0], dir / "Videos/TovrelApplication/Video_0.mp4");
    EXPECT_NE(MediaProbe::Of(videos[0]).Stream("h264"), nullptr);
    EXPECT_TRUE(log.Contains("Screenshot save to gallery status: "));
    EXPECT_TRUE(log.Contains("Video save to gallery status: "));
    // Names with a leading dot would be leftovers of a copy in progress; the album may hold
    // finished photos only.
    for (auto& entry : fs::directory_iterator(dir / "Pictures/TovrelApplication"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "no temporary file left behind";
}

// With the flag set, saving ends the life of the temporary photo: a frame later GetTempData has
// nothing to give, so whoever needs the photo must fetch it before saving.
TEST_F(ControlTest, ClearWhenSaveDestroysTheCore) {
    control->_clearTempWhenSave = true;
    Photo();
    control->MediaSave();
    Steps(1);
    EXPECT_EQ(control->GetTempData(), nullptr);
    EXPECT_TRUE(log.Contains("[CaptureControl] Before get ScreenshotTexture - call MakeScreenshot() and wait "
                             "OnScreenshotCaptured event!"));
}

TEST_F(ControlTest, SavingFailsClearly) {
    Photo();
    // Storage permission denied: false, nothing written.
    Platform::Permissions::SetState(Platform::Permissions::ExternalStorageWrite,
                                    Platform::PermissionState::Denied);
    std::string status = "unset";
    EXPECT_FALSE(SaveShareManager::SavePhoto(control->GetScreenshotTexture2D(), "Album", "Photo_0",
                                             [&](const std::string& s) { status = s; }));
    Steps(1);
    EXPECT_NE(status, "");
    EXPECT_FALSE(fs::exists(dir / "Pictures/Album"));

    // An album folder that cannot be written: an error, and the app goes on.
    Platform::Permissions::SetState(Platform::Permissions::ExternalStorageWrite,
                                    Platform::PermissionState::Granted);
    // A plain file sits where the folder must go, so creating the folder fails whatever rights the
    // test runs with.
    TempDir::Write(dir / "Pictures/Locked", "a file where the album folder should be");
    status = "unset";
    // True means only that the save was accepted. The folder error comes a frame later through the
    // callback, unlike the denied permission above, which is already known when the call returns.
    EXPECT_TRUE(SaveShareManager::SavePhoto(control->GetScreenshotTexture2D(), "Locked", "Photo_0",
                                            [&](const std::string& s) { status = s; }));
    Steps(1);
    EXPECT_NE(status.find("cannot create album folder"), std::string::npos) << status;
    EXPECT_TRUE(log.ContainsPart("Gallery: cannot create album folder"));
    EXPECT_TRUE(Named("photo_saved").empty());
    Photo();
    EXPECT_TRUE(CaptureCore::CaptureCoreInstanced()) << "the next capture works";
}

TEST_F(ControlTest, ShareRunsTheCommandWithArgumentsNeverAShell) {
    std::string script = dir / "share.sh";
    std::string record = dir / "shared.txt";
    // The script writes one line per argument it receives, so the record shows where one argument
    // ends and the next begins.
    TempDir::Write(script, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + record + "'; done\n");
    ::chmod(script.c_str(), 0700);
    // A path with shell characters reaches the command as one argument.
    Platform::ShareSheet::SetCommand(script + " --via test");
    Photo();
    std::string photo = CaptureCore::GetLastContentPass();
    int shared = 0;
    control->OnScreenshotShared.Add([&] { ++shared; });
    control->MediaShare();
    // The command runs as a process of its own, so its end does not depend on the number of frames
    // stepped.
    ASSERT_TRUE(StepUntilReal([&] { return !Named("shared").empty(); }, 10));
    EXPECT_EQ(shared, 1);
    // The command text is split at its spaces, giving "--via" and "test"; the path and the media
    // type follow as two further arguments.
    EXPECT_EQ(TempDir::Read(record), "--via\ntest\n" + photo + "\nimage/png\n");
    EXPECT_TRUE(log.Contains("Try screenshot share: " + photo));

    // A shell would run the part in $( ) and create "pwned" in the working folder. The file itself
    // is not created here; it is the name that has to arrive unchanged.
    SaveShareManager::ShareContent(dir / "it's $(touch pwned); a file.png");
    ASSERT_TRUE(StepUntilReal([&] { return Named("shared").size() == 2; }, 10));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_NE(TempDir::Read(record).find("it's $(touch pwned); a file.png\n"), std::string::npos);
}

TEST_F(ControlTest, ShareFailuresAreErrorsAndBlankPathsDoNothing) {
    Photo();
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {{"false", "failed with exit code 1"},
                 {"/nonexistent/share-tool", "cannot run share command"}};
    for (auto& c : cases) {
        Platform::ShareSheet::SetCommand(c.command);
        // Clearing the log first ties the awaited error to this command and not to the one before.
        log.Clear();
        control->MediaShare();
        ASSERT_TRUE(StepUntilReal([&] { return log.ContainsPart(c.error); }, 10)) << c.command;
        EXPECT_TRUE(Named("shared").empty());
    }
    Platform::ShareSheet::SetCommand("");
    // A photo shared without a command is still reported as "shared", as the end of this test
    // shows, so no event here means that the blank paths were dropped earlier.
    for (const char* blank : {"", "   ", "\t"})
        SaveShareManager::ShareContent(blank);
    Steps(2);
    EXPECT_TRUE(Named("shared").empty());

    // Without a core the path is "" and nothing opens, but the photo-share event still comes.
    CaptureCore::KillRecorder();
    // The core's destruction gets a frame to take effect before the control is asked to share.
    Steps(1);
    int shared = 0;
    control->OnScreenshotShared.Add([&] { ++shared; });
    control->MediaShare();
    Steps(2);
    EXPECT_EQ(shared, 1);
    EXPECT_TRUE(Named("shared").empty());

    // Without a command the request is only reported.
    Photo();
    control->MediaShare();
    Steps(1);
    ASSERT_EQ(Named("shared").size(), 1u);
}

} // namespace

namespace {

// The microphone is asked for inside Initialize, before any frame has run. The task is still
// pending after three frames and completes in the fourth, so callers must step frames and not
// expect it done on return.
TEST_F(ControlTest, InitializeAsksForTheMicrophoneAndCompletesAfter100Ms) {
    Platform::Permissions::SetAskAnswer(Platform::PermissionState::Granted);
    CaptureAndShareManager manager;
    auto task = manager.Initialize();
    EXPECT_EQ(Platform::Permissions::Requests(), std::vector<std::string>{Platform::Permissions::Microphone});
    Steps(3); // 100 ms at 30 fps
    EXPECT_FALSE(task.IsDone());
    Steps(1);
    EXPECT_TRUE(task.IsDone());
    EXPECT_TRUE(log.Contains("Capture and share initialized."));
}

} // namespace
