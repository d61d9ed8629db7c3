// What a user of the viewer sees of the tracker at 1280x720: how soon a target locks, small prints,
// crowds of look-alikes, a sudden change behind the target, a shaking hand. Generated sequences with the
// true corners known.
#include <gtest/gtest.h>

#include "platform/ar/ImageTargetTracker.h"
#include "platform/ar/SyntheticSequences.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;
using Kind = TargetEvent::Kind;

namespace {

const cv::Size k720p{1280, 720};

} // namespace

TEST(ImageTargetTrackerScenes, LocksWithinTwoFramesOfAppearing) {
    struct Case {
        const char* what;
        SyntheticKeyframe pose;
    } cases[] = {
        {"face-on, 45% of the height", At(5, 640, 360, 0.45)},
        {"small, 20%", At(5, 400, 250, 0.2)},
        {"close, 70%", At(5, 640, 380, 0.7)},
        {"turned 30 degrees", At(5, 700, 360, 0.4, 30)},
        {"tipped 40 degrees", At(5, 600, 400, 0.4, 0, 40)},
        {"turned away 40 degrees", At(5, 800, 330, 0.4, 0, 0, 40)},
    };
    for (const auto& c : cases) {
        // Nine frames with the target in view from frame 5 leave frames 5 to 8 in which it can be
        // found.
        SyntheticScene scene = Scene(k720p, 9, 21);
        SyntheticTarget t = Target("poster", 17, {640, 480});
        t.path = {Hidden(0), c.pose};
        scene.targets.push_back(t);
        SyntheticCameraSource source(scene);
        ImageTargetTracker tracker;
        AddAll(tracker, scene);
        auto records = RunSequence(tracker, source);
        auto found = FirstEvent(records, Kind::Found, "poster");
        ASSERT_TRUE(found) << c.what;
        // Shown from frame 5: recognised there, reported on the second consistent frame.
        EXPECT_LE(*found, 6) << c.what;
        // The pose is compared with the truth of the very frame that reported it, so the first
        // pose given out must already be accurate. The scene has one target, hence truth[0].
        EXPECT_LT(CornerError(records[*found].Pose("poster")->corners, records[*found].truth[0].corners), 2.0)
            << c.what;
    }
}

TEST(ImageTargetTrackerScenes, RecognisesAndFollowsSmallPrints) {
    // 60 px high (a twelfth of the frame), barely moving, in the middle and near the edges.
    for (cv::Point2d at :
         {cv::Point2d(640, 360), cv::Point2d(200, 150), cv::Point2d(1050, 560), cv::Point2d(420, 600)}) {
        SyntheticScene scene = Scene(k720p, 45, 107);
        SyntheticTarget t = Target("small", 23, {640, 480});
        // Writing 720.0 keeps the division in floating point; 60 / 720 in integers would be 0. The
        // print drifts only 4 px across and 3 px down between frames 5 and 44.
        t.path = {Hidden(0), At(5, at.x, at.y, 60 / 720.0, 3), At(44, at.x + 4, at.y + 3, 60 / 720.0, 5)};
        scene.targets.push_back(t);
        SyntheticCameraSource source(scene);
        ImageTargetTracker tracker;
        AddAll(tracker, scene);
        auto records = RunSequence(tracker, source);
        auto found = FirstEvent(records, Kind::Found, "small");
        ASSERT_TRUE(found) << at;
        // The first frame in view is 5, so the tenth is 14.
        EXPECT_LE(*found, 5 + 9) << "later than its tenth frame in view, at " << at;
        int followed = 0;
        for (int i = *found; i < 45; ++i) {
            const TargetPose* pose = records[i].Pose("small");
            // A frame without a tracked pose is not an error by itself; it only lowers the count
            // that is checked after the loop.
            if (!pose || !pose->tracked)
                continue;
            ++followed;
            EXPECT_LT(CornerError(pose->corners, records[i].truth[0].corners), 3.0) << at << " frame " << i;
        }
        // The share is taken of the frames from the find onwards. Found at frame 6, there are 39
        // left, and 0.9 of that is 35.1, so at least 36 must be followed.
        EXPECT_GE(followed, 0.9 * (45 - *found)) << at;
    }
}

TEST(ImageTargetTrackerScenes, RecognisesNothingButTheShownTargetAmongManyLookAlikes) {
    // A collection large enough for the hashed index, and printed images that are not in it beside the one
    // that is; the look-alikes are made the same way as the targets.
    SyntheticScene scene = Scene(k720p, 40, 131);
    // Seed 3077 is the one the loop below gives to number77 (3000 + 77), so the picture in the
    // scene is the same as that in the collection.
    SyntheticTarget shown = Target("number77", 3077, {640, 480});
    shown.path = {Hidden(0), At(8, 420, 360, 0.4, 10), At(39, 450, 370, 0.4, 14)};
    SyntheticTarget stranger = Target("stranger", 9001, {640, 480});
    // The strangers are in view from frame 0 and number77 only from frame 8, so for eight frames
    // there is nothing that may be recognised.
    stranger.path = {At(0, 980, 300, 0.35, -8), At(39, 960, 320, 0.35, -4)};
    SyntheticTarget another = Target("another", 9002, {480, 360});
    another.path = {At(0, 1000, 600, 0.2, 20, 20), At(39, 990, 590, 0.2, 20, 20)};
    scene.targets = {shown, stranger, another};
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    std::string error;
    // The collection takes seeds 3000 to 3119. The strangers' seeds, 9001 and 9002, lie outside
    // that range, so those two are seen by the camera but unknown to the tracker.
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(tracker.AddTarget("number" + std::to_string(i), ProceduralImage::Target(3000 + i), error))
            << error;
    auto records = RunSequence(tracker, source);
    auto found = FirstEvent(records, Kind::Found, "number77");
    ASSERT_TRUE(found);
    EXPECT_LE(*found, 8 + 4);
    // Events and poses are checked separately in each frame, so a wrong target fails the test even
    // if it shows up in only one of them.
    for (const auto& r : records) {
        for (const auto& e : r.result.events)
            EXPECT_EQ(e.name, "number77") << "frame " << r.index;
        for (const auto& p : r.result.poses)
            EXPECT_EQ(p.name, "number77") << "frame " << r.index;
    }
    // The truth is looked up by name here, since the scene holds three targets.
    EXPECT_LT(
        CornerError(records.back().Pose("number77")->corners, records.back().Truth("number77")->corners),
        2.0);
}

