// The tracker under one changed condition at a time, 1280x720: the target appears at frame 10 and stays
// (moving gently, or as the condition says) for 80 frames. Per condition: share of frames in view with the
// pose within 5 px, median corner error, recognition latency (frames from appearing to found), cost.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "platform/ar/SyntheticSequences.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// The target is in view from frame 10 to frame 89, which makes 80 frames. Run measures latency
// from kAppear and divides the summed cost by kFrames, so the paths and the condition windows have
// to be built from these two constants.
constexpr int kAppear = 10, kFrames = 90;

// One row of the table. apply gets the scene and the target after the default path is set and
// before the target is copied into the scene, so it may change either of them.
struct Condition {
    std::string name;
    std::function<void(SyntheticScene&, SyntheticTarget&)> apply;
    // The shown target counts as one of these, so 1 means no distractors and 100 means 99 of them.
    int collection = 1; // targets loaded into the tracker
};

// A window over the whole sequence: the condition is already on while the tracker searches, so it
// weighs on recognition as well as on following.
SyntheticCondition Always() {
    SyntheticCondition c;
    c.fromFrame = 0;
    c.toFrame = kFrames;
    return c;
}

// Replaces the whole path. The target drifts 40 px right and 20 px down and turns 3 degrees over
// 79 frames, a little under 0.6 px a frame, so motion hardly adds to whatever else the condition
// changes.
void Gentle(SyntheticTarget& t, double scale = 0.45, double rotation = 0, double tiltX = 0,
            double tiltY = 0) {
    t.path = {Hidden(0), At(kAppear, 620, 350, scale, rotation, tiltX, tiltY),
              At(kFrames - 1, 660, 370, scale, rotation + 3, tiltX, tiltY)};
}

// latency stays -1 when the target is not found, which main prints as "never". jitter holds the
// largest single step, not a mean.
struct Result {
    double within5 = 0, median = 0, jitter = 0, ms = 0, searchMs = 0;
    int latency = -1;
};

