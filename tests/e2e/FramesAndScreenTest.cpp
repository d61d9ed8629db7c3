// The run's one frame count and its screen: --frames, the events, the input script and the outputs count the
// same frames from the main scene's first; a wide --screen is a landscape device; a finger by position.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/media/VideoDecoder.h"
#include "support/ChildProcess.h"
#include "support/EventFile.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale;
using Testing::ChildProcess;
namespace fs = std::filesystem;

namespace {

const char* kDismiss = "Manager/UI/SafeArea/NoInternetPopUp/Card/DismissButton";

// Offline runs over a still camera picture: the configuration and the lists never come, which the exit code
// says; what is looked at here is the frames, the screen and the input.
class FramesAndScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        cv::imwrite(dir / "camera.png", cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 160, 90)));
        fs::create_directories(dir / "home");
    }
    void Input(const std::vector<nlohmann::json>& actions) {
        std::ofstream out(dir / "input.jsonl");
        for (auto& a : actions)
            out << a.dump() << "\n";
    }
    int Run(std::vector<std::string> extra) {
        std::vector<std::string> args = {
            "HOME=" + (dir / "home"), SENVALE_BINARY, "run",     "--data-dir", dir / "data", "--events",
            dir / "events.jsonl",     "--network",    "offline", "--fast",     "--quiet",    "--log",
            dir / "run.log"};
        args.insert(args.end(), extra.begin(), extra.end());
        ChildProcess p("env", args, true);
        const int code = p.Wait(std::chrono::seconds(120));
        output = p.Output();
        events = Testing::ReadEvents(dir / "events.jsonl");
        return code;
    }
    size_t Pngs() const {
        size_t n = 0;
        if (fs::is_directory(dir / "frames"))
            for ([[maybe_unused]] auto& f : fs::directory_iterator(dir / "frames"))
                ++n;
        return n;
    }

    TempDir dir;
    std::string output;
    std::vector<nlohmann::json> events;
};

TEST_F(FramesAndScreenTest, FramesEventsInputAndOutputsCountTheSameFrames) {
    // An orientation turn at frame 20 of the main scene: the panel event of the frame it acts in says 20.
    Input({{{"frame", 1}, {"action", "click"}, {"path", kDismiss}},
           {{"frame", 20}, {"action", "key"}, {"key", "escape"}}});
    Run({"--frames", "30", "--camera", dir / "camera.png", "--out", dir / "ar.mp4", "--frames-out",
         dir / "frames", "--input", dir / "input.jsonl", "--skip-tutorial"});
    EXPECT_EQ(Pngs(), 30u);
    Platform::VideoDecoder video;
    ASSERT_TRUE(video.Open(dir / "ar.mp4")) << video.Error();
    EXPECT_EQ(video.FrameCount(), 30);
    bool quitAt20 = false;
    for (auto& e : Testing::Named(events, "panel"))
        if (e["name"] == "quit" && e["shown"] == true)
            quitAt20 = e["frame"] == 20 && std::abs(e["t"].get<double>() - 20 / 30.0) < 1e-6;
    EXPECT_TRUE(quitAt20) << TempDir::Read(dir / "events.jsonl");
    EXPECT_NE(output.find("finished after 30 frames"), std::string::npos) << output;
    EXPECT_NE(output.find("start-up       "), std::string::npos) << output;
    EXPECT_NE(output.find("camera         30 frames"), std::string::npos) << output;
}

TEST_F(FramesAndScreenTest, ARunThatEndsInStartUpSaysSoAndBlamesNeitherCameraNorLists) {
    // A camera file that is there but holds no video: it could only be blamed once the run had begun.
    TempDir::Write(dir / "damaged.mp4", "not a video");
    EXPECT_EQ(Run({"--frames", "0", "--camera", dir / "damaged.mp4"}), 0) << output;
    EXPECT_NE(output.find("during start-up"), std::string::npos) << output;
    EXPECT_EQ(output.find("never opened"), std::string::npos) << output;
    EXPECT_EQ(output.find("no video list"), std::string::npos) << output;
}

TEST_F(FramesAndScreenTest, AWideScreenIsALandscapeDeviceAndTheVideoKeepsItsSizeWhenTurned) {
    Input({{{"frame", 1}, {"action", "click"}, {"path", kDismiss}},
           {{"frame", 10}, {"action", "orientation"}, {"value", "portrait"}}});
    Run({"--frames", "20", "--screen", "1280x720", "--camera", dir / "camera.png", "--out", dir / "ar.mp4",
         "--frames-out", dir / "frames", "--input", dir / "input.jsonl", "--skip-tutorial"});
    const cv::Mat landscape = cv::imread(dir / "frames/frame_00005.png");
    const cv::Mat portrait = cv::imread(dir / "frames/frame_00015.png");
    EXPECT_EQ(landscape.size(), cv::Size(1280, 720));
    EXPECT_EQ(portrait.size(), cv::Size(720, 1280));
    Platform::VideoDecoder video;
    ASSERT_TRUE(video.Open(dir / "ar.mp4")) << video.Error();
    EXPECT_EQ(video.FrameSize(), cv::Size(1280, 720));
    // The turned screen is fitted into the video: black beside it, the camera's green in the middle.
    const Platform::DecodedFrame* turned = video.FrameAt(15.5 / 30);
    ASSERT_NE(turned, nullptr);
    const cv::Vec3b side = turned->image.at<cv::Vec3b>(360, 100),
                    middle = turned->image.at<cv::Vec3b>(400, 640);
    EXPECT_LT(side[0] + side[1] + side[2], 30) << side;
    EXPECT_GT(middle[1], 120) << middle;
}

