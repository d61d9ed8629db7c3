// Timeline effects end to end: packages made by `senvale pack`, served by `senvale serve`, fetched through
// the effect catalogue with their video, and seen in `senvale run --out` between their timecodes only.
#include <gtest/gtest.h>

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

// Size and rate of the camera picture. Times below turn into frames at 30 a second, so 0.3 s is
// frame 9.
constexpr int kW = 480, kH = 640, kFps = 30;
// OpenCV order is blue, green, red, so the poster is mostly blue.
const cv::Scalar kMagenta(255, 0, 255), kPoster(150, 80, 30);

// Share of the pixels of a region that are (nearly) magenta.
double MagentaShare(const cv::Mat& bgr, cv::Rect region) {
    // Cuts the region to the picture, since taking a part that reaches outside would throw.
    region &= cv::Rect(0, 0, bgr.cols, bgr.rows);
    cv::Mat mask;
    // Leaves room for what video compression does to the colour: blue and red from 180 up, green
    // up to 90. The poster's (150, 80, 30) stays out on blue and red.
    cv::inRange(bgr(region), cv::Scalar(180, 0, 180), cv::Scalar(255, 90, 255), mask);
    // Divided as double, or the share would be cut to 0 or 1. In a region of 60 by 40, 120 of 2400
    // pixels give 0.05.
    return double(cv::countNonZero(mask)) / region.area();
}

// A package folder: one object with the given components and a magenta picture.
void WritePackageFolder(const fs::path& folder, const json& object) {
    fs::create_directories(folder);
    // Four channels with alpha 255, so the picture is opaque and what lies behind cannot tint the
    // magenta that is measured.
    cv::imwrite((folder / "magenta.png").string(), cv::Mat(32, 32, CV_8UC4, cv::Scalar(255, 0, 255, 255)));
    // The asset takes its name from the object, so the two cannot drift apart. The extra braces
    // around it make "assets" a list with one entry.
    TempDir::Write(folder / "manifest.json",
                   json{{"format", 1}, {"assets", {{{"name", object["name"]}, {"object", object}}}}}.dump(2));
}

} // namespace

