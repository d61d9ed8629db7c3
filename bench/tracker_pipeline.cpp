// The tracker over a long 1280x720 sequence (the target enters, moves, leaves, returns, leaves again), once
// as built (search, then follow frame to frame) and once as a baseline that searches on every
// frame. Prints latency, accuracy, coverage and cost of both, and the cost ratio.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "platform/ar/SyntheticSequences.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// Builds one scripted scene and plays it through the tracker twice, with following between
// detections switched on and then off. Each run goes through Measure, which rebuilds the scene
// from the same constants, compares the tracker's poses with the known truth frame by frame and
// gathers the results in a Figures. Print then formats both sets, and main divides the baseline's
// mean search time by the mean followed time.
SyntheticScene Sequence() {
    SyntheticScene scene = TrackerScenes::Scene({1280, 720}, 660, 7);
    SyntheticTarget t = Target("poster", 17, {640, 480});
    t.path = {
        At(0, -300, 380, 0.45),                // enters from the left
        At(60, 500, 360, 0.45, 5),             //
        At(140, 700, 330, 0.6, -15, 20, 10),   // comes closer, turns and tips
        At(220, 620, 400, 0.35, 25, -10, -30), // backs off
        At(300, 1700, 380, 0.4, 0),            // leaves to the right
        Hidden(310),                           //
        At(360, 640, 360, 0.5, -10, 0, 15),    // returns at once
        At(450, 760, 300, 0.5, 20, 25, -20),   //
        At(540, 480, 420, 0.3, -5, -15, 35),   //
        At(600, 560, 380, 0.3, 0),             //
        At(659, 560, -400, 0.3, 0),            // leaves upwards
    };
    scene.targets.push_back(t);
    return scene;
}

// Sums and counts are kept raw and divided when printed. The two latency lists grow together, one
// entry per recognition.
struct Figures {
    std::vector<int> latencyFromEntering, latencyFromFullyIn;
    double errorSum = 0;
    int errorFrames = 0;
    int visibleNotTracked = 0, fullyInNotTracked = 0, visibleFrames = 0, fullyInFrames = 0;
    std::vector<double> searchMs, followMs, allMs;
    int falseFrames = 0;
};

