/*
 * Drives SyntheticCameraSource with scenes whose contents are known and checks its frames against
 * the truth delivered with them. Scenes are built in code with Scene, Target, At and Hidden, or
 * parsed from JSON, then taken in order with Read or singly with Render and Truth. Pixel checks
 * compare a frame with the target's picture, with a plain rendering or with the background. The
 * last test feeds in broken descriptions and expects no source and an error text that points to
 * the cause.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/SyntheticCameraSource.h"
#include "platform/ar/SyntheticSequences.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// Correlation between the target image and the frame warped back onto it through the true corners.
double TruthAgreement(const CameraFrame& frame, const cv::Mat& targetImage, const TargetTruth& truth) {
    float w = float(targetImage.cols), h = float(targetImage.rows);
    // Clockwise from the top left. truth.corners must use the same order, or the picture comes
    // back turned or mirrored and the score collapses.
    std::vector<cv::Point2f> src{{0, 0}, {w, 0}, {w, h}, {0, h}};
    cv::Mat back;
    cv::warpPerspective(frame.image, back, cv::getPerspectiveTransform(truth.corners, src),
                        targetImage.size());
    cv::Mat a, b, score;
    cv::cvtColor(back, a, cv::COLOR_BGR2GRAY);
    cv::cvtColor(targetImage, b, cv::COLOR_BGR2GRAY);
    // Resampling mixes background into the rim, so 8 pixels are trimmed from each side. The
    // picture must therefore be larger than 16 pixels both ways.
    cv::Rect inner(8, 8, b.cols - 16, b.rows - 16);
    // Image and template are the same size, so there is exactly one score. It is normalised for
    // mean and spread, which leaves it near 1 even if overall brightness or contrast differ.
    cv::matchTemplate(a(inner), b(inner), score, cv::TM_CCOEFF_NORMED);
    return score.at<float>(0, 0);
}

} // namespace

TEST(SyntheticCameraSource, PoseGivesTheExpectedView) {
    cv::Size frame(1280, 720), image(400, 300);
    // Face-on: centred, height a share of the frame's, the image's aspect.
    auto c = SyntheticScene::PoseCorners({{640, 360}, 0.5, 0, 0, 0}, image, frame);
    // Scale 0.5 of the frame height 720 gives 360, and the aspect 400:300 makes the width 480, so
    // the corners lie 240 and 180 from the centre.
    EXPECT_NEAR(c[0].x, 640 - 240, 1e-3);
    EXPECT_NEAR(c[0].y, 360 - 180, 1e-3);
    EXPECT_NEAR(c[2].x, 640 + 240, 1e-3);
    EXPECT_NEAR(c[2].y, 360 + 180, 1e-3);
    // Rotated 90 degrees clockwise: the top-left corner goes to the top-right.
    auto r = SyntheticScene::PoseCorners({{640, 360}, 0.5, 90, 0, 0}, image, frame);
    // With y pointing down, a clockwise quarter turn takes an offset (x, y) to (-y, x): (-240,
    // -180) becomes (180, -240).
    EXPECT_NEAR(r[0].x, 640 + 180, 1e-3);
    EXPECT_NEAR(r[0].y, 360 - 240, 1e-3);
    // Tipped back about the horizontal axis: the top edge recedes and gets shorter than the bottom one.
    auto t = SyntheticScene::PoseCorners({{640, 360}, 0.5, 0, 40, 0}, image, frame);
    // Corners 0 and 1 end the top edge, 3 and 2 the bottom one.
    EXPECT_LT(t[1].x - t[0].x, t[2].x - t[3].x);
    EXPECT_GT(t[0].y, c[0].y);
    // Turned about the vertical axis: the right edge recedes.
    auto y = SyntheticScene::PoseCorners({{640, 360}, 0.5, 0, 0, 40}, image, frame);
    EXPECT_LT(y[2].y - y[1].y, y[3].y - y[0].y);
}

TEST(SyntheticCameraSource, DrawsTargetsWhereTheTruthSays) {
    SyntheticScene scene = Scene({640, 480}, 30, 2);
    SyntheticTarget t = Target("a", 5);
    // The second keyframe sits on the last frame, 29, so position, scale, rotation and both tilts
    // change over the whole run.
    t.path = {At(0, 200, 200, 0.4), At(29, 420, 280, 0.5, 30, 20, -25)};
    scene.targets.push_back(t);
    SyntheticCameraSource source(scene);
    EXPECT_EQ(source.FrameSize(), cv::Size(640, 480));
    EXPECT_EQ(source.FramesPerSecond(), 30);
    CameraFrame frame;
    int count = 0;
    while (source.Read(frame)) {
        ASSERT_EQ(frame.index, count);
        // Time follows from the index, not from a clock: frame 15 at 30 fps is at 0.5 s.
        EXPECT_DOUBLE_EQ(frame.time, count / 30.0);
        ASSERT_EQ(frame.truth.size(), 1u);
        EXPECT_TRUE(frame.truth[0].visible);
        EXPECT_EQ(frame.image.type(), CV_8UC3);
        // Samples frames 0, 7, 14, 21 and 28. The limit stays below 1 because the picture is
        // resampled twice, into the frame and back.
        if (count % 7 == 0) {
            EXPECT_GT(TruthAgreement(frame, t.image, frame.truth[0]), 0.9) << "frame " << count;
        }
        ++count;
    }
    EXPECT_EQ(count, 30);
}

TEST(SyntheticCameraSource, IsDeterministicAndRandomAccess) {
    SyntheticScene scene = Scene({320, 240}, 20, 3);
    SyntheticTarget t = Target("a", 6, {200, 150});
    t.path = {At(0, 100, 100, 0.5), At(19, 200, 140, 0.5, 20)};
    scene.targets.push_back(t);
    SyntheticCondition noisy;
    // Noise and blur cover all 20 frames, so the comparisons below fail if the noise depends on
    // anything but the scene and the frame number.
    noisy.fromFrame = 0;
    noisy.toFrame = 19;
    noisy.noise = 10;
    noisy.blurLength = 5;
    scene.conditions.push_back(noisy);
    SyntheticCameraSource a(scene), b(scene);
    CameraFrame fa, fb, direct;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(a.Read(fa));
        ASSERT_TRUE(b.Read(fb));
        EXPECT_EQ(cv::norm(fa.image, fb.image, cv::NORM_INF), 0) << "frame " << i;
    }
    // By now a has been read to its end, while c reaches frame 7 by reading eight frames. Equal
    // bytes mean a frame does not depend on what was drawn before it.
    a.Render(7, direct);
    SyntheticCameraSource c(scene);
    for (int i = 0; i <= 7; ++i)
        c.Read(fb);
    EXPECT_EQ(cv::norm(direct.image, fb.image, cv::NORM_INF), 0);
    // Also shows that Render(7) did not move the reading position: otherwise Read would find
    // frames left.
    EXPECT_FALSE(a.Read(fa)) << "read past the last frame";
}

TEST(SyntheticCameraSource, HidesLeavesAndReturns) {
    SyntheticScene scene = Scene({640, 480}, 40, 4);
    SyntheticTarget t = Target("a", 7);
    // At scale 0.4 the 480x360 picture is 192 high and 256 wide. Centred on x = 1100 its left edge
    // is at 972, well beyond the 640 pixel frame.
    t.path = {Hidden(0), At(10, 320, 240, 0.4), At(20, 1100, 240, 0.4), Hidden(25), At(30, 320, 240, 0.4)};
    scene.targets.push_back(t);
    SyntheticCameraSource source(scene);
    EXPECT_FALSE(source.Truth(5)[0].visible);
    EXPECT_TRUE(source.Truth(10)[0].visible);
    EXPECT_TRUE(source.Truth(12)[0].visible);
    EXPECT_FALSE(source.Truth(20)[0].visible) << "outside the frame";
    // Between a hidden keyframe and the next visible one the target stays hidden; it appears only
    // on the visible keyframe itself, here frame 30.
    EXPECT_FALSE(source.Truth(27)[0].visible);
    EXPECT_TRUE(source.Truth(30)[0].visible);
    // A hidden target leaves the background untouched.
    CameraFrame hidden;
    source.Render(5, hidden);
    EXPECT_EQ(cv::norm(hidden.image, source.Scene().background, cv::NORM_INF), 0);
}

TEST(SyntheticCameraSource, AppliesConditions) {
    SyntheticScene scene = Scene({640, 480}, 10, 5);
    SyntheticTarget t = Target("a", 8);
    t.path = {At(0, 320, 240, 0.5)};
    scene.targets.push_back(t);
    SyntheticCameraSource plain(scene);
    CameraFrame reference;
    plain.Render(0, reference);

    SyntheticCondition cover;
    cover.fromFrame = 0;
    cover.toFrame = 9;
    cover.occlusion = SyntheticOcclusion{"a", 0.3, "right"};
    SyntheticScene covered = scene;
    covered.conditions = {cover};
    CameraFrame frame;
    SyntheticCameraSource(covered).Render(0, frame);
    // The right 30% of the target is one flat colour, the rest untouched.
    const auto& c = frame.truth[0].corners;
    // The target spans x 160 to 480, so the cover takes 384 to 480. This strip, 400 to 420, lies
    // inside it and keeps 10 pixels clear of the top and bottom edges.
    cv::Rect right(int(c[1].x - 0.25 * (c[1].x - c[0].x)), int(c[1].y + 10), 20, int(c[2].y - c[1].y - 20));
    cv::Scalar mean, sd;
    cv::meanStdDev(frame.image(right), mean, sd);
    EXPECT_LT(sd[0] + sd[1] + sd[2], 1.0);
    // Spans x 170 to 330, short of the cover at 384. It is a copy of the numbers, so it outlasts
    // the later Render calls that refill frame, whereas c refers into frame.
    cv::Rect left(int(c[0].x + 10), int(c[0].y + 10), int(0.5 * (c[1].x - c[0].x)), 50);
    EXPECT_EQ(cv::norm(frame.image(left), reference.image(left), cv::NORM_INF), 0);

    SyntheticCondition dim;
    dim.fromFrame = 0;
    dim.toFrame = 9;
    dim.contrast = 0.5;
    dim.brightness = -20;
    SyntheticScene dimmed = scene;
    dimmed.conditions = {dim};
    SyntheticCameraSource(dimmed).Render(0, frame);
    cv::Scalar sdRef, sdDim, m;
    cv::meanStdDev(reference.image, m, sdRef);
    cv::meanStdDev(frame.image, m, sdDim);
    // Contrast scales the spread of the values and brightness only shifts them, so the ratio is
    // the contrast. The tolerance allows for rounding and for values cut off at 0.
    EXPECT_NEAR(sdDim[0] / sdRef[0], 0.5, 0.05);

    // Another background behind the same target: the corner of the frame changes, the target does not.
    SyntheticCondition moved;
    moved.fromFrame = 0;
    moved.toFrame = 9;
    moved.backgroundSeed = 77;
    SyntheticScene elsewhere = scene;
    elsewhere.conditions = {moved};
    SyntheticCameraSource(elsewhere).Render(0, frame);
    cv::Rect corner(0, 0, 60, 60);
    // The L1 norm sums over pixels and channels, so this asks for an average change above 5 per
    // pixel, all three channels together.
    EXPECT_GT(cv::norm(frame.image(corner), reference.image(corner), cv::NORM_L1), 60 * 60 * 5);
    EXPECT_EQ(cv::norm(frame.image(left), reference.image(left), cv::NORM_INF), 0);
}

TEST(SyntheticCameraSource, ReadsItsJsonForm) {
    TempDir dir;
    // The scene names this file without a folder, so it is found only if paths are resolved
    // against the folder of the JSON file.
    ASSERT_TRUE(cv::imwrite(dir / "poster.png", ProceduralImage::Target(9, {300, 200})));
    // In nlohmann's braces a list made up only of pairs that start with a string becomes an
    // object, and other lists become arrays. Keep the nesting exact when editing, or the shape
    // changes silently.
    nlohmann::json j = {{"width", 320},
                        {"height", 240},
                        {"fps", 25},
                        {"frames", 12},
                        {"seed", 3},
                        {"background", {{"generate", "noise"}, {"sigma", 20}}},
                        {"targets",
                         {{{"image", "poster.png"},
                           {"path",
                            {{{"frame", 0}, {"visible", false}},
                             {{"t", 0.2}, {"pose", {{"center", {160, 120}}, {"scale", 0.5}}}},
                             {{"frame", 10}, {"corners", {{50, 50}, {250, 60}, {240, 190}, {60, 180}}}}}}},
                          {{"name", "made"}, {"generate", {{"seed", 4}, {"width", 100}, {"height", 100}}}}}},
                        {"conditions",
                         {{{"from", 2}, {"to", 4}, {"noise", 5}, {"blur", {{"length", 5}, {"angle", 45}}}},
                          {{"from", 6}, {"to", 7}, {"background", {{"seed", 12}}}}}}};
    TempDir::Write(dir / "scene.json", j.dump());
    std::string error;
    auto source = MakeSyntheticCameraSource(dir / "scene.json", error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->FrameSize(), cv::Size(320, 240));
    EXPECT_EQ(source->FramesPerSecond(), 25);
    CameraFrame frame;
    int frames = 0;
    while (source->Read(frame)) {
        ASSERT_EQ(frame.truth.size(), 2u);
        EXPECT_EQ(frame.truth[0].name, "poster");
        EXPECT_EQ(frame.truth[1].name, "made");
        // The second keyframe is given as a time: 0.2 s at 25 fps is frame 5, so frames 0 to 4 are
        // hidden.
        if (frame.index < 5) {
            EXPECT_FALSE(frame.truth[0].visible) << frame.index;
        } else if (frame.index == 5) {
            // Scale 0.5 of height 240 is 120, and the 300x200 picture makes that 180 wide, hence
            // 90 to the left of the centre.
            EXPECT_NEAR(frame.truth[0].corners[0].x, 160 - 90, 1e-3);
        } else if (frame.index == 11) {
            // Frame 11 comes after the last keyframe, 10, whose corners are held unchanged.
            EXPECT_EQ(frame.truth[0].corners[1], cv::Point2f(250, 60));
        }
        ++frames;
    }
    EXPECT_EQ(frames, 12);
    SyntheticScene parsed = SyntheticScene::FromJson(j, dir.path());
    ASSERT_EQ(parsed.conditions.size(), 2u);
    EXPECT_EQ(parsed.conditions[1].backgroundSeed, std::optional<std::uint64_t>(12));
}

TEST(SyntheticCameraSource, RefusesBadDescriptionsWithReasons) {
    TempDir dir;
    // Each case pairs a description with a fragment its error must contain, usually the offending
    // key, file or value. The long one lists 17 background seeds, 0 to 16, one more than the
    // limit.
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {"{not json", "scene.json"},
        {R"({"targets":[{"image":"missing.png"}]})", "missing.png"},
        {R"({"targets":[{"generate":{"seed":1}}]})", "name"},
        {R"({"targets":[{"name":"x","generate":{},"path":[{"pose":{}}]}]})", "frame"},
        {R"({"width":0})", "frame size"},
        {R"({"background":{"generate":"plasma"}})", "plasma"},
        {R"({"conditions":[{"occlusion":{"side":"middle"}}]})", "side"},
        {R"({"conditions":[{"background":{"seed":-3}}]})", "seed"},
        {R"({"conditions":[{"background":"room.png"}]})", "seed"},
        {R"({"width":6e45})", "width"},
        {R"({"seed":8.2e47})", "seed"},
        {R"({"background":{"generate":"noise","seed":-1}})", "seed"},
        {R"({"targets":[{"name":"x","generate":{"seed":0.5}}]})", "seed"},
        {R"({"conditions":[{"background":{"seed":0}},{"background":{"seed":1}},{"background":{"seed":2}},{"background":{"seed":3}},{"background":{"seed":4}},{"background":{"seed":5}},{"background":{"seed":6}},{"background":{"seed":7}},{"background":{"seed":8}},{"background":{"seed":9}},{"background":{"seed":10}},{"background":{"seed":11}},{"background":{"seed":12}},{"background":{"seed":13}},{"background":{"seed":14}},{"background":{"seed":15}},{"background":{"seed":16}}]})",
         "at most 16"},
        {R"({"targets":[{"name":"x","generate":{"width":100000}}]})", "size"},
    };
    for (const auto& c : cases) {
        TempDir::Write(dir / "scene.json", c.json);
        std::string error;
        EXPECT_EQ(MakeSyntheticCameraSource(dir / "scene.json", error), nullptr) << c.json;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.json << " -> " << error;
        EXPECT_NE(error.find("scene.json"), std::string::npos) << error;
    }
    // A file that cannot be opened is reported the same way as a bad one: null and a text with its
    // name.
    std::string error;
    EXPECT_EQ(MakeSyntheticCameraSource(dir / "absent.json", error), nullptr);
    EXPECT_NE(error.find("absent.json"), std::string::npos);
}
