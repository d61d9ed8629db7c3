// The viewer's main job end to end: `senvale run` over a recorded camera video, against `senvale serve`,
// writing the composed screen with its sound.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/demo/DemoContent.h"
#include "platform/media/VideoDecoder.h"
#include "support/ChildProcess.h"
#include "support/EventFile.h"
#include "support/TempDir.h"
#include "support/ViewerRun.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Testing::ChildProcess;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

using Testing::Named;
using Testing::ReadEvents;

constexpr int kW = 480, kH = 640, kFps = 30;
const cv::Scalar kPoster1Colour(150, 80, 30), kPoster2Colour(40, 130, 40);

json Pose(double x, double y, double scale, double tiltX = 0) {
    return {{"center", {x, y}}, {"scale", scale}, {"tiltX", tiltX}};
}

// Poster1 comes, leaves for 1 s (within the grace), comes back, leaves for 4 s (longer than the grace),
// comes back; then Poster2 takes over.
json CameraScene(const fs::path& targets) {
    json p1 = {{"name", "Poster1"},
               {"image", (targets / "Poster1.png").string()},
               {"path",
                {{{"t", 0}, {"visible", false}},
                 {{"t", 0.3}, {"pose", Pose(240, 320, 0.6, 8)}},
                 {{"t", 2.49}, {"pose", Pose(250, 330, 0.62, 10)}},
                 {{"t", 2.5}, {"visible", false}},
                 {{"t", 3.5}, {"pose", Pose(240, 320, 0.6, 8)}},
                 {{"t", 4.99}, {"pose", Pose(235, 315, 0.6, 6)}},
                 {{"t", 5.0}, {"visible", false}},
                 {{"t", 9.0}, {"pose", Pose(240, 320, 0.6, 8)}},
                 {{"t", 10.49}, {"pose", Pose(245, 325, 0.6, 8)}},
                 {{"t", 10.5}, {"visible", false}}}}};
    json p2 = {{"name", "Poster2"},
               {"image", (targets / "Poster2.png").string()},
               {"path",
                {{{"t", 0}, {"visible", false}},
                 {{"t", 11.0}, {"pose", Pose(240, 320, 0.42, 8)}},
                 {{"t", 13.5}, {"pose", Pose(240, 330, 0.42, 8)}}}}};
    return {{"width", kW},         {"height", kH}, {"fps", kFps},
            {"frames", 14 * kFps}, {"seed", 3},    {"background", {{"generate", "texture"}, {"seed", 21}}},
            {"targets", {p1, p2}}};
}

// Mean colour of the screen around a point of the target image (u, v as shares of its width and height),
// placed by the target's corners as the found event gave them.
cv::Scalar ColourOnTarget(const cv::Mat& screen, const json& corners, float u, float v) {
    cv::Point2f from[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, to[4];
    for (int i = 0; i < 4; ++i)
        to[i] = cv::Point2f(corners[i][0].get<float>(), corners[i][1].get<float>());
    cv::Matx33d h = cv::getPerspectiveTransform(from, to);
    cv::Vec3d p = h * cv::Vec3d(u, v, 1);
    cv::Rect patch(int(p[0] / p[2]) - 3, int(p[1] / p[2]) - 3, 7, 7);
    return cv::mean(screen(patch & cv::Rect(0, 0, screen.cols, screen.rows)));
}

double Distance(const cv::Scalar& a, const cv::Scalar& b) {
    return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}

double Rms(VideoDecoder& d, double start, double seconds) {
    std::vector<float> pcm;
    d.ReadAudio(start, size_t(seconds * d.AudioSampleRate()), pcm);
    double sum = 0;
    for (float s : pcm)
        sum += double(s) * s;
    return pcm.empty() ? 0 : std::sqrt(sum / pcm.size());
}

} // namespace

