/*
 * Runs the track command inside the test process against a synthetic camera and checks its events,
 * its summary and its exit codes. Sequence writes a poster and a scene file to a temporary folder,
 * Track runs the command on them with both output streams captured, and Lines turns the event text
 * into JSON. The expected frame numbers and corners follow from the scene in Sequence, so a change
 * there has to be carried into the tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/cli/TrackCommand.h"
#include "platform/ar/ProceduralImage.h"
#include "platform/ar/SyntheticCameraSource.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale;
using Platform::ProceduralImage;

namespace {

// Puts the command name in front, as the parser expects, and returns the exit code. The captured
// streams are handed out only where the caller passed a pointer.
int Track(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), "track");
    if (std::find(args.begin(), args.end(), "--help") == args.end())
        args.push_back("--fast"); // no pacing in tests
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int rc = App::RunTrackCommand(int(argv.size()), argv.data());
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    if (out)
        *out = o;
    if (err)
        *err = e;
    return rc;
}

// Lines that do not start with a brace are dropped silently, while a malformed JSON line makes the
// parser throw and so fails the test.
std::vector<nlohmann::json> Lines(const std::string& text) {
    std::vector<nlohmann::json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{')
            out.push_back(nlohmann::json::parse(line));
    return out;
}

// A poster shown from frame 3 to 20 of a 30-frame synthetic camera, and the scene file describing it.
struct Sequence {
    TempDir dir;
    std::string poster, scene;
    Sequence() {
        poster = dir / "poster.png";
        cv::imwrite(poster, ProceduralImage::Target(5, {400, 300}));
        // The poster drifts from (240, 180) at frame 3 to (250, 170) at frame 20 while it turns a
        // little. The key at 20.5 falls between two frames, so frame 20 still shows the poster and
        // frame 21 is the first without it.
        nlohmann::json j = {
            {"width", 480},
            {"height", 360},
            {"fps", 30},
            {"frames", 30},
            {"seed", 2},
            {"targets",
             {{{"image", "poster.png"},
               {"path",
                {{{"frame", 0}, {"visible", false}},
                 {{"frame", 3}, {"pose", {{"center", {240, 180}}, {"scale", 0.5}}}},
                 {{"frame", 20}, {"pose", {{"center", {250, 170}}, {"scale", 0.5}, {"rotation", 8}}}},
                 {{"frame", 20.5}, {"visible", false}}}}}}}};
        scene = dir / "scene.json";
        TempDir::Write(scene, j.dump());
    }
};

} // namespace

TEST(TrackCommand, WritesFoundPoseAndLostEventsAndASummary) {
    Sequence s;
    std::string out, err;
    std::string events = s.dir / "events.jsonl";
    ASSERT_EQ(
        Track({"--target", "poster=" + s.poster, "--camera", "synthetic:" + s.scene, "--events", events},
              &out, &err),
        0);
    EXPECT_EQ(out, ""); // the events went to the file, the summary to stderr
    auto lines = Lines(TempDir::Read(events));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["event"], "target_found");
    EXPECT_EQ(lines.front()["target"], "poster");
    EXPECT_EQ(lines.front()["frame"], 4); // shown from frame 3, found on the second consistent frame
    // Time is the frame number divided by the rate of 30 frames per second.
    EXPECT_NEAR(lines.front()["t"].get<double>(), 4 / 30.0, 1e-6);
    ASSERT_EQ(lines.front()["corners"].size(), 4u);
    // Face-on, centred at (240, 180), 180 px high, 4:3.
    EXPECT_NEAR(lines.front()["corners"][0][0].get<double>(), 120, 3);
    EXPECT_NEAR(lines.front()["corners"][0][1].get<double>(), 90, 3);
    // The scale 0.5 of the 360 px frame height gives 180 px, and 4:3 makes that 240 px wide.
    // Around the centre x runs from 120 to 360 and y starts at 90, with corner 0 at the top left
    // and corner 2 on the right side.
    EXPECT_NEAR(lines.front()["corners"][2][0].get<double>(), 360, 3);

    int poses = 0, lost = 0;
    for (const auto& l : lines) {
        if (l["event"] == "pose") {
            ++poses;
            EXPECT_EQ(l["corners"].size(), 4u);
        }
        if (l["event"] == "target_lost") {
            ++lost;
            // The poster is gone from frame 21 on, and the loss may be reported up to three frames
            // later.
            EXPECT_GE(l["frame"].get<int>(), 21);
            EXPECT_LE(l["frame"].get<int>(), 24);
            EXPECT_FALSE(l.contains("corners"));
        }
    }
    // One pose for each frame from 4 to 20, which is 17, so the frame that reports the find also
    // carries a pose.
    EXPECT_EQ(poses, 20 - 4 + 1);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(lines.back()["event"], "target_lost");
    EXPECT_NE(err.find("track: 30 frames, 1 found, 1 lost, "), std::string::npos) << err;
    EXPECT_NE(err.find(" ms per frame"), std::string::npos) << err;
}

TEST(TrackCommand, ReadsAFolderAndStopsAfterFrames) {
    Sequence s;
    std::string out, err;
    // The folder holds the scene file next to the poster, and the command must still run. The
    // target's name is that of the image file without its extension.
    ASSERT_EQ(
        Track({"--targets", s.dir.path(), "--camera", "synthetic:" + s.scene, "--frames", "10"}, &out, &err),
        0);
    auto lines = Lines(out); // without --events they go to stdout
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["event"], "target_found");
    EXPECT_EQ(lines.front()["target"], "poster");
    // Ten frames are numbered 0 to 9. The poster is still visible in the last of them, which is
    // why the summary below counts no loss.
    EXPECT_EQ(lines.back()["frame"], 9);
    // Looks at the raw text because Lines would hide any stray output.
    std::istringstream stdoutLines(out); // nothing but events on stdout
    for (std::string line; std::getline(stdoutLines, line);)
        EXPECT_EQ(line.rfind('{', 0), 0u) << line;
    EXPECT_NE(err.find("track: 10 frames, 1 found, 0 lost"), std::string::npos) << err;
}

TEST(TrackCommand, RefusesMisuseAndUnusableInput) {
    Sequence s;
    std::string plain = s.dir / "plain.png";
    // An even grey area has no detail that a tracker could recognise.
    cv::imwrite(plain, cv::Mat(200, 200, CV_8UC3, cv::Scalar(90, 90, 90)));
    // Each case gives the arguments, the exit code and a piece of text that stderr must contain,
    // so that the message points at the cause.
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string says;
    } cases[] = {
        {{"--camera", "synthetic:" + s.scene}, 2, "--target"},
        {{"--target", "poster=" + s.poster}, 2, "--camera"},
        {{"--target", "poster", "--camera", "synthetic:" + s.scene}, 2, "NAME=IMAGE"},
        {{"--target", "poster=" + s.poster, "--camera", "synthetic:" + s.scene, "--frames", "-1"},
         2,
         "--frames"},
        {{"--target", "poster=" + s.poster, "--camera", "synthetic:" + s.scene, "--colour"}, 2, "--colour"},
        // A target image that cannot be used is bad input, as in `run`; so is a camera that is not there.
        {{"--target", "flat=" + plain, "--camera", "synthetic:" + s.scene}, 2, plain},
        {{"--target", "gone=" + (s.dir / "gone.png"), "--camera", "synthetic:" + s.scene}, 2, "gone.png"},
        {{"--target", "poster=" + s.poster, "--camera", "synthetic:" + (s.dir / "nope.json")},
         2,
         "nope.json"},
        {{"--target", "a=" + s.poster, "--target", "a=" + plain, "--camera", "synthetic:" + s.scene},
         2,
         "two target images are named 'a'"},
    };
    for (const auto& c : cases) {
        std::string err;
        EXPECT_EQ(Track(c.args, nullptr, &err), c.rc) << c.says;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}