TEST_F(FramesAndScreenTest, TheSettingsCanSayHowTheDeviceIsHeldAtStart) {
    std::ofstream(dir / "settings.json") << R"({"scene": {"orientation": "portrait", "skipTutorial": true}})";
    Run({"--frames", "3", "--screen", "1280x720", "--frames-out", dir / "frames", "--settings",
         dir / "settings.json"});
    EXPECT_EQ(cv::imread(dir / "frames/frame_00002.png").size(), cv::Size(720, 1280));
    std::ofstream(dir / "settings.json") << R"({"scene": {"orientation": "sideways"}})";
    EXPECT_EQ(Run({"--frames", "1", "--settings", dir / "settings.json"}), 2);
    EXPECT_NE(output.find("\"orientation\" takes portrait"), std::string::npos) << output;
}

TEST_F(FramesAndScreenTest, AFingerByPositionTakesAPhotoAndAHoldRecords) {
    // 720x1280: the shutter is at the bottom middle, 128 pixels up.
    Input({{{"frame", 1}, {"action", "click"}, {"path", kDismiss}},
           {{"frame", 5}, {"action", "tap"}, {"x", 360}, {"y", 128}},
           {{"frame", 90}, {"action", "hold"}, {"x", 360}, {"y", 128}, {"frames", 40}},
           {{"frame", 200}, {"action", "press"}, {"x", 20}, {"y", 500}},
           {{"frame", 201}, {"action", "release"}}});
    Run({"--frames", "240", "--camera", dir / "camera.png", "--input", dir / "input.jsonl", "--skip-tutorial",
         "--grant", "camera,microphone,storage"});
    ASSERT_EQ(Testing::CountEvents(events, "photo_saved"), 1) << TempDir::Read(dir / "run.log");
    ASSERT_EQ(Testing::CountEvents(events, "video_saved"), 1) << TempDir::Read(dir / "run.log");
    EXPECT_TRUE(fs::exists(dir / "home/Pictures/TovrelApplication/Photo_0.png"));
    EXPECT_TRUE(fs::exists(dir / "home/Videos/TovrelApplication/Video_0.mp4"));
    // The press on the camera picture is a background tap: nothing to warn about.
    EXPECT_EQ(TempDir::Read(dir / "run.log").find("Input file line"), std::string::npos);
}

TEST_F(FramesAndScreenTest, ActionsThatReachNothingAreWarningsNamingTheirLines) {
    // No camera: a tap on no control reaches nothing; the record button is covered by the no-internet pop-up;
    // a button that is not shown takes no click.
    Input({{{"frame", 2}, {"action", "tap"}, {"x", 360}, {"y", 128}},
           {{"frame", 3}, {"action", "click"}, {"path", kDismiss}},
           {{"frame", 4}, {"action", "tap"}, {"x", 20}, {"y", 500}},
           {{"frame", 5}, {"action", "click"}, {"path", "No/Such/Button"}},
           {{"frame", 6}, {"action", "click"}, {"path", kDismiss}},
           {{"frame", 500}, {"action", "tap"}, {"x", 20}, {"y", 500}}});
    Run({"--frames", "10", "--input", dir / "input.jsonl", "--skip-tutorial"});
    const std::string log = TempDir::Read(dir / "run.log");
    EXPECT_NE(log.find("Input file line 1: tap at (360, 128) lands on 'NoInternetPopUp'"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Input file line 3: tap at (20, 500) reaches no control"), std::string::npos) << log;
    EXPECT_NE(log.find("Input file line 4: no button at \"No/Such/Button\""), std::string::npos) << log;
    EXPECT_NE(log.find("Input file line 5: the button at \"" + std::string(kDismiss) + "\" is not shown now"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("line 6 never came"), std::string::npos) << log;
    EXPECT_EQ(log.find("Input file line 2:"), std::string::npos) << log;
}

TEST_F(FramesAndScreenTest, AScreenTheShellCannotLayOutIsRefusedInOneLine) {
    EXPECT_EQ(Run({"--screen", "200x300", "--frames", "1"}), 2);
    EXPECT_NE(output.find("--screen 200x300 is smaller than the viewer can lay out"), std::string::npos)
        << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
}

} // namespace
