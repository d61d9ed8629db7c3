/*
 * Plays rendered camera sequences with known true target positions through an image tracker and
 * checks its events and poses frame by frame. A test describes a scene by a background, targets
 * and keyed paths, loads reference images into a tracker, and lets RunSequence turn the frames
 * into a list of records that hold the tracker's result next to the truth. Assertions then look up
 * the first Found or Lost event by target name and measure corner errors in pixels. Tests about
 * refusals, ratings, folders and batches need no sequence and look at the return values, names,
 * error texts and log instead.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/ImageTargetTracker.h"
#include "platform/ar/SyntheticSequences.h"
#include "platform/base/Log.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;
using Kind = TargetEvent::Kind;

namespace {

const cv::Size kFrame{640, 480};

// One target that appears at frame 10 in the middle, drifts and turns a little, and vanishes at frame 60.
SyntheticScene AppearDriftVanish() {
    // 75 frames leave 14 after the target vanishes. The slowest loss tested on this scene needs
    // six missed frames, 61 to 66, so it still fits.
    SyntheticScene scene = Scene(kFrame, 75, 4);
    SyntheticTarget t = Target("poster", 21);
    // Hidden stands half a frame after the last shown key so that frame 60 still shows the target
    // and 61 is the first without it. The limits in the tests that use this scene rest on those
    // two numbers.
    t.path = {Hidden(0), At(10, 320, 240, 0.45), At(35, 360, 260, 0.5, 12, 10, -15),
              At(60, 300, 230, 0.45, -5), Hidden(60.5)};
    scene.targets.push_back(t);
    return scene;
}

} // namespace

// Checks three spans in turn: no pose before frame 10, a tracked pose in every frame from the
// Found event to frame 60, and no pose left once Lost is reported.
TEST(ImageTargetTracker, FindsFollowsAndLosesOneTarget) {
    SyntheticScene scene = AppearDriftVanish();
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    AddAll(tracker, scene);
    auto records = RunSequence(tracker, source);

    auto found = FirstEvent(records, Kind::Found, "poster");
    // FirstEvent may come back empty. The frame number is dereferenced below, so the test has to
    // stop here if there was no event.
    ASSERT_TRUE(found);
    EXPECT_GE(*found, 10);
    EXPECT_LE(*found, 13) << "found late after appearing at frame 10";
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(records[i].result.poses.empty()) << "pose before the target is shown, frame " << i;

    // The mean and the worst error have separate limits, so one rough frame is tolerated up to 5
    // pixels while the run as a whole must stay under 2.
    double sum = 0, worst = 0;
    int n = 0;
    // Starts at the frame of the Found event, not at 10, because the tracker is allowed a few
    // frames to report the target.
    for (int i = *found; i <= 60; ++i) {
        const TargetPose* pose = records[i].Pose("poster");
        ASSERT_NE(pose, nullptr) << "not tracked in frame " << i;
        EXPECT_TRUE(pose->tracked) << "frame " << i;
        double e = CornerError(pose->corners, records[i].Truth("poster")->corners);
        sum += e;
        worst = std::max(worst, e);
        ++n;
        // The homography must agree with the corners it comes with.
        std::vector<cv::Point2f> src{{0, 0}, {480, 0}, {480, 360}, {0, 360}}, dst;
        // src holds the corners of the 480 by 360 reference image in its own pixels, in the same
        // order as pose->corners, so index k means the same corner on both sides.
        cv::perspectiveTransform(src, dst, cv::Mat(pose->homography));
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(cv::norm(dst[k] - pose->corners[k]), 0, 0.05);
    }
    EXPECT_LT(sum / n, 2.0);
    EXPECT_LT(worst, 5.0);

    auto lost = FirstEvent(records, Kind::Lost, "poster");
    ASSERT_TRUE(lost);
    // Frame 61 is the first without the target, so an earlier loss would be a false one.
    EXPECT_GE(*lost, 61);
    EXPECT_LE(*lost, 64) << "lost late after vanishing at frame 61";
    // The pose must be gone in the very frame that carries the Lost event, not one frame later.
    EXPECT_EQ(records[*lost].result.poses.size(), 0u);
}

TEST(ImageTargetTracker, FoundOnEnteringAndLostOnLeavingTheView) {
    // Slides in from the left, crosses, and leaves to the right; then comes back.
    SyntheticScene scene = Scene(kFrame, 130, 5);
    SyntheticTarget t = Target("card", 33, {400, 300});
    // The centre starts at x = -200 and reaches x = 900, both far outside the 640 pixel wide
    // frame. It covers 520 pixels in the first 20 frames, 26 per frame on average, so the target
    // has to be recognised while moving fast.
    t.path = {At(0, -200, 240, 0.4),
              At(20, 320, 240, 0.4),
              At(50, 320, 250, 0.4, 8),
              At(75, 900, 250, 0.4),
              Hidden(76),
              At(100, 320, 240, 0.4)};
    scene.targets.push_back(t);
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    AddAll(tracker, scene);
    auto records = RunSequence(tracker, source);

    // -1 means not seen yet. The limits for the events are taken from the truth in the records,
    // not worked out from the path by hand.
    int fullyIn = -1, fullyOut = -1;
    for (const auto& r : records) {
        if (fullyIn < 0 && FullyInside(r.truth[0], kFrame))
            fullyIn = r.index;
        // The target also counts as out of view at the start, so the search for the way out waits
        // until it has been fully inside and frame 50 has passed.
        if (fullyIn >= 0 && fullyOut < 0 && r.index > 50 && !r.truth[0].visible)
            fullyOut = r.index;
    }
    // Above 0 rules out both the -1 of a missing frame and a target that is already inside at the
    // start, which would not test entering.
    ASSERT_GT(fullyIn, 0);
    ASSERT_GT(fullyOut, 0);
    auto found = FirstEvent(records, Kind::Found, "card");
    ASSERT_TRUE(found);
    // Only an upper limit: the target may be recognised while part of it is still outside.
    EXPECT_LE(*found, fullyIn + 3);
    auto lost = FirstEvent(records, Kind::Lost, "card");
    ASSERT_TRUE(lost);
    EXPECT_LE(*lost, fullyOut + 3);
    // Until frame 50 the target stays near the middle, so a loss up to then would be a dropout and
    // not the leaving that is tested.
    EXPECT_GT(*lost, 50);

    // Searching from the frame after the loss skips the first Found event, which would otherwise
    // be returned again.
    auto again = FirstEvent(records, Kind::Found, "card", *lost + 1);
    ASSERT_TRUE(again) << "not found when it came back";
    EXPECT_LE(*again, 104);
    // Frame 100 itself is left out, since the target is back in it and may already have a pose.
    for (const auto& r : records) {
        if (r.index > *lost && r.index < 100) {
            EXPECT_TRUE(r.result.poses.empty()) << "pose while away, frame " << r.index;
        }
    }
}

TEST(ImageTargetTracker, ReportsNothingWhereNoKnownTargetIsShown) {
    // Textured and noisy backgrounds, and a printed image that is not in the collection.
    struct Case {
        const char* what;
        cv::Mat background;
        bool strangerShown;
    } cases[] = {
        {"textured room", ProceduralImage::Background(8, kFrame), false},
        {"sensor noise", ProceduralImage::Noise(9, kFrame, 50), false},
        {"unknown poster", ProceduralImage::Background(10, kFrame), true},
    };
    for (const auto& c : cases) {
        SyntheticScene scene = Scene(kFrame, 60, 11);
        scene.background = c.background;
        // The stranger is drawn into the frames, but its image is not given to the tracker. This
        // is why AddAll, used elsewhere to load the scene's targets, is missing here.
        if (c.strangerShown) {
            SyntheticTarget stranger = Target("stranger", 999);
            stranger.path = {At(0, 300, 240, 0.5), At(59, 340, 250, 0.55, 15)};
            scene.targets.push_back(stranger);
        }
        SyntheticCameraSource source(scene);
        ImageTargetTracker tracker;
        std::string error;
        // Numbers 100 to 104 make five images other than the stranger's 999. With a filled
        // collection the tracker has something to confuse the picture with; an empty one would
        // pass without proving anything.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(
                tracker.AddTarget("known" + std::to_string(i), ProceduralImage::Target(100 + i), error));
        auto records = RunSequence(tracker, source);
        // Events and poses are separate lists in a result, so both must be empty in every frame.
        for (const auto& r : records) {
            EXPECT_TRUE(r.result.events.empty()) << c.what << ": event in frame " << r.index;
            EXPECT_TRUE(r.result.poses.empty()) << c.what << ": pose in frame " << r.index;
        }
    }
}

TEST(ImageTargetTracker, FollowsTwoTargetsAtOnce) {
    SyntheticScene scene = Scene(kFrame, 50, 12);
    SyntheticTarget a = Target("left", 41, {400, 300});
    a.path = {At(0, 170, 240, 0.35), At(49, 190, 220, 0.35, 10)};
    SyntheticTarget b = Target("right", 42, {300, 400});
    // The second target comes in at frame 5, when the first should already be followed, so it has
    // to be picked up by a search that runs beside the tracking.
    b.path = {Hidden(0), At(5, 470, 250, 0.45, -5), At(49, 450, 260, 0.45, -15, 0, 20)};
    scene.targets = {a, b};
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    AddAll(tracker, scene);
    std::string error;
    // An image that is not shown keeps the collection incomplete, so the tracker still has
    // something to look for after both visible targets are found.
    ASSERT_TRUE(tracker.AddTarget("absent", ProceduralImage::Target(43), error));
    auto records = RunSequence(tracker, source);

    auto foundA = FirstEvent(records, Kind::Found, "left");
    auto foundB = FirstEvent(records, Kind::Found, "right");
    ASSERT_TRUE(foundA);
    ASSERT_TRUE(foundB);
    EXPECT_LE(*foundA, 3);
    // Searched for every detectInterval frames while the other is tracked.
    EXPECT_LE(*foundB, 5 + TrackerSettings{}.detectInterval + 1);
    EXPECT_FALSE(FirstEvent(records, Kind::Found, "absent"));
    // From the later of the two Found events on, both targets must have a pose in every frame.
    // Exactly two poses also means none for the absent one.
    int start = std::max(*foundA, *foundB);
    for (int i = start; i < 50; ++i) {
        ASSERT_EQ(records[i].result.poses.size(), 2u) << "frame " << i;
        for (const char* name : {"left", "right"})
            EXPECT_LT(CornerError(records[i].Pose(name)->corners, records[i].Truth(name)->corners), 4.0)
                << name << " frame " << i;
    }
    EXPECT_FALSE(FirstEvent(records, Kind::Lost, "left"));
    EXPECT_FALSE(FirstEvent(records, Kind::Lost, "right"));
}

TEST(ImageTargetTracker, TrackingSparesFullSearches) {
    // With the whole collection in view nothing is searched; with a target missing the search runs only
    // every detectInterval frames.
    SyntheticScene scene = Scene(kFrame, 60, 13);
    SyntheticTarget t = Target("only", 51);
    t.path = {At(0, 320, 240, 0.5), At(59, 350, 250, 0.5, 10)};
    scene.targets.push_back(t);
    // Runs the same scene twice. The only difference is a second image in the collection that is
    // not shown, so a change in the number of searches can come from nothing else.
    for (bool secondTarget : {false, true}) {
        SyntheticCameraSource source(scene);
        TrackerSettings settings;
        settings.detectInterval = 5;
        ImageTargetTracker tracker(settings);
        AddAll(tracker, scene);
        std::string error;
        if (secondTarget) {
            ASSERT_TRUE(tracker.AddTarget("elsewhere", ProceduralImage::Target(52), error));
        }
        auto records = RunSequence(tracker, source);
        int searches = 0;
        // Leaves out the first ten frames, in which the target still has to be found. Frames 10 to
        // 59 are 50 frames, so with an interval of 5 there are 50 / 5 = 10 searches wherever the
        // cycle starts.
        for (int i = 10; i < 60; ++i)
            searches += records[i].result.recognitionRan;
        // Checked as an exact number: more searches would waste time, fewer would delay finding
        // the missing target.
        EXPECT_EQ(searches, secondTarget ? 10 : 0);
    }
}

TEST(ImageTargetTracker, HysteresisFollowsSettings) {
    struct Case {
        int foundAfter, lostAfter;
    } cases[] = {{1, 1}, {2, 3}, {4, 6}};
    for (const auto& c : cases) {
        SyntheticScene scene = AppearDriftVanish();
        SyntheticCameraSource source(scene);
        TrackerSettings settings;
        settings.foundAfterFrames = c.foundAfter;
        settings.lostAfterFrames = c.lostAfter;
        ImageTargetTracker tracker(settings);
        AddAll(tracker, scene);
        auto records = RunSequence(tracker, source);
        auto found = FirstEvent(records, Kind::Found, "poster");
        auto lost = FirstEvent(records, Kind::Lost, "poster");
        // With {4, 6} the target is counted in frames 10 to 13 and reported at 13; with {1, 1} it
        // is reported at 10 itself.
        ASSERT_TRUE(found && lost);
        // Recognised in the frame it appears (10), then counted.
        EXPECT_EQ(*found, 10 + c.foundAfter - 1) << c.foundAfter << "/" << c.lostAfter;
        // Vanishes at 61: missed from 61 on.
        EXPECT_EQ(*lost, 61 + c.lostAfter - 1) << c.foundAfter << "/" << c.lostAfter;
        // Missed frames hold the last pose, marked as not tracked.
        for (int i = 61; i < *lost; ++i) {
            // With {4, 6} the loss comes at 66, so frames 61 to 65 must hold the pose. With {1, 1}
            // it comes at 61 and the loop has no frame to check.
            ASSERT_NE(records[i].Pose("poster"), nullptr);
            EXPECT_FALSE(records[i].Pose("poster")->tracked);
        }
    }
}

TEST(ImageTargetTracker, HoldsThroughOcclusionAndStaysStill) {
    // A still target under sensor noise, a third of it covered for a while: it must neither be lost nor
    // jitter.
    SyntheticScene scene = Scene(kFrame, 70, 14);
    SyntheticTarget t = Target("still", 61);
    // A single key keeps the target at the same place and size for the whole run, so movement of
    // the reported corners is the tracker's own.
    t.path = {At(0, 320, 240, 0.5, 5)};
    scene.targets.push_back(t);
    SyntheticCondition noise;
    noise.fromFrame = 0;
    noise.toFrame = 70;
    noise.noise = 6;
    SyntheticCondition cover;
    cover.fromFrame = 30;
    cover.toFrame = 50;
    // The cover lies over the right side of the target in the middle of the run, which leaves
    // uncovered frames both before and after it.
    cover.occlusion = SyntheticOcclusion{"still", 0.3, "right"};
    scene.conditions = {noise, cover};
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    AddAll(tracker, scene);
    auto records = RunSequence(tracker, source);

    EXPECT_FALSE(FirstEvent(records, Kind::Lost, "still"));
    std::vector<cv::Point2f> seen;
    // Skips the first five frames to give the tracker time to report the target.
    for (int i = 5; i < 70; ++i) {
        const TargetPose* pose = records[i].Pose("still");
        ASSERT_NE(pose, nullptr) << "frame " << i;
        EXPECT_TRUE(pose->tracked) << "frame " << i;
        EXPECT_LT(CornerError(pose->corners, records[i].truth[0].corners), 2.0) << "frame " << i;
        // One corner is enough to show jitter, because a corner moves with the pose as a whole,
        // even one away from the covered side.
        seen.push_back(pose->corners[0]);
    }
    // Compares neighbouring frames only, so a slow drift would pass here. The limit of 2 pixels
    // against the truth in the loop above catches that.
    double maxStep = 0;
    for (size_t i = 1; i < seen.size(); ++i)
        maxStep = std::max(maxStep, cv::norm(seen[i] - seen[i - 1]));
    EXPECT_LT(maxStep, 0.3) << "a still target's corner jumped";
}

TEST(ImageTargetTracker, RefusesPlainTargetsNamingTheFile) {
    TempDir dir;
    cv::Mat flat(300, 400, CV_8UC3, cv::Scalar(200, 180, 160));
    cv::Mat gradient(300, 400, CV_8UC3);
    // The factor 0.8 takes the last row, 299, to 239.2, so both changing channels stay within a
    // byte. The colours vary across the whole image without making a corner to hold on to.
    for (int y = 0; y < 300; ++y)
        gradient.row(y).setTo(cv::Scalar(y * 0.8, 100, 255 - y * 0.8));
    cv::Mat oneShape = flat.clone();
    // A filled disc has strong contrast but one smooth outline, so contrast alone must not be
    // enough to be accepted.
    cv::circle(oneShape, {200, 150}, 80, cv::Scalar(20, 20, 20), -1);
    struct Case {
        const char* file;
        cv::Mat image;
    } cases[] = {{"flat.png", flat}, {"gradient.png", gradient}, {"one-disc.png", oneShape}};
    for (const auto& c : cases) {
        std::string path = dir / c.file;
        ASSERT_TRUE(cv::imwrite(path, c.image));
        ImageTargetTracker tracker;
        std::string error;
        // Has to exist before the file is added in order to hold the message that this call logs.
        LogCapture log;
        EXPECT_FALSE(tracker.AddTargetFile(path, error)) << c.file;
        // The error must carry the full path, not just a reason, so that whoever reads it knows
        // which image to replace.
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find("too plain"), std::string::npos) << error;
        // A refused image must leave no entry behind.
        EXPECT_EQ(tracker.TargetCount(), 0);
        EXPECT_TRUE(log.ContainsPart(path));
    }
}

TEST(ImageTargetTracker, RatesTargetsAndWarnsAboutWeakOnes) {
    ImageTargetTracker tracker;
    std::string error;
    LogCapture log;
    ASSERT_TRUE(tracker.AddTarget("rich", ProceduralImage::Target(71), error));
    // Must be checked before the weak image goes in: the same capture serves both, and the second
    // one logs exactly this warning.
    EXPECT_FALSE(log.ContainsPart("will track poorly"));
    const TargetRating* rich = tracker.Rating("rich");
    ASSERT_NE(rich, nullptr);
    EXPECT_GE(rich->stars, 4);
    EXPECT_FALSE(rich->poor);

    // Texture in one corner only: usable, but weak.
    cv::Mat sparse(360, 480, CV_8UC3, cv::Scalar(230, 230, 230));
    // The patch covers 120 by 90 of 480 by 360 pixels, a sixteenth of the area. Its size must
    // equal that of the rectangle, as copyTo would otherwise allocate a new matrix and leave
    // sparse blank.
    ProceduralImage::Target(72, {120, 90}).copyTo(sparse(cv::Rect(10, 10, 120, 90)));
    ASSERT_TRUE(tracker.AddTarget("sparse", sparse, error)) << error;
    EXPECT_TRUE(tracker.Rating("sparse")->poor);
    EXPECT_LT(tracker.Rating("sparse")->stars, rich->stars);
    EXPECT_TRUE(log.ContainsPart("Target 'sparse' will track poorly"));
}

TEST(ImageTargetTracker, LoadsAFolderByFileStem) {
    TempDir dir;
    ASSERT_TRUE(cv::imwrite(dir / "alpha.png", ProceduralImage::Target(81)));
    ASSERT_TRUE(cv::imwrite(dir / "beta.jpg", ProceduralImage::Target(82)));
    // One image that must be refused among good ones, to show that it does not stop the rest of
    // the folder from loading.
    ASSERT_TRUE(cv::imwrite(dir / "plain.png", cv::Mat(200, 200, CV_8UC3, cv::Scalar(9, 9, 9))));
    TempDir::Write(dir / "notes.txt", "not an image");
    ImageTargetTracker tracker;
    std::string error;
    // Success and error go together here: the count covers the two good images while the text
    // names the refused one.
    EXPECT_EQ(tracker.AddTargetFolder(dir.path(), error), 2);
    EXPECT_EQ(tracker.TargetNames(), (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_NE(error.find("plain.png"), std::string::npos) << error;

    // The image is new but the name is taken, so the name alone decides the refusal.
    EXPECT_FALSE(tracker.AddTarget("alpha", ProceduralImage::Target(83), error));
    EXPECT_NE(error.find("already"), std::string::npos);
    EXPECT_EQ(tracker.AddTargetFolder(dir / "missing", error), 0);
    EXPECT_FALSE(error.empty());
}

TEST(ImageTargetTracker, PicksTheRightTargetOutOfALargeCollection) {
    // Enough targets for the hashed index instead of brute-force matching.
    SyntheticScene scene = Scene(kFrame, 20, 15);
    // 213 is the number the loop below uses for i = 13, so name and picture belong to the same
    // entry of the collection.
    SyntheticTarget shown = Target("number13", 213);
    shown.path = {Hidden(0), At(4, 320, 240, 0.5, 20, 15, 0)};
    scene.targets.push_back(shown);
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    std::string error;
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(tracker.AddTarget("number" + std::to_string(i), Target("", 200 + i).image, error))
            << error;
    auto records = RunSequence(tracker, source);
    auto found = FirstEvent(records, Kind::Found, "number13");
    ASSERT_TRUE(found);
    // The target appears at frame 4, which leaves two more frames to tell it from the other 24.
    EXPECT_LE(*found, 6);
    // A wrong name in any frame fails the test, even if the right one is reported as well.
    for (const auto& r : records)
        for (const auto& e : r.result.events)
            EXPECT_EQ(e.name, "number13") << "frame " << r.index;
    EXPECT_LT(CornerError(records.back().Pose("number13")->corners, records.back().truth[0].corners), 2.0);
}

TEST(ImageTargetTracker, AddsABatchInItsOrderNamingEachRefusal) {
    ImageTargetTracker tracker;
    // The third field is the file to name in a refusal and may be empty. The fourth entry repeats
    // a name from the same batch, so duplicates have to be noticed while the batch is being added.
    std::vector<ImageTargetTracker::TargetSource> batch = {
        {"first", ProceduralImage::Target(91), "first.png"},
        {"plain", cv::Mat(200, 200, CV_8UC3, cv::Scalar(9, 9, 9)), "plain.png"},
        {"second", ProceduralImage::Target(92), ""},
        {"first", ProceduralImage::Target(93), "again.png"},
        {"tiny", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)), ""},
    };
    std::vector<std::string> errors;
    // Entries 0 and 2 are accepted. The later "first" loses to the earlier one, and the refusal
    // between the two good images does not change their order.
    EXPECT_EQ(tracker.AddTargets(batch, errors), 2);
    EXPECT_EQ(tracker.TargetNames(), (std::vector<std::string>{"first", "second"}));
    // errors runs parallel to the batch, with an empty text for an accepted entry. The size is
    // asserted because the lines below index into it.
    ASSERT_EQ(errors.size(), batch.size());
    EXPECT_TRUE(errors[0].empty() && errors[2].empty());
    EXPECT_NE(errors[1].find("plain.png"), std::string::npos) << errors[1];
    EXPECT_NE(errors[3].find("already"), std::string::npos) << errors[3];
    EXPECT_FALSE(errors[4].empty());
}

TEST(ImageTargetTracker, TargetsTakenFromAnotherTrackerAreFoundAsTheirOwn) {
    // What a check of the target images described, the scene's tracker takes as it is, and then recognises
    // and follows as if it had described it itself; a tracker that describes differently takes nothing.
    SyntheticScene scene = AppearDriftVanish();
    ImageTargetTracker checked;
    std::vector<std::string> errors;
    ASSERT_EQ(checked.AddTargets({{"other", ProceduralImage::Target(95), ""},
                                  {"poster", scene.targets[0].image, "poster.png"}},
                                 errors, false),
              2);
    ImageTargetTracker own;
    // Adds the images in the same order as the batch above, so the two collections compare like
    // for like. errors[0] exists by now, as the batch left one text per entry, and merely receives
    // a message here.
    own.AddTarget("other", ProceduralImage::Target(95), errors[0]);
    AddAll(own, scene);
    ImageTargetTracker taken;
    EXPECT_EQ(taken.AddTargetsFrom(checked), 2);
    EXPECT_EQ(taken.TargetNames(), checked.TargetNames());
    TrackerSettings coarser;
    coarser.targetWorkingSize = 256;
    ImageTargetTracker different(coarser);
    // -1 says that the settings do not fit, which differs from 0 for a collection with nothing to
    // take.
    EXPECT_EQ(different.AddTargetsFrom(checked), -1);
    EXPECT_EQ(different.TargetCount(), 0);

    // Each tracker gets a source of its own so that both runs play the scene from its first frame.
    SyntheticCameraSource a(scene), b(scene);
    auto ownRecords = RunSequence(own, a);
    auto takenRecords = RunSequence(taken, b);
    // Without this the two comparisons below would also pass if neither tracker had found
    // anything, since two empty results are equal.
    ASSERT_TRUE(FirstEvent(takenRecords, Kind::Found, "poster"));
    EXPECT_EQ(FirstEvent(takenRecords, Kind::Found, "poster"), FirstEvent(ownRecords, Kind::Found, "poster"));
    EXPECT_EQ(FirstEvent(takenRecords, Kind::Lost, "poster"), FirstEvent(ownRecords, Kind::Lost, "poster"));
    const TargetPose* pose = takenRecords[40].Pose("poster");
    ASSERT_NE(pose, nullptr);
    EXPECT_LT(CornerError(pose->corners, takenRecords[40].Truth("poster")->corners), 2.0);
}

TEST(ImageTargetTracker, ATargetLostAndShownAgainIsFoundAndFollowedAsTheFirstTime) {
    // Between its appearances the target has no track, so the tracker keeps only its packed picture; shown
    // the same way again it is found on the same frame of its appearance and followed as closely.
    SyntheticScene scene = Scene(kFrame, 95, 6);
    SyntheticTarget t = Target("poster", 21);
    // The second appearance repeats the keys of the first 50 frames later: 10 becomes 60 and 30
    // becomes 80. Equal paths are what make the delays and errors comparable.
    t.path = {Hidden(0),    At(10, 320, 240, 0.45), At(30, 360, 260, 0.5, 12, 10, -15),
              Hidden(30.5), At(60, 320, 240, 0.45), At(80, 360, 260, 0.5, 12, 10, -15),
              Hidden(80.5)};
    scene.targets.push_back(t);
    ImageTargetTracker tracker;
    std::string error;
    ASSERT_TRUE(tracker.AddTarget("other", ProceduralImage::Target(95), error)) << error;
    AddAll(tracker, scene);
    SyntheticCameraSource source(scene);
    auto records = RunSequence(tracker, source);

    auto first = FirstEvent(records, Kind::Found, "poster");
    auto lost = FirstEvent(records, Kind::Lost, "poster");
    // Starts at 60, the first frame of the second appearance, so the first Found event cannot be
    // returned again.
    auto again = FirstEvent(records, Kind::Found, "poster", 60);
    ASSERT_TRUE(first && lost && again);
    EXPECT_LT(*lost, 60);
    // Compares delays, not frames: if the first report came at 11, the second must come at 61.
    EXPECT_EQ(*again - 60, *first - 10);
    EXPECT_TRUE(FirstEvent(records, Kind::Lost, "poster", 60));
    for (int start : {10, 60}) {
        double error = 0;
        int followed = 0;
        // An appearance has 21 frames, both ends included. At least 18 must be tracked, so up to
        // three may pass before the target is followed.
        for (int f = start; f <= start + 20; ++f)
            if (const TargetPose* pose = records[f].Pose("poster"); pose && pose->tracked) {
                error += CornerError(pose->corners, records[f].Truth("poster")->corners);
                ++followed;
            }
        EXPECT_GE(followed, 18) << "appearance from frame " << start;
        // EXPECT_GE does not end the test, so followed may still be 0 here; the maximum avoids a
        // division by zero.
        EXPECT_LT(error / std::max(1, followed), 1.0) << "appearance from frame " << start;
    }
}