TEST(ImageTargetTrackerScenes, ASuddenChangeBehindOrAroundTheTargetNeverShiftsItsPose) {
    struct Case {
        const char* what;
        double scale;
        // Left empty where only the light changes; a brightness of 0 and a contrast of 1 leave the
        // light as it was.
        std::optional<std::uint64_t> background;
        double brightness, contrast;
    } cases[] = {
        {"new background, 60 px print", 60 / 720.0, 901, 0, 1},
        {"new background, 100 px print", 100 / 720.0, 902, 0, 1},
        {"new background, poster", 0.45, 903, 0, 1},
        {"lights dimmed, 100 px print", 100 / 720.0, std::nullopt, -70, 1},
        {"flat light, poster", 0.45, std::nullopt, 0, 0.4},
        {"new background and brighter, 100 px print", 100 / 720.0, 904, 50, 1},
    };
    for (const auto& c : cases) {
        SyntheticScene scene = Scene(k720p, 50, 67);
        SyntheticTarget t = Target("poster", 37, {640, 480});
        t.path = {At(0, 600, 340, c.scale, 2), At(49, 620, 350, c.scale, 4)};
        scene.targets.push_back(t);
        SyntheticCondition change;
        // The change sets in at once at frame 25 and lasts to the end of the 50 frames, so the
        // tracker has 25 frames to settle before it and 25 to recover after it.
        change.fromFrame = 25;
        change.toFrame = 50;
        change.backgroundSeed = c.background;
        change.brightness = c.brightness;
        change.contrast = c.contrast;
        scene.conditions.push_back(change);
        SyntheticCameraSource source(scene);
        ImageTargetTracker tracker;
        AddAll(tracker, scene);
        auto records = RunSequence(tracker, source);
        // Frame 24 is the last before the change. Without a tracked pose there, the loop below
        // would say nothing about how the change is survived. The first half of the condition
        // guards the second against a null pose.
        ASSERT_TRUE(records[24].Pose("poster") && records[24].Pose("poster")->tracked) << c.what;
        int lastMissed = -1;
        for (int i = 25; i < 50; ++i) {
            const TargetPose* pose = records[i].Pose("poster");
            // Losing the target for a moment is allowed, and the frame is only noted; a pose
            // reported as tracked but in the wrong place is what must not happen.
            if (!pose || !pose->tracked) {
                lastMissed = i;
                continue;
            }
            EXPECT_LT(CornerError(pose->corners, records[i].truth[0].corners), 5.0)
                << c.what << " frame " << i;
        }
        // Misses are accepted in frames 25, 26 and 27 only. If there was none, lastMissed is still
        // -1 and the check passes.
        EXPECT_LT(lastMissed, 25 + 3) << c.what << ": not followed again within 3 frames";
    }
}

TEST(ImageTargetTrackerScenes, FollowsAShakingHandWithoutFalsePoses) {
    // 20 to 40 px per frame in a new direction every frame, blurred along the motion as much as the shutter
    // lets it: the tracker learns how much from the frames.
    for (double shutter : {0.5, 0.25, 0.0}) {
        // The same shake is run with three shutter values, from the strongest blur at 0.5 to none
        // at 0.0.
        SyntheticScene scene = HandShake(k720p, 60, 59, 0, shutter);
        SyntheticCameraSource source(scene);
        ImageTargetTracker tracker;
        AddAll(tracker, scene);
        auto records = RunSequence(tracker, source);
        int tracked = 0;
        double sum = 0;
        // The first five frames are left out, which gives the tracker time to find the target.
        for (int i = 5; i < 60; ++i) {
            const TargetPose* pose = records[i].Pose("poster");
            if (!pose || !pose->tracked)
                continue;
            double e = CornerError(pose->corners, records[i].truth[0].corners);
            // This bounds each single pose, while the mean after the loop has a tighter limit of
            // 1, so a few rough frames pass but a steady offset does not.
            EXPECT_LT(e, 5.0) << "shutter " << shutter << ", frame " << i;
            sum += e;
            ++tracked;
        }
        // Frames 5 to 59 are 55 frames, so at most five may go without a tracked pose.
        EXPECT_GE(tracked, 50) << "shutter " << shutter;
        // The lower bound of 1 avoids dividing by zero. With nothing tracked the mean comes out as
        // 0 and passes, so it is the count above that reports that case.
        EXPECT_LT(sum / std::max(1, tracked), 1.0) << "shutter " << shutter;
    }
}
