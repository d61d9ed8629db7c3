/*
 * Starts the real program as a child process, lets it play scripted button presses, and judges the
 * run by its exit code, its event lines and the files it leaves. A test writes the settings and
 * the input first, then calls Run(), which reads the events back for Named() and ErrorMentions().
 * Times are counted in frames, so the moment of a press decides whether it gives a photo, a video
 * or falls into the refusal period after a capture. Several tests break one thing on purpose, such
 * as the disk, the microphone, the album or the share command, and check what survives.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/ChildProcess.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"
#include "support/TestServer.h"

using namespace Tovrel::Senvale;
using Testing::ChildProcess;
using Testing::MediaProbe;
namespace fs = std::filesystem;

namespace {

const char* kButton = "CaptureUI/Controls/RecordButton";
const char* kShare = "CaptureUI/Controls/BottomPanel";
constexpr int kFps = 30;
// The photo is released at frame 45 + 3 = 48. Its refusal period of 2.25 s is 67.5 frames and ends
// before frame 116, so the press at 120 is accepted.
constexpr int kPhotoPress = 45, kPhotoHold = 3;   // frames of the main scene
constexpr int kVideoPress = 120, kVideoHold = 75; // after the photo's refusal period (2.25 s)
// At 30 frames per second this is 15 frames: a hold of 3 is a photo, a hold of 75 a video.
constexpr double kHoldThreshold = 0.5;            // the scene's buttonHoldForRecordVideo

// `senvale run` against a content server on 127.0.0.1, with its own HOME (so the albums land in a temporary
// folder), a scripted input and a sound file for a microphone; the events are read back.
class CaptureRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "home");
        // The server has to run first, because the copied content contains its address; the folder
        // can be served only once it has been filled.
        server.Start();
        Testing::CopyTestContent(dir / "content", server.BaseUrl());
        server.ServeFolder(dir / "content");
        Testing::WriteToneWav(dir / "mic.wav", 44100, 10);
    }
    // One JSON object per line. The stream closes when the function returns, so the file is
    // complete before Run() starts the program.
    void Input(const std::vector<nlohmann::json>& actions) {
        std::ofstream out(dir / "input.jsonl");
        for (auto& a : actions)
            out << a.dump() << "\n";
    }
    // Run() passes this file's path in every case, so a test has to call Settings() first, even
    // with nothing to set.
    void Settings(const nlohmann::json& capture) {
        std::ofstream(dir / "settings.json") << nlohmann::json{{"capture", capture}}.dump();
    }
    // Returns the exit code and replaces the events with those of this run. The words in command
    // go in front of everything else: {"prlimit", "--fsize=300000"} gives "prlimit --fsize=300000
    // env ... HOME=... <program> run ...".
    int Run(std::vector<std::string> extra, int frames = 240, std::vector<std::string> command = {}) {
        // env -u removes these variables, because a value inherited from the user's session would
        // take precedence over HOME and send the albums to real folders.
        for (std::string a :
             {"env", "-u", "XDG_PICTURES_DIR", "-u", "XDG_VIDEOS_DIR", "-u", "XDG_CONFIG_HOME"})
            command.push_back(a);
        command.push_back("HOME=" + (dir / "home"));
        std::vector<std::string> run = {SENVALE_BINARY,
                                        "run",
                                        "--settings",
                                        dir / "settings.json",
                                        "--data-dir",
                                        dir / "data",
                                        "--input",
                                        dir / "input.jsonl",
                                        "--events",
                                        dir / "events.jsonl",
                                        "--frames",
                                        std::to_string(frames),
                                        "--screen",
                                        "360x640",
                                        "--fast",
                                        "--quiet",
                                        "--skip-tutorial",
                                        "--network",
                                        "online",
                                        "--config-link",
                                        server.Url("/config.json")};
        command.insert(command.end(), run.begin(), run.end());
        command.insert(command.end(), extra.begin(), extra.end());
        // The first word is the program to start and the rest are its arguments, so it is taken
        // out of the list.
        std::string program = command.front();
        command.erase(command.begin());
        ChildProcess p(program, command);
        int code = p.Wait(std::chrono::seconds(120));
        // Events of an earlier run must not be counted again. If the program wrote no event file,
        // the list simply stays empty.
        events.clear();
        std::ifstream in(dir / "events.jsonl");
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                events.push_back(nlohmann::json::parse(line));
        return code;
    }
    // Returns copies, in the order they were written. Every event needs an "event" key, since
    // reading a missing key of a constant JSON object is undefined.
    std::vector<nlohmann::json> Named(const std::string& name) const {
        std::vector<nlohmann::json> out;
        for (auto& e : events)
            if (e["event"] == name)
                out.push_back(e);
        return out;
    }
    // Looks for a part of the message only; an error without a message counts as no match.
    bool ErrorMentions(const std::string& part) const {
        for (auto& e : Named("error"))
            if (e.value("message", "").find(part) != std::string::npos)
                return true;
        return false;
    }
    // The button goes down at frame and is released frames later, so Hold(45, 3) ends at frame 48.
    static nlohmann::json Hold(int frame, int frames) {
        return {{"frame", frame}, {"action", "hold"}, {"path", kButton}, {"frames", frames}};
    }

    TempDir dir;
    Testing::TestServer server;
    std::vector<nlohmann::json> events;
};

TEST_F(CaptureRunTest, ShortPressSavesThePhotoAndLongPressTheVideo) {
    Settings({{"audioRecordMode", "Microphone"},
              {"resolutionMode", "MultiplierScreenSize"},
              {"width", 0.5},
              {"height", 0.5}});
    Input({Hold(kPhotoPress, kPhotoHold), Hold(kVideoPress, kVideoHold)});
    ASSERT_EQ(Run({"--mic", dir / "mic.wav", "--frames-out", dir / "frames"}), 0);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Named("error").empty()) << Named("error").front().dump();

    auto photos = Named("photo_saved");
    ASSERT_EQ(photos.size(), 1u);
    std::string photo = photos[0]["path"];
    EXPECT_EQ(photo, dir / "home/Pictures/TovrelApplication/Photo_0.png");
    // The photo is the composed screen of the frame of the release, with the capture controls hidden.
    cv::Mat png = cv::imread(photo, cv::IMREAD_COLOR);
    char name[64];
    // 45 + 3 gives "frame_00048.png", the frame of the release.
    std::snprintf(name, sizeof name, "frames/frame_%05d.png", kPhotoPress + kPhotoHold);
    cv::Mat composed = cv::imread(dir / name, cv::IMREAD_COLOR);
    ASSERT_FALSE(png.empty());
    // A frame image that could not be read has size zero and stops the test here, before norm()
    // would throw on it.
    ASSERT_EQ(png.size(), composed.size());
    EXPECT_EQ(cv::norm(png, composed, cv::NORM_INF), 0);
    // The counter-check: at the press the button is on screen, so that frame has to differ from
    // the photo. Without it, controls that were hidden all the time would pass unnoticed.
    std::snprintf(name, sizeof name, "frames/frame_%05d.png", kPhotoPress);
    EXPECT_GT(cv::norm(png, cv::imread(dir / name, cv::IMREAD_COLOR), cv::NORM_INF), 0)
        << "the record button shows when not photographed";

    auto videos = Named("video_saved");
    ASSERT_EQ(videos.size(), 1u);
    std::string video = videos[0]["path"];
    EXPECT_EQ(video, dir / "home/Videos/TovrelApplication/Video_0.mp4");
    MediaProbe probe = MediaProbe::Of(video);
    const auto* h264 = probe.Stream("h264");
    const auto* aac = probe.Stream("aac");
    ASSERT_NE(h264, nullptr);
    ASSERT_NE(aac, nullptr);
    EXPECT_EQ((*h264)["width"], 180) << "0.5 of the 360 x 640 screen";
    EXPECT_EQ((*h264)["height"], 320);
    // The probe reports durations as text but width and height as numbers, hence the conversion.
    double recorded = std::stod((*h264)["duration"].get<std::string>());
    // 75 / 30 - 0.5 = 2 s: the recording starts only once the hold has passed the threshold. One
    // frame and a millisecond of difference are allowed.
    EXPECT_NEAR(recorded, kVideoHold / double(kFps) - kHoldThreshold, 1.0 / kFps + 1e-3);
    EXPECT_NEAR(std::stod((*aac)["duration"].get<std::string>()), recorded, 0.03);
    // The recorder's own copy stays in its folder until the next recording; nothing else is left.
    int kept = 0;
    for (auto& e : fs::directory_iterator(dir / "data/Recordings")) {
        ++kept;
        EXPECT_EQ(e.path().extension(), ".mp4");
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(CaptureRunTest, WriteFailingHalfWayEndsTheRecordingWithAnErrorAndTheNextCaptureWorks) {
    Settings({{"keyframes", 1}});
    // The photo comes after the failed recording.
    Input({Hold(kPhotoPress, 75), Hold(200, 2)}); // the photo after the refusal period that follows
    // A recording lost is a failure of the run, as a failed download is.
    ASSERT_EQ(Run({}, 240, {"prlimit", "--fsize=300000"}), 1);
    // prlimit caps the size of any file the run writes at 300000 bytes, and env and the program
    // inherit the cap, so the recording breaks off in the middle of writing.
    EXPECT_TRUE(ErrorMentions("The recording failed")) << events.size();
    EXPECT_EQ(Named("capture_failed").size(), 1u);
    EXPECT_TRUE(Named("video_saved").empty());
    // Not even the album folder exists, as nothing was ever ready to be saved in it.
    EXPECT_FALSE(fs::exists(dir / "home/Videos/TovrelApplication"));
    EXPECT_TRUE(fs::is_empty(dir / "data/Recordings")) << "the temporary file is removed";
    // The failed hold ends at frame 45 + 75 = 120 and its refusal period before frame 188, so the
    // press at 200 is free to take a photo.
    EXPECT_EQ(Named("photo_saved").size(), 1u);
}

TEST_F(CaptureRunTest, BadMicrophoneGalleryAndShareCommandAreClearErrorsAndTheRunGoesOn) {
    Settings({{"audioRecordMode", "Microphone"}});
    TempDir::Write(dir / "noise.wav", "not a sound file");
    // An album that cannot be written, whoever runs the test: a file stands where its folder should be.
    TempDir::Write(dir / "home/Pictures/TovrelApplication", "in the way");
    // Three captures in a row: a photo at 45, a video at 120 held for 40 frames, and the click at
    // 245. Frames count from 0, so 246 frames make that click fall on the last one.
    Input({Hold(kPhotoPress, 2),
           Hold(kPhotoPress + 75, 40),
           {{"frame", kPhotoPress + 200}, {"action", "click"}, {"path", kShare}}});
    // The click is on the run's last frame and the command takes its time: its failure is reported all the
    // same.
    TempDir::Write(dir / "share.sh", "#!/bin/sh\nsleep 0.5\nexit 1\n");
    // The script is started as a program, which needs the execute permission that a newly written
    // file lacks.
    fs::permissions(dir / "share.sh", fs::perms::owner_all);
    // The photo that could not be saved fails the run; the rest goes on.
    ASSERT_EQ(Run({"--mic", dir / "noise.wav", "--share-command", dir / "share.sh"}, kPhotoPress + 201), 1);
    EXPECT_TRUE(ErrorMentions("Microphone cannot start: the microphone file cannot be used"));
    EXPECT_TRUE(ErrorMentions("Gallery: cannot create album folder"));
    ASSERT_EQ(Named("save_failed").size(), 1u);
    EXPECT_EQ(Named("save_failed")[0]["kind"], "photo");
    EXPECT_TRUE(Named("photo_saved").empty());
    EXPECT_TRUE(ErrorMentions("share command \"" + (dir / "share.sh") + "\" failed with exit code 1"));
    ASSERT_EQ(Named("video_saved").size(), 1u) << "recorded without sound";
    // Stream() gives null for a codec the file does not have, so this shows that the video has no
    // sound track.
    EXPECT_EQ(MediaProbe::Of(Named("video_saved")[0]["path"]).Stream("aac"), nullptr);
    // A command that exits with an error must not be reported as a share as well.
    EXPECT_TRUE(Named("shared").empty());
}

// A tmpfs too small for the video stands for a full disk.
class FullDisk {
public:
    // The folder has to exist to serve as a mount point. Mounting needs rights that a test may
    // lack, so a failure is only remembered and the caller asks Mounted().
    explicit FullDisk(const std::string& folder) : folder_(folder) {
        fs::create_directories(folder);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k") == 0;
    }
    // MNT_DETACH removes the mount even while something still uses it. The object is local to the
    // test, so it is gone before the fixture deletes the temporary folder around it.
    ~FullDisk() {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    // Kept for the destructor, which needs the path again to unmount.
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(CaptureRunTest, AGalleryThatFillsUpKeepsTheRecordingAndFailsTheRun) {
    // Mounted before the run, so that the album is created inside the small file system; the
    // recorder's folder under "data" stays on the normal disk.
    FullDisk full(dir / "home/Videos");
    if (!full.Mounted())
        GTEST_SKIP() << "mounting a tmpfs is not allowed here (needs root or CAP_SYS_ADMIN)";
    Settings({{"audioRecordMode", "Microphone"}});
    Input({Hold(kPhotoPress, 60)});
    EXPECT_EQ(Run({"--mic", dir / "mic.wav"}, 150), 1);
    EXPECT_TRUE(Named("video_saved").empty());
    ASSERT_EQ(Named("save_failed").size(), 1u);
    auto failed = Named("save_failed")[0];
    EXPECT_EQ(failed["kind"], "video");
    // The system's own text for a full disk has to reach the event, so that the cause is not lost
    // behind a general failure.
    EXPECT_NE(failed.value("error", "").find("No space left on device"), std::string::npos) << failed.dump();
    // Nothing half-written in the album; the recording is kept under a name no later recording takes.
    for (auto& e : fs::recursive_directory_iterator(dir / "home/Videos"))
        EXPECT_TRUE(e.is_directory()) << e.path();
    // value() with a default turns a missing key into a failed assertion instead of an exception.
    std::string kept = failed.value("kept", "");
    ASSERT_FALSE(kept.empty());
    // rfind() with position 0 tries the start of the name only, so the result 0 means that the
    // name begins with the prefix.
    EXPECT_EQ(fs::path(kept).filename().string().rfind("Unsaved_Recording_", 0), 0u) << kept;
    EXPECT_NE(MediaProbe::Of(kept).Stream("h264"), nullptr);
}

TEST_F(CaptureRunTest, AHoldJustPastTheThresholdKeepsItsSound) {
    Settings({{"audioRecordMode", "Microphone"}});
    Input({Hold(kPhotoPress, 16)}); // the threshold is 15 frames
    ASSERT_EQ(Run({"--mic", dir / "mic.wav"}, 120), 0);
    // One frame beyond the threshold leaves a recording of about 1/30 s, which still has to
    // contain both a picture and a sound track.
    ASSERT_EQ(Named("video_saved").size(), 1u);
    MediaProbe probe = MediaProbe::Of(Named("video_saved")[0]["path"]);
    EXPECT_NE(probe.Stream("h264"), nullptr);
    EXPECT_NE(probe.Stream("aac"), nullptr);
}

TEST_F(CaptureRunTest, ARecordingRunningWhenTheRunEndsIsFinishedAndSaved) {
    Settings({{"audioRecordMode", "Microphone"}, {"keyframes", 1}});
    // The release would come at frame 245, but the run ends after 100 frames, so the recording has
    // to be closed by the shutdown and not by the button.
    Input({Hold(kPhotoPress, 200)});
    ASSERT_EQ(Run({"--mic", dir / "mic.wav"}, 100), 0);
    ASSERT_EQ(Named("video_saved").size(), 1u);
    MediaProbe probe = MediaProbe::Of(Named("video_saved")[0]["path"]);
    ASSERT_NE(probe.Stream("h264"), nullptr);
    EXPECT_NE(probe.Stream("aac"), nullptr);
    // Only the newest recording stays in the recorder's folder.
    int kept = 0;
    for (auto& e : fs::directory_iterator(dir / "data/Recordings")) {
        ++kept;
        EXPECT_EQ(e.path().extension(), ".mp4");
    }
    EXPECT_EQ(kept, 1);
}

// Alive and not a zombie waiting for a parent that is gone.
bool Running(pid_t pid) {
    // Signal 0 sends nothing and only asks whether the process exists.
    if (::kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain ")" or spaces, so the last ")"
    // is the one to look for. In "4711 (sh) S 1" the state letter comes two characters after it.
    // If the process ends before the file is read, the text is empty and the answer is false.
    size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(CaptureRunTest, AShareCommandThatNeverEndsIsEndedWithAllItStarted) {
    // An empty object still writes the settings file that Run() names on the command line.
    Settings(nlohmann::json::object());
    Input({Hold(kPhotoPress, 2), {{"frame", kPhotoPress + 20}, {"action", "click"}, {"path", kShare}}});
    // The command leaves a child of its own behind and never ends; both write their ids.
    TempDir::Write(dir / "share.sh", "#!/bin/sh\nsleep 1000 &\necho $! > \"$0.child\"\necho $$ > \"$0.pid\"\n"
                                     "wait\n");
    fs::permissions(dir / "share.sh", fs::perms::owner_all);
    // The click comes at frame 65 and the run ends after 75, while the command is still waiting.
    // The exit code is left unchecked, since the test is about the processes.
    Run({"--share-command", dir / "share.sh"}, kPhotoPress + 30);
    // The script writes the child's id before its own, so once this file exists the other one does
    // too.
    ASSERT_TRUE(fs::exists(dir / "share.sh.pid"));
    for (const char* file : {"share.sh.pid", "share.sh.child"}) {
        const pid_t pid = std::stoi(TempDir::Read(dir / file));
        // Ending the script alone would not be enough: the sleep it started in the background has
        // to be gone as well.
        EXPECT_FALSE(Running(pid)) << file << " " << pid << " still runs";
    }
    EXPECT_TRUE(ErrorMentions("was ended by signal"));
}

} // namespace