double Mean(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

// Truth decides what counts as visible, the tracker's result what counts as found or tracked. Both
// are compared with the previous frame to detect entering and recognition.
Figures Measure(bool follow) {
    SyntheticScene scene = Sequence();
    SyntheticCameraSource source(scene);
    TrackerSettings settings;
    settings.trackBetweenDetections = follow;
    ImageTargetTracker tracker(settings);
    AddAll(tracker, scene);
    Figures f;
    cv::Size size = scene.size;
    int enteredAt = -1, fullyInAt = -1;
    bool wasVisible = false, wasFound = false;
    CameraFrame frame;
    while (source.Read(frame)) {
        TrackerFrameResult r = tracker.Process(frame.image, frame.time);
        // Index 0 is enough because the sequence holds a single target.
        const TargetTruth& truth = frame.truth[0];
        bool visible = truth.visible, fullyIn = FullyInside(truth, size);
        // A new visit clears fullyInAt before the check below, so a target that appears already
        // fully inside gets the same frame for both marks.
        if (visible && !wasVisible) {
            enteredAt = frame.index;
            fullyInAt = -1;
        }
        if (fullyIn && fullyInAt < 0)
            fullyInAt = frame.index;
        // Points into r, so it is valid for this iteration alone.
        const TargetPose* pose = r.poses.empty() ? nullptr : &r.poses[0];
        bool tracked = pose && pose->tracked;
        bool found = !r.poses.empty();
        // Counts the change from no pose to a pose. Entering at frame 12, fully in at 30 and found
        // at 33 gives 21 and 3; found at 25, before being fully in, gives 13 and 0. A target lost
        // and found again within one visit adds another entry, still counted from that visit's
        // start.
        if (found && !wasFound && enteredAt >= 0) {
            f.latencyFromEntering.push_back(frame.index - enteredAt);
            f.latencyFromFullyIn.push_back(fullyInAt < 0 ? 0 : std::max(0, frame.index - fullyInAt));
        }
        if (visible) {
            ++f.visibleFrames;
            f.visibleNotTracked += !tracked;
        }
        if (fullyIn) {
            ++f.fullyInFrames;
            f.fullyInNotTracked += !tracked;
        }
        if (tracked && visible) {
            f.errorSum += CornerError(pose->corners, truth.corners);
            ++f.errorFrames;
        }
        // Uses found, not tracked, so a pose marked as untracked counts here too.
        if (found && !visible)
            ++f.falseFrames;
        f.allMs.push_back(r.milliseconds);
        // A frame with neither a search nor a tracked pose goes into allMs alone, so the search
        // and followed counts need not add up to the total.
        if (r.recognitionRan)
            f.searchMs.push_back(r.milliseconds);
        else if (tracked)
            f.followMs.push_back(r.milliseconds);
        wasVisible = visible;
        wasFound = found;
    }
    return f;
}

// {3, 5} becomes "3, 5", and an empty list "-", so a run without recognitions still prints a
// value.
std::string Join(const std::vector<int>& v) {
    std::string s;
    for (int x : v)
        s += (s.empty() ? "" : ", ") + std::to_string(x);
    return s.empty() ? "-" : s;
}

void Print(const char* title, const Figures& f) {
    std::printf("%s\n", title);
    std::printf("  recognition latency, frames after entering view:  %s\n",
                Join(f.latencyFromEntering).c_str());
    std::printf("  recognition latency, frames after fully in view:  %s\n",
                Join(f.latencyFromFullyIn).c_str());
    std::printf("  mean corner error while tracked:                  %.2f px over %d frames\n",
                f.errorFrames ? f.errorSum / f.errorFrames : 0.0, f.errorFrames);
    std::printf(
        "  target visible but not tracked:                   %d of %d frames (fully in view: %d of %d)\n",
        f.visibleNotTracked, f.visibleFrames, f.fullyInNotTracked, f.fullyInFrames);
    std::printf("  pose reported while the target is out of view:    %d frames\n", f.falseFrames);
    std::printf("  search frames (detect + match):                   %zu, %.2f ms/frame\n", f.searchMs.size(),
                Mean(f.searchMs));
    std::printf("  followed frames (no search):                      %zu, %.2f ms/frame\n", f.followMs.size(),
                Mean(f.followMs));
    std::printf("  all frames:                                       %zu, %.2f ms/frame\n", f.allMs.size(),
                Mean(f.allMs));
}

} // namespace

int main() {
    // One thread, so the figures compare the work done rather than the cores available.
    cv::setNumThreads(1);
    std::printf("tracker pipeline: 1280x720, %d frames, one 640x480 target, single thread\n\n",
                Sequence().frames);
    Figures tracked = Measure(true);
    Figures baseline = Measure(false);
    Print("tracker (search, then follow frame to frame):", tracked);
    std::printf("\n");
    Print("baseline (search on every frame):", baseline);
    double followed = Mean(tracked.followMs);
    double base = Mean(baseline.searchMs);
    // Mean gives 0 for an empty list, so with no followed frames the ratio prints as 0. Means of
    // 20 ms and 2 ms print 10.0x.
    std::printf("\nbaseline frame / followed frame cost: %.1fx (%.2f ms / %.2f ms)\n",
                followed > 0 ? base / followed : 0, base, followed);
    // Each mean covers that run's own tracked frames, so a run that misses difficult frames can
    // show a smaller error. Read it beside the not-tracked counts.
    std::printf("corner error, tracker vs baseline: %.2f px vs %.2f px\n",
                tracked.errorFrames ? tracked.errorSum / tracked.errorFrames : 0.0,
                baseline.errorFrames ? baseline.errorSum / baseline.errorFrames : 0.0);
    return 0;
}