TEST(MainJobTest, TargetsComeGoAndReturnOverARecordedCamera) {
    TempDir dir;
    const fs::path content = dir / "content", targets = dir / "targets";
    fs::create_directories(content / "videos");
    fs::create_directories(targets);
    std::vector<App::DemoClip> clips = {{"Poster1", true, kPoster1Colour, 440, 6, false},
                                        {"Poster2", false, kPoster2Colour, 660, 6, true}};
    for (size_t i = 0; i < clips.size(); ++i) {
        ASSERT_TRUE(App::WriteDemoClip((content / "videos" / (clips[i].name + ".mp4")).string(), clips[i]));
        ASSERT_TRUE(cv::imwrite((targets / (clips[i].name + ".png")).string(),
                                App::DemoTargetImage(clips[i], int(i))));
    }
    // Two files that the viewer must refuse by name, while the others work.
    TempDir::Write(targets / "Broken.png", "not a picture");
    cv::imwrite((targets / "Plain.png").string(), cv::Mat(200, 200, CV_8UC3, cv::Scalar(128, 128, 128)));
    const fs::path camera = dir / "camera.mp4";
    ASSERT_NO_FATAL_FAILURE(Testing::RecordCameraVideo(CameraScene(targets), camera));

    ChildProcess serve(SENVALE_BINARY, {"serve", "--root", content, "--port", "0"});
    const std::string base = Testing::ServedAddress(serve);
    ASSERT_FALSE(base.empty());
    App::WriteDemoLists(content.string(), base, clips);

    const fs::path out = dir / "ar.mp4", events = dir / "events.jsonl";
    ASSERT_EQ(Testing::RunViewerOverCamera(dir, base + "/config.json", camera, targets), 0)
        << TempDir::Read(dir / "run.log");
    const std::string log = TempDir::Read(dir / "run.log");
    EXPECT_NE(log.find("Broken"), std::string::npos);
    EXPECT_NE(log.find("Plain"), std::string::npos);

    auto all = ReadEvents(events);
    auto found = Named(all, "target_found");
    auto started = Named(all, "video_started");
    ASSERT_EQ(found.size(), 4u) << TempDir::Read(events);
    ASSERT_EQ(started.size(), 4u) << TempDir::Read(events);
    const char* order[] = {"Poster1", "Poster1", "Poster1", "Poster2"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(found[i]["target"], order[i]);
        EXPECT_EQ(started[i]["target"], order[i]);
    }
    EXPECT_EQ(started[0]["position"], 0);
    EXPECT_GT(started[1]["position"].get<double>(), 1.5); // back within the grace: resumed
    EXPECT_EQ(started[2]["position"], 0);                 // away longer: from the start
    EXPECT_EQ(started[3]["position"], 0);                 // another target

    // Frame k of the recording is composed over camera frame k: the content video lies on the target.
    VideoDecoder video;
    ASSERT_TRUE(video.Open(out.string())) << video.Error();
    EXPECT_EQ(video.FrameSize(), cv::Size(kW, kH));
    struct Check {
        int sighting;
        cv::Scalar colour;
    } checks[] = {{0, kPoster1Colour}, {1, kPoster1Colour}, {3, kPoster2Colour}};
    for (const Check& c : checks) {
        const int frame = started[c.sighting]["frame"].get<int>() + 10;
        const DecodedFrame* picture = video.FrameAt((frame + 0.5) / kFps);
        ASSERT_NE(picture, nullptr);
        cv::Scalar seen = ColourOnTarget(picture->image, found[c.sighting]["corners"], 0.85f, 0.3f);
        EXPECT_LT(Distance(seen, c.colour), 45)
            << "sighting " << c.sighting << " frame " << frame << ": " << seen;
    }

    // Its sound is the mix of what plays: the clip's tone while a video plays, silence before.
    ASSERT_TRUE(video.HasAudio());
    const double firstStart = started[0]["frame"].get<double>() / kFps;
    EXPECT_GT(Rms(video, firstStart + 0.3, 0.5), 0.1);
    EXPECT_LT(Rms(video, 0, std::max(0.05, firstStart - 0.2)), 0.01);
}

TEST(MainJobTest, ACameraThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
    TempDir dir;
    // There, but no video: a camera that is not there at all is refused before the run starts.
    TempDir::Write(dir / "broken.mp4", "not a video");
    ChildProcess viewer(SENVALE_BINARY,
                        {"run", "--data-dir", dir / "data", "--config-link", "http://127.0.0.1:9/none",
                         "--camera", dir / "broken.mp4", "--frames", "45", "--fast", "--events",
                         dir / "events.jsonl", "--frames-out", dir / "frames", "--quiet"},
                        true);
    // It goes on, and then fails: no camera and, with the server away and nothing stored, no list.
    EXPECT_EQ(viewer.Wait(), 1);
    EXPECT_NE(viewer.Output().find("FAILED: the camera " + (dir / "broken.mp4") + " never opened"),
              std::string::npos)
        << viewer.Output();
    auto errors = Named(ReadEvents(dir / "events.jsonl"), "camera_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0]["message"].get<std::string>().find("broken.mp4"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "frames/frame_00000.png")); // the UI is still shown and recorded
}