// Builds a new scene, source and tracker on each call from the same fixed numbers, so rows do not
// affect each other and differ by what apply changed.
Result Run(const Condition& c) {
    SyntheticScene scene = TrackerScenes::Scene({1280, 720}, kFrames, 31);
    SyntheticTarget t = Target("poster", 61, {640, 480});
    // The order matters: apply may replace the gentle path or leave it, and the target is copied
    // into the scene after that. Copied earlier, a path set by apply would be lost.
    Gentle(t);
    c.apply(scene, t);
    scene.targets = {t};
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    AddAll(tracker, scene);
    std::string error;
    for (int i = 1; i < c.collection; ++i)
        tracker.AddTarget("other" + std::to_string(i), ProceduralImage::Target(1000 + i, {640, 480}), error);
    Result r;
    std::vector<double> errors;
    std::vector<double> steps;
    cv::Point2f last;
    bool haveLast = false;
    int inView = 0, good = 0;
    double ms = 0, searchMs = 0;
    int searches = 0;
    CameraFrame frame;
    while (source.Read(frame)) {
        TrackerFrameResult res = tracker.Process(frame.image, frame.time);
        ms += res.milliseconds;
        if (res.recognitionRan) {
            searchMs += res.milliseconds;
            ++searches;
        }
        // Frames with the target out of view have already been added to the cost above, but they
        // take no part in the accuracy, the latency or the steps.
        if (!frame.truth[0].visible)
            continue;
        ++inView;
        const TargetPose* pose = nullptr;
        for (const auto& p : res.poses)
            if (p.name == "poster" && p.tracked)
                pose = &p;
        // The first tracked pose while the target is in view: found at frame 13 gives 13 - 10 = 3,
        // found on the very frame it appears gives 0.
        if (pose && r.latency < 0)
            r.latency = frame.index - kAppear;
        // A frame in view without a pose has raised inView but adds no error. With 60 good frames
        // of 80 the share is 75%, while the median speaks for the frames that had a pose.
        if (!pose)
            continue;
        double e = CornerError(pose->corners, frame.truth[0].corners);
        errors.push_back(e);
        good += e <= 5;
        // Measured from the last reported pose, even if frames without one lie between. The
        // target's own motion is part of the step, so it reads as jitter where the target stands
        // still.
        if (haveLast)
            steps.push_back(cv::norm(pose->corners[0] - last));
        last = pose->corners[0];
        haveLast = true;
    }
    r.within5 = inView ? double(good) / inView : 0;
    if (!errors.empty()) {
        // nth_element puts just the middle value in place, without a full sort. With an even count
        // it is the upper of the two middle values: index 2 of 4.
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        r.median = errors[errors.size() / 2];
    }
    r.jitter = steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end());
    r.ms = ms / kFrames;
    // The mean over the frames in which recognition ran; those frames are part of ms as well.
    r.searchMs = searches ? searchMs / searches : 0;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    // An argument picks the conditions whose name contains it.
    std::string only = argc > 1 ? argv[1] : "";
    // Keeps OpenCV's work on the calling thread, so the times are those of a single thread, as the
    // printed header says.
    cv::setNumThreads(1);
    std::vector<Condition> conditions;
    auto add = [&](std::string name, std::function<void(SyntheticScene&, SyntheticTarget&)> f,
                   int collection = 1) {
        conditions.push_back({std::move(name), std::move(f), collection});
    };
    add("reference (45% of frame height)", [](auto&, auto&) {});
    // The value is captured by copy because apply runs later, from the table, when the loop
    // variable is gone. The same holds for the loops below.
    for (double s : {0.15, 0.2, 0.25, 0.35, 0.7, 0.9})
        add("scale " + std::to_string(int(s * 100)) + "% of frame height",
            [s](auto&, auto& t) { Gentle(t, s); });
    for (double a : {30.0, 45.0, 50.0, 60.0})
        add("tilt about x " + std::to_string(int(a)) + " deg",
            [a](auto&, auto& t) { Gentle(t, 0.45, 0, a); });
    for (double a : {30.0, 50.0, 60.0})
        add("tilt about y " + std::to_string(int(a)) + " deg",
            [a](auto&, auto& t) { Gentle(t, 0.45, 0, 0, a); });
    for (double a : {45.0, 90.0, 180.0})
        add("rotation " + std::to_string(int(a)) + " deg", [a](auto&, auto& t) { Gentle(t, 0.45, a); });
    for (double b : {5.0, 9.0, 15.0})
        add("motion blur " + std::to_string(int(b)) + " px", [b](auto& s, auto&) {
            auto c = Always();
            c.blurLength = b;
            c.blurAngle = 20;
            s.conditions.push_back(c);
        });
    for (double n : {5.0, 10.0, 20.0})
        add("noise sigma " + std::to_string(int(n)), [n](auto& s, auto&) {
            auto c = Always();
            c.noise = n;
            s.conditions.push_back(c);
        });
    // to_string gives "0.500000"; the first three characters make the label "0.5".
    for (double k : {0.5, 0.3})
        add("contrast x" + std::to_string(k).substr(0, 3), [k](auto& s, auto&) {
            auto c = Always();
            c.contrast = k;
            s.conditions.push_back(c);
        });
    for (double b : {-60.0, 60.0})
        add("brightness " + std::to_string(int(b)), [b](auto& s, auto&) {
            auto c = Always();
            c.brightness = b;
            s.conditions.push_back(c);
        });
    for (double o : {0.3, 0.5})
        add("occlusion " + std::to_string(int(o * 100)) + "% from the start", [o](auto& s, auto&) {
            auto c = Always();
            c.occlusion = SyntheticOcclusion{"poster", o, "right"};
            s.conditions.push_back(c);
        });
    add("occlusion 30% arriving while tracked", [](auto& s, auto&) {
        auto c = Always();
        // The target has been in view for 30 frames by then, which leaves the tracker time to lock
        // before the cover arrives.
        c.fromFrame = 40;
        c.occlusion = SyntheticOcclusion{"poster", 0.3, "left"};
        s.conditions.push_back(c);
    });
    for (double v : {5.0, 15.0, 30.0, 50.0})
        add("motion " + std::to_string(int(v)) + " px/frame", [v](auto&, auto& t) {
            // Back and forth across the frame at that speed.
            double span = 500, x0 = 390;
            t.path = {Hidden(0), At(kAppear, x0, 360, 0.35)};
            // Each leg of 500 px takes span / v frames, so at 50 px a frame the keys fall on
            // frames 10, 20, 30 and so on; at 15 they fall between frames, at 43.3 and 76.7. The
            // loop ends once a key lies at or past kFrames, so the path covers the whole sequence.
            double f = kAppear;
            bool right = true;
            while (f < kFrames) {
                f += span / v;
                t.path.push_back(At(f, right ? x0 + span : x0, 360, 0.35));
                right = !right;
            }
        });
    add("still target, noise sigma 5 (jitter)", [](auto& s, auto& t) {
        t.path = {Hidden(0), At(kAppear, 640, 360, 0.45, 4)};
        auto c = Always();
        c.noise = 5;
        s.conditions.push_back(c);
    });
    add(
        "collection of 100 targets", [](auto&, auto&) {}, 100);
    add(
        "collection of 100 targets, 25% height, tilt 40 deg", [](auto&, auto& t) { Gentle(t, 0.25, 0, 40); },
        100);

    std::printf("tracker conditions: 1280x720, 640x480 target shown from frame %d of %d, single thread\n\n",
                kAppear, kFrames);
    std::printf("%-52s %10s %12s %8s %11s %9s %10s\n", "condition", "within 5px", "median err", "latency",
                "max step", "ms/frame", "ms/search");
    for (const auto& c : conditions) {
        // Matches any part of the name: "tilt" picks the seven tilt rows and also the collection
        // row that has a tilt in its name.
        if (!only.empty() && c.name.find(only) == std::string::npos)
            continue;
        Result r = Run(c);
        char latency[16];
        if (r.latency < 0)
            std::snprintf(latency, sizeof latency, "never");
        else
            std::snprintf(latency, sizeof latency, "%d", r.latency);
        std::printf("%-52s %9.0f%% %9.2f px %8s %8.2f px %9.2f %10.2f\n", c.name.c_str(), r.within5 * 100,
                    r.median, latency, r.jitter, r.ms, r.searchMs);
        // A condition can take a while; flushing shows each row as soon as it is done, also when
        // the output goes to a file or a pipe.
        std::fflush(stdout);
    }
    return 0;
}