// Builds everything the viewer needs first (clip, target picture, two packages, camera recording,
// served lists), runs it once over the recording, then compares its event log and its recorded
// picture with the timecodes.
TEST(EffectsTest, PackagesAreFetchedWithTheirVideoAndShowOnlyBetweenTheirTimecodes) {
    TempDir dir;
    const fs::path content = dir / "content", targets = dir / "targets";
    fs::create_directories(content / "videos");
    fs::create_directories(content / "bundles");
    fs::create_directories(targets);
    // The name ties things together: the video file, the target picture and the target in the
    // camera scene are all called Poster1.
    App::DemoClip clip{"Poster1", true, kPoster, 440, 8, false};
    ASSERT_TRUE(App::WriteDemoClip((content / "videos/Poster1.mp4").string(), clip));
    ASSERT_TRUE(cv::imwrite((targets / "Poster1.png").string(), App::DemoTargetImage(clip, 0)));

    // On the target: a magenta square lying on the upper half of the poster. On the screen: a magenta band.
    WritePackageFolder(dir / "src/square",
                       {{"name", "Square"},
                        {"position", {0, 0.01, 0.2}},
                        {"rotation", {90, 0, 0}},
                        {"scale", {0.4, 0.4, 0.4}},
                        {"components", {{{"type", "SpriteRenderer"}, {"sprite", "magenta.png"}}}}});
    // Anchored from 0.9 to 1 of the height, the band covers the top tenth: 64 of 640 rows. The 50
    // rows measured later stay inside it.
    WritePackageFolder(
        dir / "src/band",
        {{"name", "Band"},
         {"components",
          {{{"type", "UiRect"}, {"anchorLow", {0, 0.9}}, {"anchorHigh", {1, 1}}, {"sizeOffset", {0, 0}}},
           {{"type", "Image"}, {"sprite", "magenta.png"}}}}});
    // Each folder becomes one file under content/bundles, which is where the addresses in
    // effects.json point. Waiting for pack makes sure the file is complete before it is served.
    for (const char* p : {"square", "band"}) {
        ChildProcess pack(SENVALE_BINARY, {"pack", dir / ("src/" + std::string(p)), content / "bundles" / p});
        ASSERT_EQ(pack.Wait(), 0) << p;
    }

    // The camera sees the poster from 0.3 s on, without a break.
    json scene = {{"width", kW},
                  {"height", kH},
                  {"fps", kFps},
                  {"frames", 9 * kFps},
                  {"seed", 3},
                  {"background", {{"generate", "texture"}, {"seed", 21}}},
                  {"targets",
                   {{{"name", "Poster1"},
                     {"image", (targets / "Poster1.png").string()},
                     {"path",
                      {{{"t", 0}, {"visible", false}},
                       {{"t", 0.3}, {"pose", {{"center", {240, 320}}, {"scale", 0.6}, {"tiltX", 0}}}},
                       {{"t", 9}, {"pose", {{"center", {240, 320}}, {"scale", 0.6}, {"tiltX", 0}}}}}}}}}};
    const fs::path camera = dir / "camera.mp4";
    // A fatal failure inside a helper only returns from the helper; this wrapper stops the test
    // too, instead of running the viewer over a missing recording.
    ASSERT_NO_FATAL_FAILURE(Testing::RecordCameraVideo(scene, camera));

    // Started before the lists exist, because they contain its address and port 0 leaves the port
    // open until it is running. It has to stay alive until the viewer is done.
    ChildProcess serve(SENVALE_BINARY, {"serve", "--root", content, "--port", "0"});
    const std::string base = Testing::ServedAddress(serve);
    ASSERT_FALSE(base.empty());
    App::WriteDemoLists(content.string(), base, {clip});
    json videos = json::parse(TempDir::Read(content / "videos.json"));
    // Adds the timeline to the list just written. The square runs from 1 to 3 s and the band from
    // 4 to 6 s, so there is a stretch without effects before, between and after them. "effect"
    // matches the lower-case names in effects.json, not the object names "Square" and "Band".
    videos["items"][0]["timeline"] = {{{"timecode", "00:00:01"},
                                       {"endtimecode", "00:00:03"},
                                       {"effect", "square"},
                                       {"persistent", false},
                                       {"fullscreen", false}},
                                      {{"timecode", "00:00:04"},
                                       {"endtimecode", "00:00:06"},
                                       {"effect", "band"},
                                       {"persistent", false},
                                       {"fullscreen", true}}};
    TempDir::Write(content / "videos.json", videos.dump(2));
    // Both platform addresses lead to the same package, so the result does not depend on which of
    // them the viewer takes.
    json effects = json::array();
    for (const char* p : {"square", "band"})
        effects.push_back({{"id", std::string("e-") + p},
                           {"name", p},
                           {"pallin_descriptor", p},
                           {"assetbundle_url_android", base + "/bundles/" + p},
                           {"assetbundle_url_ios", base + "/bundles/" + p},
                           {"created_at", "2026-12-01T10:00:00Z"},
                           {"updated_at", "2026-12-01T10:00:00Z"}});
    TempDir::Write(content / "effects.json", json{{"items", effects}}.dump(2));

    // Neither path is passed to the run below; they must match the names it uses for its files in
    // dir.
    const fs::path out = dir / "ar.mp4", events = dir / "events.jsonl";
    ASSERT_EQ(Testing::RunViewerOverCamera(dir, base + "/config.json", camera, targets), 0)
        << TempDir::Read(dir / "run.log");

    auto all = ReadEvents(events);
    auto started = Named(all, "video_started");
    // The poster stays in view once it appears, so a second start would mean it was lost on the
    // way, and the frame sums below would no longer hold.
    ASSERT_EQ(started.size(), 1u) << TempDir::Read(events);
    // A set, because only whether an address was fetched matters here, not how often or in what
    // order.
    std::set<std::string> fetched;
    for (const auto& e : Named(all, "download_finished"))
        fetched.insert(e["url"].get<std::string>());
    EXPECT_TRUE(fetched.count(base + "/bundles/square")) << "fetched with the video's first download";
    EXPECT_TRUE(fetched.count(base + "/bundles/band"));
    auto shown = Named(all, "effect_shown"), hidden = Named(all, "effect_hidden");
    // ASSERT, as the entries are indexed right after.
    ASSERT_EQ(shown.size(), 2u) << TempDir::Read(events);
    ASSERT_EQ(hidden.size(), 2u);
    EXPECT_EQ(shown[0]["effect"], "square");
    // The tolerance of 0.1 s is three frames.
    EXPECT_NEAR(shown[0]["clip_time"].get<double>(), 1.0, 0.1);
    EXPECT_NEAR(hidden[0]["clip_time"].get<double>(), 3.0, 0.1);
    EXPECT_EQ(shown[1]["effect"], "band");
    EXPECT_EQ(shown[1]["fullscreen"], true);

    // Frame k of the recording is composed over camera frame k; the clip started at the frame of its event.
    VideoDecoder video;
    ASSERT_TRUE(video.Open(out.string())) << video.Error();
    // The log's frame number is the bridge from clip time to recording time. The last check, at
    // 6.7 s, lies within the 9 s recording as long as the clip starts in its first two seconds.
    const int start = started[0]["frame"].get<int>();
    auto frameAtClip = [&](double clipSeconds) {
        // The added half aims at the middle of a frame, so rounding cannot slip to its neighbour.
        // With start 20 and clip time 2.0 it asks for 80.5 / 30 = 2.683 s, inside frame 80, which
        // lasts from 2.667 to 2.7 s.
        const DecodedFrame* f = video.FrameAt((start + clipSeconds * kFps + 0.5) / kFps);
        EXPECT_NE(f, nullptr);
        // Cloned, so the picture does not depend on the decoder's own frame. A lambda that returns
        // a value cannot use ASSERT, so a missing frame is reported above and replaced by black,
        // which holds no magenta.
        return f ? f->image.clone() : cv::Mat(kH, kW, CV_8UC3, cv::Scalar(0, 0, 0));
    };
    // Both regions lie well inside the effect they measure, so small shifts in tracking do not
    // matter.
    const cv::Rect onTarget(210, 215, 60, 40), band(0, 0, kW, 50); // the square lies around (240, 235)
    // One moment before, between and after the effects and one within each. They keep at least 0.5
    // s from the timecodes, well beyond the 0.1 s allowed above.
    struct Check {
        double clip;
        bool square, band;
    } checks[] = {{0.5, false, false},
                  {2.0, true, false},
                  {3.5, false, false},
                  {5.0, false, true},
                  {6.7, false, false}};
    for (const Check& c : checks) {
        SCOPED_TRACE(c.clip);
        cv::Mat picture = frameAtClip(c.clip);
        // The gap between 0.05 and 0.01 leaves stray pixels undecided: of 2400 pixels, more than
        // 120 must be magenta when the square shows and fewer than 24 when it does not.
        if (c.square)
            EXPECT_GT(MagentaShare(picture, onTarget), 0.05);
        else
            EXPECT_LT(MagentaShare(picture, onTarget), 0.01);
        EXPECT_EQ(MagentaShare(picture, band) > 0.5, c.band) << MagentaShare(picture, band);
    }
}

