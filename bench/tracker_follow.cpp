// What a followed frame costs: the tracker over generated 1280x720 sequences in which one target is found
// and then followed, timing each followed frame (processor time of the frame's processing alone, the camera's
// drawing left out), with a digest of every reported pose so that two builds can be compared for the very
// same answers, and the mean corner error against the known corners.
//   taskset -c 8 build/bench_tracker_follow [rounds]
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include <opencv2/core/utility.hpp>

#include "platform/ar/SyntheticSequences.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// Counts the calling thread alone, so time spent waiting for the core is left out. Work handed to
// other threads would be missed, which is why main sets OpenCV to one thread.
double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes a copy, since sorting must not reorder the caller's times. An even count gives the upper
// of the two middle values, and no values give 0.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The pipeline benchmark's path: in from the left, closer, tipped, away, out, back, out upwards.
SyntheticScene Wandering() {
    SyntheticScene scene = Scene({1280, 720}, 660, 7);
    SyntheticTarget t = Target("poster", 17, {640, 480});
    // The target is 0.45 of 720, or 324 px, high and 432 px wide, so centred at x -300 it starts
    // wholly outside the left edge. The last key falls on frame 659, the last of the 660.
    t.path = {
        At(0, -300, 380, 0.45),
        At(60, 500, 360, 0.45, 5),
        At(140, 700, 330, 0.6, -15, 20, 10),
        At(220, 620, 400, 0.35, 25, -10, -30),
        At(300, 1700, 380, 0.4, 0),
        Hidden(310),
        At(360, 640, 360, 0.5, -10, 0, 15),
        At(450, 760, 300, 0.5, 20, 25, -20),
        At(540, 480, 420, 0.3, -5, -15, 35),
        At(600, 560, 380, 0.3, 0),
        At(659, 560, -400, 0.3, 0),
    };
    scene.targets.push_back(t);
    return scene;
}

// Small (anchored at full size) and drifting slowly.
SyntheticScene Small() {
    SyntheticScene scene = Scene({1280, 720}, 240, 11);
    SyntheticTarget t = Target("poster", 23, {640, 480});
    t.path = {At(0, 400, 300, 0.15), At(120, 800, 420, 0.15, 20, 15, 0), At(239, 500, 360, 0.18, -10, 0, 20)};
    scene.targets.push_back(t);
    return scene;
}

// The scene is built through the pointer when main reaches the sequence, once for all its rounds.
struct Sequence {
    const char* name;
    SyntheticScene (*make)();
};

SyntheticScene Shaking() {
    return HandShake({1280, 720}, 240, 3, 12);
}

const Sequence kSequences[] = {
    {"wandering (the pipeline's 660 frames)", Wandering},
    {"hand shake with blur, 240 frames", Shaking},
    {"small target drifting, 240 frames", Small},
};

// The figures of one pass over a sequence. digest is a running value that Mix folds bytes into;
// errorSum is divided by errorFrames when printed.
struct Run {
    std::vector<double> followedMs, searchedMs;
    std::uint64_t digest = 1469598103934665603ull;
    double errorSum = 0;
    int errorFrames = 0, falseFrames = 0;
};

// Each byte is mixed in and the result multiplied before the next one, so the order of the bytes
// counts too. Poses that differ in a single bit are meant to show, so nothing is rounded first.
void Mix(std::uint64_t& h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
}

// Starts a new source and a new tracker, so each round over the same scene sees the same frames
// from the same state and should end with the same digest.
Run Measure(const SyntheticScene& scene) {
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    AddAll(tracker, scene);
    Run run;
    CameraFrame frame;
    while (source.Read(frame)) {
        // Read after the frame has been drawn, which keeps the drawing out of the measured time.
        double start = ThreadCpuMs();
        TrackerFrameResult r = tracker.Process(frame.image, frame.time);
        double ms = ThreadCpuMs() - start;
        const TargetPose* pose = r.poses.empty() ? nullptr : &r.poses[0];
        // A frame in which recognition ran counts as searched even if it ends with a tracked pose.
        // One with neither recognition nor a tracked pose goes into neither list.
        if (r.recognitionRan)
            run.searchedMs.push_back(ms);
        else if (pose && pose->tracked)
            run.followedMs.push_back(ms);
        int count = int(r.poses.size());
        // The count goes in first, so a frame without poses changes the digest too, and a pose
        // that comes one frame later gives another value.
        Mix(run.digest, &count, sizeof count);
        for (const auto& p : r.poses) {
            // The fields are mixed one at a time rather than as a whole struct, whose padding
            // bytes may hold anything.
            Mix(run.digest, p.corners.data(), sizeof(cv::Point2f) * 4);
            Mix(run.digest, p.homography.val, sizeof p.homography.val);
            Mix(run.digest, &p.tracked, sizeof p.tracked);
        }
        const TargetTruth& truth = frame.truth[0];
        if (pose && pose->tracked && truth.visible) {
            run.errorSum += CornerError(pose->corners, truth.corners);
            ++run.errorFrames;
        }
        // Counts a pose here whether it is tracked or not, unlike the error above, which needs a
        // tracked one.
        if (pose && !truth.visible)
            ++run.falseFrames;
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    int rounds = 3;
    if (argc > 1) {
        const char* end = argv[1] + std::strlen(argv[1]);
        auto [at, error] = std::from_chars(argv[1], end, rounds);
        // from_chars must use up the whole argument, so "3x" is refused; "0" parses but fails the
        // last test. At least one round is needed below, where the front and back of roundMedians
        // are read.
        if (argc > 2 || error != std::errc() || at != end || rounds < 1) {
            std::fprintf(stderr, "usage: bench_tracker_follow [rounds, a whole number from 1]\n");
            return 2;
        }
    }
    std::printf(
        "followed frames: 1280x720, one target, single thread, processor time of the frame's processing, "
        "median over %d rounds\n",
        rounds);
    for (const auto& s : kSequences) {
        SyntheticScene scene = s.make();
        std::vector<double> followed, searched, roundMedians;
        Run first;
        bool same = true;
        for (int i = 0; i < rounds; ++i) {
            Run run = Measure(scene);
            if (i == 0)
                first = run;
            // Round 0 is compared with itself; one later round that differs makes same false for
            // good.
            same &= run.digest == first.digest;
            followed.insert(followed.end(), run.followedMs.begin(), run.followedMs.end());
            searched.insert(searched.end(), run.searchedMs.begin(), run.searchedMs.end());
            roundMedians.push_back(Median(run.followedMs));
        }
        std::sort(roundMedians.begin(), roundMedians.end());
        std::printf("%s\n", s.name);
        std::printf(
            "  followed frames: %zu, median %.3f ms (rounds %.3f to %.3f); searched frames: %zu, median "
            "%.3f ms\n",
            first.followedMs.size(), Median(followed), roundMedians.front(), roundMedians.back(),
            first.searchedMs.size(), Median(searched));
        // The digest, errors and frame counts are those of the first round, while the medians
        // above pool the frames of every round.
        std::printf(
            "  poses: digest %016llx%s, mean corner error %.4f px over %d frames, %d poses out of view\n",
            static_cast<unsigned long long>(first.digest), same ? "" : " (rounds differ!)",
            first.errorFrames ? first.errorSum / first.errorFrames : 0.0, first.errorFrames,
            first.falseFrames);
    }
    return 0;
}