// A full-screen effect showing when its target leaves and returns within the grace, and a second target
// afterwards: every effect_shown has its effect_hidden, and what is hidden is off the recorded screen.
TEST(EffectsTest, AFullScreenEffectOverALossAndReturnIsOffTheScreenOnceHidden) {
    TempDir dir;
    const fs::path content = dir / "content", targets = dir / "targets";
    fs::create_directories(content / "videos");
    fs::create_directories(content / "bundles");
    fs::create_directories(targets);
    // The order matters: the timeline is later put on item 0, meant for Poster1, so Poster2 plays
    // without an effect.
    std::vector<App::DemoClip> clips = {{"Poster1", true, kPoster, 440, 8, false},
                                        {"Poster2", false, cv::Scalar(40, 130, 40), 660, 4, true}};
    for (size_t i = 0; i < clips.size(); ++i) {
        ASSERT_TRUE(App::WriteDemoClip((content / "videos" / (clips[i].name + ".mp4")).string(), clips[i]));
        // Passing the index gives the two posters different arguments, so that they can be told
        // apart by more than their colour.
        ASSERT_TRUE(cv::imwrite((targets / (clips[i].name + ".png")).string(),
                                App::DemoTargetImage(clips[i], int(i))));
    }
    WritePackageFolder(
        dir / "src/band",
        {{"name", "Band"},
         {"components",
          {{{"type", "UiRect"}, {"anchorLow", {0, 0.9}}, {"anchorHigh", {1, 1}}, {"sizeOffset", {0, 0}}},
           {{"type", "Image"}, {"sprite", "magenta.png"}}}}});
    ChildProcess pack(SENVALE_BINARY, {"pack", dir / "src/band", content / "bundles/band"});
    ASSERT_EQ(pack.Wait(), 0);

    // Poster1 leaves for a second while the band shows and comes back (its video resumes, the band with
    // it); it leaves again while the band shows, and Poster2 comes within the grace.
    auto pose = [](double x) { return json{{"pose", {{"center", {x, 320}}, {"scale", 0.6}, {"tiltX", 0}}}}; };
    // Takes the step by value and adds the time to the copy, so the shared "hidden" step can be
    // used again and again.
    auto at = [](double t, json step) {
        step["t"] = t;
        return step;
    };
    const json hidden = {{"visible", false}};
    // Poster1 is in view from 0.3 to 4.5 s and from 5.5 to 6.5 s, Poster2 from 7.5 s to the end,
    // so both gaps last one second. Repeating the pose at 4.49 and 6.49 holds the poster still
    // right up to the moment it goes.
    json scene = {{"width", kW},
                  {"height", kH},
                  {"fps", kFps},
                  {"frames", 12 * kFps},
                  {"seed", 3},
                  {"background", {{"generate", "texture"}, {"seed", 21}}},
                  {"targets",
                   {{{"name", "Poster1"},
                     {"image", (targets / "Poster1.png").string()},
                     {"path",
                      {at(0, hidden), at(0.3, pose(240)), at(4.49, pose(240)), at(4.5, hidden),
                       at(5.5, pose(240)), at(6.49, pose(240)), at(6.5, hidden)}}},
                    {{"name", "Poster2"},
                     {"image", (targets / "Poster2.png").string()},
                     {"path", {at(0, hidden), at(7.5, pose(240)), at(12, pose(240))}}}}}};
    const fs::path camera = dir / "camera.mp4";
    ASSERT_NO_FATAL_FAILURE(Testing::RecordCameraVideo(scene, camera));

    ChildProcess serve(SENVALE_BINARY, {"serve", "--root", content, "--port", "0"});
    const std::string base = Testing::ServedAddress(serve);
    ASSERT_FALSE(base.empty());
    App::WriteDemoLists(content.string(), base, clips);
    json videos = json::parse(TempDir::Read(content / "videos.json"));
    // Chosen so that both losses fall while the band is due. The clip starts no earlier than 0.3
    // s, so at 4.5 s it is at 4.2 at most; resuming from there at 5.5 s, it reaches at most 5.2 by
    // 6.5 s, still short of 5.5.
    videos["items"][0]["timeline"] = {{{"timecode", "00:00:03"},
                                       {"endtimecode", "00:00:05.5"},
                                       {"effect", "band"},
                                       {"persistent", false},
                                       {"fullscreen", true}}};
    TempDir::Write(content / "videos.json", videos.dump(2));
    TempDir::Write(content / "effects.json", json{{"items",
                                                   {{{"id", "e-band"},
                                                     {"name", "band"},
                                                     {"pallin_descriptor", "band"},
                                                     {"assetbundle_url_android", base + "/bundles/band"},
                                                     {"assetbundle_url_ios", base + "/bundles/band"},
                                                     {"created_at", "2026-12-01T10:00:00Z"},
                                                     {"updated_at", "2026-12-01T10:00:00Z"}}}}}
                                                 .dump(2));

    ASSERT_EQ(Testing::RunViewerOverCamera(dir, base + "/config.json", camera, targets), 0)
        << TempDir::Read(dir / "run.log");
    auto all = ReadEvents(dir / "events.jsonl");
    auto started = Named(all, "video_started");
    // Poster1, Poster1 again after the gap, then Poster2. The entries are indexed below, so
    // another count must stop the test.
    ASSERT_EQ(started.size(), 3u) << TempDir::Read(dir / "events.jsonl");
    // The first loss comes after the band began at 3 s, so a resumed clip is past that point,
    // while one started over would be near 0.
    EXPECT_GT(started[1]["position"].get<double>(), 3.0) << "back within the grace: resumed";
    EXPECT_EQ(started[2]["target"], "Poster2");

    // The band's events alternate, and the recorded screen shows it exactly while the log says so.
    VideoDecoder video;
    ASSERT_TRUE(video.Open(dir / "ar.mp4")) << video.Error();
    // What the log says about the band up to the current frame; it starts hidden, so the first
    // effect event has to be effect_shown.
    bool shown = false;
    size_t next = 0;
    int pairs = 0;
    for (int frame = 0; frame < 12 * kFps; ++frame) {
        // Takes in the events up to and including this frame before looking at the picture, so
        // several on one frame leave their final state. next carries on from frame to frame, which
        // relies on the log being in frame order.
        for (; next < all.size() && all[next]["frame"].get<int>() <= frame; ++next) {
            const json& e = all[next];
            if (e["event"] != "effect_shown" && e["event"] != "effect_hidden")
                continue;
            const bool show = e["event"] == "effect_shown";
            // Fails on two shows in a row, or on a hide with nothing showing.
            ASSERT_NE(show, shown) << "frame " << frame << ": " << e.dump();
            shown = show;
            // Counts on the hide, so a show that was not followed by one is left out.
            pairs += !show;
        }
        const DecodedFrame* picture = video.FrameAt((frame + 0.5) / kFps);
        ASSERT_NE(picture, nullptr) << frame;
        const double share = MagentaShare(picture->image, cv::Rect(0, 0, kW, 50));
        // Compared on all 360 frames with no slack, so a band that lingers a single frame after
        // its effect_hidden fails here.
        ASSERT_EQ(share > 0.5, shown) << "frame " << frame << ": " << share;
    }
    // At least one pair for each time Poster1 leaves; without this, a run that showed no band
    // would pass the loop.
    EXPECT_GE(pairs, 2);
    EXPECT_FALSE(shown);
}
