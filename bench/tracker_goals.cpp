// The tracker's goals, one section each, on generated 1280x720 sequences with known corners:
//   search      a searching frame (nothing in view): median cost; time to lock once a target appears
//   run         a whole run over an encoded video with the target in view a third of the time, against the
//               decode-and-grey floor and a naive tracker that detects and matches on every frame
//   run-mjpeg   the same run over a camera's MJPEG stream, which is cheap to decode
//   small       targets 60 to 80 px high: frames to recognition, share of frames followed
//   small-moving  a target 10 % of the height over a moving background: the same figures
//   collection  1, 100 and 1,000 targets: run cost (the three in turn, three rounds), search cost, latency,
//               false recognitions, memory, load
//   motion      fast hand-shake motion with blur, with and without smoothing, and under other shutters; a
//               still target's jitter
//   background  a sudden change of background or lighting under a followed target
// Run on one core for the figures in docs/tracker-figures.md:  taskset -c 2 build/bench_tracker_goals
// [section]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/run/TargetFolder.h"
#include "app/scene/MainScene.h"
#include "platform/ar/SyntheticSequences.h"
#include "platform/ar/TargetFeatures.h"
#include "platform/ar/VideoFileCameraSource.h"
#include "platform/capture/Mp4Writer.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Frame size of the sections that run the tracker over generated frames; the scales in the paths
// are fractions of its height.
const cv::Size kSize{1280, 720};

// Counts the cores this process may run on, not those of the machine: under taskset with one core
// it gives 1. A failed call gives 0.
int UsableCores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// Adds up the time of every thread in the process, so two threads busy for 1 ms count as 2 ms.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Elapsed clock time, used for loading and packing, unlike the processor time of ProcessCpuMs.
double Ms(SteadyClock::time_point from) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - from).count();
}

// Picks the nearest value by rank, without blending neighbours: for three values and p 0.5 the
// index is int(0.5 * 2 + 0.5) = 1, the middle one. p 0 gives the smallest and p 1 the largest,
// which the sections use for the range over rounds.
double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5))];
}

double Mean(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
}

// Resident memory in KB, from the kernel's text status. atol skips the blanks after the six
// characters of "VmRSS:" and stops at the unit. Gives 0 if the line cannot be read.
long RssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// A frame processed, its milliseconds the processor time it took rather than the clock's, so that other
// programs sharing the core do not count.
TrackerFrameResult TimedProcess(ImageTargetTracker& tracker, const CameraFrame& frame) {
    double start = ProcessCpuMs();
    TrackerFrameResult r = tracker.Process(frame.image, frame.time);
    // Overwrites the tracker's own figure, so callers read milliseconds from the result in either
    // case.
    r.milliseconds = ProcessCpuMs() - start;
    return r;
}

// The pointer leads into r.poses, so it is valid only while r lives unchanged. The pose may be one
// that is not tracked; callers that need a followed target check that themselves.
const TargetPose* PoseOf(const TrackerFrameResult& r, const std::string& name) {
    for (const auto& p : r.poses)
        if (p.name == name)
            return &p;
    return nullptr;
}

// Looks at the events of this one frame, not at its poses, so it marks the frame in which the find
// is reported.
bool Found(const TrackerFrameResult& r, const std::string& name) {
    for (const auto& e : r.events)
        if (e.kind == TargetEvent::Kind::Found && e.name == name)
            return true;
    return false;
}

// The tracker of the simplest kind: ORB over the whole frame, matched against each target, a pose fitted
// on every frame. What the tracker is measured against.
class NaiveTracker {
public:
    void Add(const cv::Mat& image) {
        cv::Mat gray;
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
        // The longer side becomes 512: a 640x480 target gets s = 0.8 and is searched for features
        // at 512x384. Multiplying the key points by 1 / s = 1.25 takes them back to full-size
        // pixels, so a fitted pose maps the target's own coordinates.
        double s = 512.0 / std::max(gray.cols, gray.rows);
        cv::resize(gray, gray, {}, s, s, cv::INTER_AREA);
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        cv::ORB::create(500)->detectAndCompute(gray, cv::noArray(), k, d);
        std::vector<cv::Point2f> p;
        for (auto& kp : k)
            p.push_back(kp.pt * float(1 / s));
        // Both lists grow together: entry t of each is the same target, and row i of its
        // descriptors belongs to point i.
        points_.push_back(p);
        descriptors_.push_back(d);
    }
    // Index of the target in view, or -1.
    int Process(const cv::Mat& frame, cv::Matx33d& pose) {
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        std::vector<cv::KeyPoint> k;
        cv::Mat d;
        orb_->detectAndCompute(gray, cv::noArray(), k, d);
        // A frame without any features leaves d empty, which ends the loop before matching and
        // gives -1.
        for (size_t t = 0; t < descriptors_.size() && !d.empty(); ++t) {
            std::vector<std::vector<cv::DMatch>> knn;
            matcher_.knnMatch(d, descriptors_[t], knn, 2);
            std::vector<cv::Point2f> src, dst;
            for (const auto& m : knn)
                if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
                    src.push_back(points_[t][m[0].trainIdx]);
                    dst.push_back(k[m[0].queryIdx].pt);
                }
            // Too few matches to reach the 15 inliers asked for below, so the costly fit is
            // skipped. This also keeps findHomography above the four points it needs.
            if (src.size() < 15)
                continue;
            std::vector<uchar> inliers;
            // Points go from target to frame, so h maps target pixels to frame pixels. A match
            // within 5 px of its mapped place is an inlier. The result can be empty when no model
            // is found, so that is tested before it is used.
            cv::Mat h = cv::findHomography(src, dst, cv::RANSAC, 5.0, inliers, 2000, 0.995);
            if (!h.empty() && cv::countNonZero(inliers) >= 15) {
                pose = cv::Matx33d(h);
                return int(t);
            }
        }
        return -1;
    }

private:
    cv::Ptr<cv::ORB> orb_ = cv::ORB::create(1500);
    // ORB descriptors are bit strings, so they are compared by the number of bits that differ.
    cv::BFMatcher matcher_{cv::NORM_HAMMING};
    std::vector<std::vector<cv::Point2f>> points_;
    std::vector<cv::Mat> descriptors_;
};

// ---------------------------------------------------------------------------------------------------------

void SearchSection() {
    std::printf("== search: 1280x720, 640x480 target, nothing in view, then it appears at once (4 times)\n");
    SyntheticScene scene = Scene(kSize, 400, 41);
    SyntheticTarget t = Target("poster", 17, {640, 480});
    // Four visits, at frames 100, 200, 300 and 360. A Hidden key one frame after the last position
    // makes the target vanish at once, and each return is at another place, size and tilt.
    t.path = {Hidden(0),   At(100, 640, 360, 0.45),          At(140, 700, 380, 0.5, 10),
              Hidden(141), At(200, 400, 300, 0.3, -20, 20),  At(240, 420, 320, 0.3, -25, 20),
              Hidden(241), At(300, 900, 420, 0.6, 5, 0, 30), At(330, 880, 400, 0.6, 5, 0, 30),
              Hidden(331), At(360, 320, 260, 0.2, 40),       At(399, 330, 270, 0.2, 40)};
    scene.targets.push_back(t);
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    AddAll(tracker, scene);
    // empty collects the frames that searched with nothing in view, the cost this section is
    // about; all collects every frame for the overall mean.
    std::vector<double> empty, all;
    std::vector<int> locks;
    double errorSum = 0;
    int errorFrames = 0, falseFrames = 0, appearedAt = -1;
    CameraFrame frame;
    while (source.Read(frame)) {
        TrackerFrameResult r = TimedProcess(tracker, frame);
        all.push_back(r.milliseconds);
        bool visible = frame.truth[0].visible;
        // Going out of view clears appearedAt, so the next visible frame starts a new visit and
        // each lock is measured from its own appearance.
        if (!visible) {
            appearedAt = -1;
            if (r.recognitionRan)
                empty.push_back(r.milliseconds);
        } else if (appearedAt < 0) {
            appearedAt = frame.index;
        }
        // Stored from 0 and printed with 1 added: a target reported on the frame in which it
        // appears reads as 1. A visit without a found report leaves no entry, so the list can be
        // shorter than the visits.
        if (Found(r, "poster") && visible)
            locks.push_back(frame.index - appearedAt);
        const TargetPose* pose = PoseOf(r, "poster");
        if (pose && pose->tracked && !visible)
            ++falseFrames;
        if (pose && pose->tracked && visible) {
            errorSum += CornerError(pose->corners, frame.truth[0].corners);
            ++errorFrames;
        }
    }
    std::printf("  searching frame, nothing in view:   median %.2f ms, p90 %.2f ms over %zu frames\n",
                Percentile(empty, 0.5), Percentile(empty, 0.9), empty.size());
    std::string l;
    for (int x : locks)
        l += (l.empty() ? "" : ", ") + std::to_string(x + 1);
    std::printf("  time to lock (frames in view up to and including the found report): %s\n", l.c_str());
    std::printf("  mean corner error while tracked:     %.2f px; poses while out of view: %d frames\n",
                errorFrames ? errorSum / errorFrames : 0.0, falseFrames);
    std::printf("  all frames: mean %.2f ms\n\n", Mean(all));
}

// ---------------------------------------------------------------------------------------------------------

// A camera's own encoding: every frame a JPEG picture of its own, as webcams send, in a raw MJPEG stream.
// Decoding it costs far less than H.264, so the tracker's share of a run shows more.
bool WriteMjpeg(SyntheticCameraSource& source, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    CameraFrame f;
    std::vector<uchar> jpeg;
    while (source.Read(f)) {
        if (!cv::imencode(".jpg", f.image, jpeg, {cv::IMWRITE_JPEG_QUALITY, 90}))
            return false;
        out.write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
    }
    // A stream that failed to open or met a write error stays failed, so this one check answers
    // for the whole loop.
    return bool(out);
}

bool WriteH264(SyntheticCameraSource& source, const std::string& path) {
    Mp4Writer w;
    Mp4Writer::Options o;
    o.width = kSize.width;
    o.height = kSize.height;
    o.videoBitrate = 8'000'000;
    if (!w.Open(path, o))
        return false;
    CameraFrame f;
    while (source.Read(f))
        w.WriteVideoFrame(f.image);
    return w.Finish();
}

// Writes the sequence to a temporary video once, then times three kinds of pass over that same
// file: decoding with a grey conversion, decoding with the tracker, and decoding with the naive
// tracker. Since each pass decodes the same frames, the first is the floor the other two stand on.
void RunOver(bool mjpeg) {
    std::printf("== run%s: 1280x720 %s, 450 frames, target in view 150 of them (three visits)\n",
                mjpeg ? "-mjpeg" : "", mjpeg ? "MJPEG" : "H.264");
    SyntheticScene scene = Scene(kSize, 450, 43);
    SyntheticTarget t = Target("poster", 17, {640, 480});
    // Three visits of 50 frames each, 50 to 99, 200 to 249 and 350 to 399, which gives the 150
    // frames in view that the heading states. Changing a key means changing that text.
    t.path = {Hidden(0),
              At(50, 600, 360, 0.45),
              At(99, 700, 330, 0.5, 10, 10),
              Hidden(100),
              At(200, 500, 300, 0.35, -10),
              At(249, 560, 400, 0.4, 5, 20),
              Hidden(250),
              At(350, 800, 380, 0.55, 0, 0, 25),
              At(399, 700, 350, 0.5, 0, 0, 10),
              Hidden(400)};
    scene.targets.push_back(t);
    // The writer reads this source to its end. After that it serves as the record of where the
    // target was, through Truth.
    SyntheticCameraSource synthetic(scene);
    // The process number in the name keeps two runs at the same time from writing over each
    // other's video.
    fs::path dir = fs::temp_directory_path() / ("senvale-tracker-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string path = (dir / (mjpeg ? "run.mjpeg" : "run.mp4")).string();
    if (!(mjpeg ? WriteMjpeg(synthetic, path) : WriteH264(synthetic, path))) {
        std::printf("  cannot write %s\n", path.c_str());
        fs::remove_all(dir);
        return;
    }
    // Processor time of the whole process (a decoder's threads included), not the clock: on a shared machine
    // a pinned core still runs other programs now and then, which the clock would count.
    auto pass = [&](auto&& perFrame) {
        std::string error;
        // Opening comes before the clock starts, so the result is the reading, decoding and
        // per-frame work alone, divided by the frames read. The max keeps a video without frames
        // from dividing by zero.
        auto source = VideoFileCameraSource::Open(path, false, error);
        if (!source) {
            std::printf("  %s\n", error.c_str());
            return 0.0;
        }
        CameraFrame f;
        int n = 0;
        double start = ProcessCpuMs();
        while (source->Read(f))
            perFrame(f, n++);
        return (ProcessCpuMs() - start) / std::max(1, n);
    };
    // The three passes in turn, kRounds times, each a fresh run; the medians are reported.
    constexpr int kRounds = 3;
    // Each ratio is taken within a round, between passes that ran close together, and the median
    // is taken over those ratios. The load on the machine then has less chance to change between
    // the two sides.
    std::vector<double> floors, trackings, naives, ratios, naiveRatios;
    double error = 0, naiveError = 0;
    int tracked = 0, inView = 0, falseFrames = 0, naiveTracked = 0;
    for (int round = 0; round < kRounds; ++round) {
        cv::Mat sink;
        // sink lives outside the pass, so the grey picture's memory is allocated once and reused,
        // and the floor is not raised by an allocation per frame.
        double floor =
            pass([&](const CameraFrame& f, int) { cv::cvtColor(f.image, sink, cv::COLOR_BGR2GRAY); });

        // A new tracker each round, with its target added before pass starts timing, so loading
        // stays out of the per-frame figure.
        ImageTargetTracker tracker;
        AddAll(tracker, scene);
        // Set back every round, so the errors and counts printed at the end are those of the last
        // round, while the times are medians over the rounds.
        error = 0;
        tracked = inView = falseFrames = 0;
        double tracking = pass([&](const CameraFrame& f, int i) {
            TrackerFrameResult r = tracker.Process(f.image, f.time);
            // Decoded frames carry no known corners, so they are looked up by position: frame i of
            // the video has to be generated frame i. The naive pass makes the same call, so its
            // cost falls on both.
            TargetTruth truth = synthetic.Truth(i)[0];
            const TargetPose* pose = PoseOf(r, "poster");
            inView += truth.visible;
            falseFrames += pose && pose->tracked && !truth.visible;
            if (pose && pose->tracked && truth.visible) {
                error += CornerError(pose->corners, truth.corners);
                ++tracked;
            }
        });

        NaiveTracker naive;
        naive.Add(scene.targets[0].image);
        naiveTracked = 0;
        naiveError = 0;
        double naiveMs = pass([&](const CameraFrame& f, int i) {
            cv::Matx33d h;
            TargetTruth truth = synthetic.Truth(i)[0];
            // The order of the two tests matters: Process stands first so that it runs on every
            // frame. With truth.visible first, the naive tracker would skip the 300 frames without
            // the target and look far cheaper than it is.
            if (naive.Process(f.image, h) == 0 && truth.visible) {
                // The target's corners, clockwise from the top left, are taken through the fitted
                // pose into the frame. CornerError compares corner by corner, so the order has to
                // be that of the known corners.
                std::vector<cv::Point2f> c{{0, 0}, {640, 0}, {640, 480}, {0, 480}}, p;
                cv::perspectiveTransform(c, p, cv::Mat(h));
                naiveError += CornerError({p[0], p[1], p[2], p[3]}, truth.corners);
                ++naiveTracked;
            }
        });
        floors.push_back(floor);
        trackings.push_back(tracking);
        naives.push_back(naiveMs);
        ratios.push_back(tracking / floor);
        // Above 1 means the tracker is the faster one; the tracker's ratio just above is against
        // the floor, where smaller is better.
        naiveRatios.push_back(naiveMs / tracking);
    }
    double floor = Percentile(floors, 0.5), tracking = Percentile(trackings, 0.5),
           naiveMs = Percentile(naives, 0.5);
    fs::remove_all(dir);
    std::printf(
        "  processor time per frame, median of %d rounds (floor, tracker and naive tracker in turn)\n",
        kRounds);
    std::printf("  decode and grey (floor):  %.2f ms/frame\n", floor);
    std::printf("  decode and track:         %.2f ms/frame = %.2fx the floor (rounds %.2fx to %.2fx); %d of "
                "%d frames in "
                "view tracked, %.2f px mean error, %d poses out of view\n",
                tracking, Percentile(ratios, 0.5), Percentile(ratios, 0), Percentile(ratios, 1), tracked,
                inView, tracked ? error / tracked : 0.0, falseFrames);
    std::printf("  decode and naive tracker: %.2f ms/frame = %.2fx the floor; %d frames tracked, %.2f px\n",
                naiveMs, naiveMs / floor, naiveTracked, naiveTracked ? naiveError / naiveTracked : 0.0);
    // For example, with a floor of 4 ms, the tracker at 5 ms and the naive one at 20 ms, the whole
    // run is 20 / 5 = 4 times faster and could reach 20 / 4 = 5 at most, while the added work is
    // 16 ms against 1 ms, 16 times less.
    std::printf("  tracker against naive:    %.2fx faster (whole run; rounds %.2fx to %.2fx)\n",
                Percentile(naiveRatios, 0.5), Percentile(naiveRatios, 0), Percentile(naiveRatios, 1));
    // Both pay the decoding, so the whole-run ratio can never pass naive / floor; the work each adds can.
    std::printf(
        "  the work added to decoding: %.2f ms against %.2f ms: %.2fx less (the whole-run ratio is at most "
        "%.2fx here)\n\n",
        tracking - floor, naiveMs - floor, (naiveMs - floor) / std::max(1e-9, tracking - floor),
        naiveMs / floor);
}

// The section table in main holds functions without arguments, so each encoding gets a small
// wrapper.
void RunSection() {
    RunOver(false);
}

void RunMjpegSection() {
    RunOver(true);
}

// ---------------------------------------------------------------------------------------------------------

void SmallSection() {
    std::printf("== small: a target that barely moves, shown from frame 10 of 90, at several places\n");
    std::printf("  %-10s %-12s %14s %16s %12s\n", "height", "place", "recognised at", "followed",
                "mean error");
    for (int height : {60, 70, 80}) {
        for (auto [x, y] :
             std::vector<std::pair<double, double>>{{640, 360}, {200, 150}, {1050, 560}, {420, 600}}) {
            // The scene's last number changes with the height but not with the place, so the four
            // places of one height share it.
            SyntheticScene scene = Scene(kSize, 90, 47 + height);
            SyntheticTarget t = Target("small", 23, {640, 480});
            // Scales are fractions of the frame height: 60 px gives 0.083 and 80 px gives 0.111.
            double s = height / 720.0;
            // The target moves 6 px across and 4 px down and turns 2 degrees in 79 frames, so what
            // limits the tracker here is the size and not the motion.
            t.path = {Hidden(0), At(10, x, y, s, 3), At(89, x + 6, y + 4, s, 5)};
            scene.targets.push_back(t);
            SyntheticCameraSource source(scene);
            ImageTargetTracker tracker;
            AddAll(tracker, scene);
            int foundAt = -1, followed = 0, inView = 0;
            double error = 0;
            CameraFrame frame;
            while (source.Read(frame)) {
                TrackerFrameResult r = tracker.Process(frame.image, frame.time);
                if (!frame.truth[0].visible)
                    continue;
                ++inView;
                const TargetPose* pose = PoseOf(r, "small");
                // Any pose counts as recognised, while followed below needs a tracked one. The
                // count starts at 1: a pose on frame 10, the first in view, gives 1 and one on
                // frame 14 gives 5.
                if (pose && foundAt < 0)
                    foundAt = frame.index - 10 + 1;
                if (pose && pose->tracked) {
                    ++followed;
                    error += CornerError(pose->corners, frame.truth[0].corners);
                }
            }
            char place[32], at[32];
            std::snprintf(place, sizeof place, "%.0f,%.0f", x, y);
            // The format is chosen at run time. With "never" the number is passed but not used,
            // which snprintf allows.
            std::snprintf(at, sizeof at, foundAt < 0 ? "never" : "frame %d", foundAt);
            std::printf("  %-10d %-12s %14s %9d of %d %9.2f px\n", height, place, at, followed, inView,
                        followed ? error / followed : 0.0);
        }
    }
    std::printf(
        "  (\"recognised at\": frames in view up to the found report; \"followed\": frames in view with a "
        "tracked pose)\n\n");
}

// ---------------------------------------------------------------------------------------------------------

// A print of 10 % of the frame's height held still-ish in front of a moving background (a video playing
// behind it, or a camera panning over a room): the background's features change every frame, the print's
// do not.
void SmallMovingOver(int jpegQuality) {
    // A quality of 0 means the frames go to the tracker as drawn, with no JPEG step.
    std::string compressed =
        jpegQuality > 0 ? ", each frame a JPEG picture of quality " + std::to_string(jpegQuality) : "";
    std::printf("== small-moving: a target 10%% of the height, the background panning up to 20 px a frame, "
                "shown from frame 10 of 130%s\n",
                compressed.c_str());
    std::printf("  %-12s %16s %16s %12s %14s\n", "place", "recognised at", "followed", "mean error",
                "false poses");
    // The room is 2080x1120, larger than the frame by the reach of the pan. The cut-out's left
    // edge runs from 20 to 780 and its top from 20 to 380, so it ends at 2060 and 1100 at most and
    // stays inside. A wider swing needs a larger margin here, or the cut throws.
    const cv::Size wide(kSize.width + 800, kSize.height + 400);
    const cv::Mat room = ProceduralImage::Background(71, wide);
    const cv::Mat print = ProceduralImage::Target(23, {640, 480});
    const double scale = 0.10;
    for (auto [x, y] :
         std::vector<std::pair<double, double>>{{640, 360}, {250, 180}, {1000, 520}, {420, 560}}) {
        // A new tracker for each place, so a lock at one place cannot help at the next. The room
        // and the print are shared, as they are not written to.
        ImageTargetTracker tracker;
        std::string error;
        tracker.AddTarget("small", print, error);
        int foundAt = -1, followed = 0, inView = 0, falsePoses = 0;
        double errorSum = 0;
        for (int i = 0; i < 130; ++i) {
            // The background pans along a slow loop; the print sways a little.
            int bx = int(400 + 380 * std::sin(i * 0.05)), by = int(200 + 180 * std::sin(i * 0.037));
            CameraFrame frame;
            frame.index = i;
            frame.time = i / 30.0;
            // The clone is needed because the print is drawn into this picture. A plain cut-out
            // shares its pixels with room, so each frame would leave its print behind in the
            // background of the later ones.
            frame.image = room(cv::Rect({bx, by}, kSize)).clone();
            bool visible = i >= 10;
            std::vector<cv::Point2f> corners;
            if (visible) {
                SyntheticPose pose{{x + 4 * std::sin(i * 0.1), y + 3 * std::cos(i * 0.13)},
                                   scale,
                                   3 + 2 * std::sin(i * 0.07)};
                // These corners serve twice: they place the print in the frame, and they are the
                // truth that the tracker's corners are measured against.
                corners = SyntheticScene::PoseCorners(pose, print.size(), kSize);
                std::vector<cv::Point2f> from{{0, 0},
                                              {float(print.cols), 0},
                                              {float(print.cols), float(print.rows)},
                                              {0, float(print.rows)}};
                cv::Mat h = cv::getPerspectiveTransform(from, corners);
                cv::Mat drawn, mask;
                cv::warpPerspective(print, drawn, h, kSize, cv::INTER_LINEAR);
                // A white picture warped the same way shows where the print lies. Without this
                // mask the black that fills the rest of drawn would cover the background; the
                // threshold of 127 keeps the edge pixels that are about half covered or more.
                cv::warpPerspective(cv::Mat(print.size(), CV_8U, cv::Scalar(255)), mask, h, kSize,
                                    cv::INTER_LINEAR);
                drawn.copyTo(frame.image, mask > 127);
            }
            // Done after the print is drawn, so that print and background go through the same
            // compression, as they would in a camera's picture.
            if (jpegQuality > 0) {
                std::vector<uchar> jpeg;
                cv::imencode(".jpg", frame.image, jpeg,
                             std::vector<int>{cv::IMWRITE_JPEG_QUALITY, jpegQuality});
                frame.image = cv::imdecode(jpeg, cv::IMREAD_COLOR);
            }
            TrackerFrameResult r = tracker.Process(frame.image, frame.time);
            const TargetPose* pose = PoseOf(r, "small");
            // In the ten frames before the print appears a tracked pose can only be false. These
            // frames count for nothing else, which leaves 120 in view.
            if (!visible) {
                falsePoses += pose && pose->tracked;
                continue;
            }
            ++inView;
            if (pose && foundAt < 0)
                foundAt = i - 10 + 1;
            if (pose && pose->tracked) {
                ++followed;
                errorSum += CornerError(pose->corners, corners);
            }
        }
        char place[32], at[32];
        std::snprintf(place, sizeof place, "%.0f,%.0f", x, y);
        std::snprintf(at, sizeof at, foundAt < 0 ? "never" : "frame %d", foundAt);
        std::printf("  %-12s %16s %9d of %d %9.2f px %14d\n", place, at, followed, inView,
                    followed ? errorSum / followed : 0.0, falsePoses);
        std::fflush(stdout);
    }
    std::printf("\n");
}

// The same frames twice, first as drawn and then through JPEG at quality 75, so the two tables
// differ by the compression alone.
void SmallMovingSection() {
    SmallMovingOver(0);
    SmallMovingOver(75);
}

// ---------------------------------------------------------------------------------------------------------

void CollectionSection() {
    std::printf("== collection: the shown target among distractors, 1280x720, 150 frames\n");
    // Called anew for every load and every run, and it gives the same scene each time, so the
    // collections are compared over the same frames.
    auto sequence = [] {
        SyntheticScene scene = Scene(kSize, 150, 53);
        SyntheticTarget t = Target("shown", 61, {640, 480});
        // Two visits, from frame 10 to 60 and from 90 to 149, the second smaller and tilted, so a
        // full first round gives two lock times.
        t.path = {Hidden(0),  At(10, 620, 350, 0.45),         At(60, 660, 370, 0.45, 5),
                  Hidden(61), At(90, 500, 300, 0.3, -10, 25), At(149, 520, 320, 0.3, -10, 25)};
        scene.targets.push_back(t);
        return scene;
    };
    // The three collections are loaded first, then run over the sequence in turn, kRounds times: under a
    // varying load the ratio to one target is only fair between runs made close together. Each round after
    // the first starts from a reset tracker.
    struct Loaded {
        int count = 0;
        std::unique_ptr<ImageTargetTracker> tracker;
        double loadMs = 0;
        long kb = 0;
        std::vector<double> roundMs, search;
        std::vector<int> latency; // first round
        double firstMs = 0;
        int falseFound = 0; // all rounds
    };
    std::vector<Loaded> loaded;
    // The collection of one has to stay first: the ratios printed at the end divide by loaded[0].
    for (int count : {1, 100, 1000}) {
        SyntheticScene scene = sequence();
        // Freed memory handed back first, so that what is counted is what the collection holds.
        malloc_trim(0);
        // Read after the scene is made, so the scene's own pictures are in both readings and
        // cancel out. The difference is left to the tracker and its targets.
        long before = RssKb();
        Loaded l;
        l.count = count;
        l.tracker = std::make_unique<ImageTargetTracker>();
        auto loadStart = SteadyClock::now();
        AddAll(*l.tracker, scene);
        // The distractors as the viewer adds its collection: all at once.
        std::vector<ImageTargetTracker::TargetSource> others;
        // Starts at 1 because the shown target is already in, so a count of 100 means 99
        // distractors.
        for (int i = 1; i < count; ++i)
            others.push_back(
                {"other" + std::to_string(i), ProceduralImage::Target(1000 + i, {640, 480}), ""});
        std::vector<std::string> errors;
        if (!others.empty())
            l.tracker->AddTargets(others, errors);
        // The distractors' source pictures are let go, and the trim below hands their memory back,
        // before the second reading. Otherwise they would be counted as part of the collection.
        others.clear();
        l.loadMs = Ms(loadStart);
        malloc_trim(0);
        l.kb = RssKb() - before;
        loaded.push_back(std::move(l));
    }
    constexpr int kRounds = 3;
    // Rounds are the outer loop, so the collections of 1, 100 and 1000 run one after the other
    // within each round and the ratio compares neighbours in time.
    for (int round = 0; round < kRounds; ++round)
        for (Loaded& l : loaded) {
            // The targets are not added again after this, so what the reset clears is the state of
            // the run before. Round 0 goes without it, which lets firstMs and latency describe a
            // tracker just loaded.
            if (round > 0)
                l.tracker->Reset();
            SyntheticScene scene = sequence();
            SyntheticCameraSource source(scene);
            std::vector<double> ms;
            int appeared = -1;
            CameraFrame frame;
            while (source.Read(frame)) {
                TrackerFrameResult r = TimedProcess(*l.tracker, frame);
                ms.push_back(r.milliseconds);
                if (r.recognitionRan)
                    l.search.push_back(r.milliseconds);
                bool visible = frame.truth[0].visible;
                if (!visible)
                    appeared = -1;
                else if (appeared < 0)
                    appeared = frame.index;
                for (const auto& e : r.events)
                    if (e.kind == TargetEvent::Kind::Found) {
                        // A find counts as false if it names a distractor or comes while the shown
                        // target is out of view. False finds are summed over all rounds, lock
                        // times are taken from the first round alone.
                        if (e.name != "shown" || !visible)
                            ++l.falseFound;
                        else if (round == 0)
                            l.latency.push_back(frame.index - appeared + 1);
                    }
            }
            if (round == 0 && !ms.empty())
                l.firstMs = ms[0];
            l.roundMs.push_back(Mean(ms));
        }
    for (const Loaded& l : loaded) {
        std::vector<double> ratios;
        // Round by round against the single target: 6 ms against 4 ms gives 1.5. For the
        // collection of one itself each ratio is 1.
        for (int round = 0; round < kRounds; ++round)
            ratios.push_back(l.roundMs[round] / loaded[0].roundMs[round]);
        std::string latency;
        for (int x : l.latency)
            latency += (latency.empty() ? "" : ", ") + std::to_string(x);
        std::printf(
            "  %4d targets: load %.0f ms (%.1f ms each), memory %.1f MB; run %.2f ms/frame (%.2fx one "
            "target, rounds %.2fx to %.2fx); %zu frames searched, median %.2f ms; first frame %.1f ms; time "
            "to "
            "lock %s frames; false recognitions %d\n",
            l.count, l.loadMs, l.loadMs / l.count, l.kb / 1024.0, Percentile(l.roundMs, 0.5),
            Percentile(ratios, 0.5), Percentile(ratios, 0), Percentile(ratios, 1), l.search.size() / kRounds,
            Percentile(l.search, 0.5), l.firstMs, latency.empty() ? "never" : latency.c_str(), l.falseFound);
    }
    std::fflush(stdout);
    // A target not followed keeps its working picture packed; it is unpacked, with its halvings, on the
    // frame the target is recognised.
    double packedBytes = 0, packMs = 0, unpackMs = 0;
    constexpr int kPictures = 100;
    for (int i = 1; i <= kPictures; ++i) {
        cv::Mat grey, work;
        cv::cvtColor(ProceduralImage::Target(1000 + i, {640, 480}), grey, cv::COLOR_BGR2GRAY);
        // 512 x 384 pixels of one byte are 196,608 bytes, the 192 KB printed below as the size
        // before packing.
        cv::resize(grey, work, {512, 384}, 0, 0, cv::INTER_AREA);
        std::vector<uchar> packed;
        auto start = SteadyClock::now();
        Features::PackPicture(work, packed);
        packMs += Ms(start);
        start = SteadyClock::now();
        std::vector<cv::Mat> levels{Features::UnpackPicture(packed, work.size())};
        // Gives the levels 512x384, 256x192, 128x96, 64x48 and 32x24. Here the limit of five ends
        // the loop; for a smaller picture the test for a shorter side under 32 would end it
        // sooner.
        while (levels.size() < 5 && std::min(levels.back().cols, levels.back().rows) >= 32) {
            cv::Mat next;
            cv::pyrDown(levels.back(), next);
            levels.push_back(next);
        }
        // Covers the unpacking and the halvings together, since both fall on the frame in which a
        // target is recognised.
        unpackMs += Ms(start);
        packedBytes += double(packed.size());
    }
    std::printf("  working picture 512x384 (192 KB): packed %.1f KB; packing %.2f ms, unpacking with its "
                "halvings %.2f ms\n\n",
                packedBytes / kPictures / 1024, packMs / kPictures, unpackMs / kPictures);
}

// ---------------------------------------------------------------------------------------------------------

void LoadSection() {
    std::printf("== load: a folder of 100 PNG targets, 640x480, as --targets DIR loads it\n");
    // Loading as the viewer does it: a folder of image files, the file stem naming the target.
    fs::path dir = fs::temp_directory_path() / ("senvale-tracker-targets-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Writing the files comes before either clock starts, so only the loading is measured.
    for (int i = 0; i < 100; ++i)
        cv::imwrite((dir / ("target" + std::to_string(1000 + i) + ".png")).string(),
                    ProceduralImage::Target(1000 + i, {640, 480}));
    ImageTargetTracker tracker;
    std::string error;
    auto start = SteadyClock::now();
    // The first way of loading, timed with the single OpenCV thread that main has set; the second
    // way below runs with more, so the two times do not compare the code alone.
    int added = tracker.AddTargetFolder(dir.string(), error);
    double ms = Ms(start);
    // The viewer's own way (--targets DIR): the images are read and checked, then the main scene's tracker
    // takes the targets as the check described them. The viewer leaves OpenCV its own threads, which decode
    // the files.
    const int openCvThreads = cv::getNumThreads();
    // A negative number gives OpenCV its default thread count back. The old setting is kept above
    // and restored after the timing, as the other figures rest on a single thread.
    cv::setNumThreads(-1);
    start = SteadyClock::now();
    // The shared pointer is copied out of the returned value, so the described tracker outlives
    // that temporary. It is null when the folder gave none, and then 0 targets are added.
    std::shared_ptr<const ImageTargetTracker> described =
        Tovrel::Senvale::App::ReadTargetFolder(dir.string()).described;
    double checkMs = Ms(start);
    ImageTargetTracker scene;
    int viewerAdded = described ? scene.AddTargetsFrom(*described) : 0;
    // Runs from the same start as checkMs, so it is the total, and the time for adding is the
    // difference of the two.
    double viewerMs = Ms(start);
    cv::setNumThreads(openCvThreads);
    fs::remove_all(dir);
    std::printf("  loading a folder of 100 PNG targets (640x480): %.0f ms, %d added, %u hardware threads, %d "
                "usable cores\n",
                ms, added, std::thread::hardware_concurrency(), UsableCores());
    std::printf(
        "  the viewer's --targets DIR: read and checked %.0f ms, added to the scene %.0f ms, %.0f ms in "
        "all, %d added\n\n",
        checkMs, viewerMs - checkMs, viewerMs, viewerAdded);
}

// ---------------------------------------------------------------------------------------------------------

void MotionSection() {
    std::printf(
        "== motion: hand-shake 20-40 px per frame with motion blur, 150 frames; and a still target\n");
    // The goal's shake (shutter open half the frame time) with and without smoothing, then other shutters:
    // the tracker judges the shutter from the frames, so none is favoured.
    struct Run {
        const char* label;
        bool smoothing;
        double shutter;
    };
    // smoothing and shutter are changed one at a time from the first row, over a shake made from
    // the same numbers. The labels are padded to one width so that the columns line up.
    for (const Run& run :
         {Run{"smoothing on ", true, 0.5}, Run{"smoothing off", false, 0.5}, Run{"shutter 0    ", true, 0.0},
          Run{"shutter 0.25 ", true, 0.25}, Run{"shutter 0.8  ", true, 0.8}}) {
        SyntheticScene scene = HandShake(kSize, 150, 59, 3, run.shutter);
        SyntheticCameraSource source(scene);
        TrackerSettings settings;
        settings.smoothing = run.smoothing;
        ImageTargetTracker tracker(settings);
        AddAll(tracker, scene);
        std::vector<double> errors, ms;
        int inView = 0, falsePoses = 0;
        CameraFrame frame;
        while (source.Read(frame)) {
            TrackerFrameResult r = tracker.Process(frame.image, frame.time);
            // Frames in which recognition ran are left out, so the mean is the cost of a followed
            // frame. The time is the tracker's own figure, not the processor time of TimedProcess.
            if (!r.recognitionRan)
                ms.push_back(r.milliseconds);
            const TargetPose* pose = PoseOf(r, "poster");
            inView += frame.truth[0].visible;
            // A frame without a tracked pose adds no error but stays in inView, so the printed
            // count of tracked frames against frames in view shows the gaps that the error figures
            // do not.
            if (!pose || !pose->tracked)
                continue;
            double e = CornerError(pose->corners, frame.truth[0].corners);
            errors.push_back(e);
            falsePoses += e > 10;
        }
        std::printf("  shake, %s: mean %.2f px, p95 %.2f px, max %.2f px; tracked %zu of %d; poses more "
                    "than 10 px off: %d; %.2f ms per followed frame\n",
                    run.label, Mean(errors), Percentile(errors, 0.95),
                    errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end()), errors.size(),
                    inView, falsePoses, Mean(ms));
    }
    for (double noise : {0.0, 5.0}) {
        SyntheticScene scene = Scene(kSize, 120, 61);
        SyntheticTarget t = Target("still", 31, {640, 480});
        // One key and no other, so the target stands still and each step between reported corners
        // comes from the tracker.
        t.path = {At(0, 640, 360, 0.45, 4)};
        scene.targets.push_back(t);
        SyntheticCondition c;
        // The window covers all 120 frames. The first case sets the noise to 0 and goes the same
        // way, so the two lines differ by the noise alone.
        c.toFrame = 120;
        c.noise = noise;
        scene.conditions.push_back(c);
        SyntheticCameraSource source(scene);
        ImageTargetTracker tracker;
        AddAll(tracker, scene);
        double maxStep = 0;
        std::vector<double> errors;
        TargetCorners last{};
        bool have = false;
        CameraFrame frame;
        while (source.Read(frame)) {
            TrackerFrameResult r = tracker.Process(frame.image, frame.time);
            const TargetPose* pose = PoseOf(r, "still");
            // The first ten frames are left out, so finding the target and settling on it do not
            // count as jitter.
            if (!pose || frame.index < 10)
                continue;
            // Takes the largest step of any of the four corners. have is false for the first pose,
            // which has nothing to be compared with.
            for (int k = 0; k < 4 && have; ++k)
                maxStep = std::max(maxStep, double(cv::norm(pose->corners[k] - last[k])));
            errors.push_back(CornerError(pose->corners, frame.truth[0].corners));
            last = pose->corners;
            have = true;
        }
        std::printf(
            "  still target, noise sigma %.0f: jitter (largest frame-to-frame corner step) %.3f px, mean "
            "error %.2f px\n",
            noise, maxStep, Mean(errors));
    }
    std::printf("\n");
}

// ---------------------------------------------------------------------------------------------------------

void BackgroundSection() {
    std::printf(
        "== background: a followed target, the background or the light changes at once at frame 40\n");
    // change edits a condition whose frame window is already set, so each case fills in just what
    // differs.
    struct Case {
        const char* name;
        double scale;
        std::function<void(SyntheticCondition&)> change;
    };
    std::vector<Case> cases = {
        {"new background, 60 px target", 60 / 720.0, [](SyntheticCondition& c) { c.backgroundSeed = 901; }},
        {"new background, 100 px target", 100 / 720.0, [](SyntheticCondition& c) { c.backgroundSeed = 902; }},
        {"new background, 45% target", 0.45, [](SyntheticCondition& c) { c.backgroundSeed = 903; }},
        {"light -70, 100 px target", 100 / 720.0, [](SyntheticCondition& c) { c.brightness = -70; }},
        {"light x0.4, 45% target", 0.45, [](SyntheticCondition& c) { c.contrast = 0.4; }},
        {"new background and light +50, 100 px", 100 / 720.0,
         [](SyntheticCondition& c) {
             c.backgroundSeed = 904;
             c.brightness = 50;
         }},
    };
    std::printf("  %-40s %16s %20s %18s\n", "case", "worst after", "frames to recover", "tracked after");
    for (const auto& c : cases) {
        SyntheticScene scene = Scene(kSize, 100, 67);
        SyntheticTarget t = Target("poster", 37, {640, 480});
        // In view from frame 0 with a slow drift, so the tracker has 40 frames to lock before the
        // change.
        t.path = {At(0, 600, 340, c.scale, 2), At(99, 640, 360, c.scale, 6)};
        scene.targets.push_back(t);
        SyntheticCondition change;
        // Frames 40 to 99 are the 60 that the table's last column counts against. The window, the
        // test for frame 40 below and that text have to change together.
        change.fromFrame = 40;
        change.toFrame = 100;
        c.change(change);
        scene.conditions.push_back(change);
        SyntheticCameraSource source(scene);
        ImageTargetTracker tracker;
        AddAll(tracker, scene);
        double worst = 0;
        int recoveredAt = -1, trackedAfter = 0;
        CameraFrame frame;
        while (source.Read(frame)) {
            TrackerFrameResult r = tracker.Process(frame.image, frame.time);
            if (frame.index < 40)
                continue;
            const TargetPose* pose = PoseOf(r, "poster");
            // -1 stands for a frame without a tracked pose. It cannot be mistaken for an error,
            // since a distance is not negative.
            double e = pose && pose->tracked ? CornerError(pose->corners, frame.truth[0].corners) : -1;
            if (e >= 0) {
                // Lost frames do not enter here, so a small worst error can go with a lost target;
                // the count of tracked frames has to be read beside it.
                worst = std::max(worst, e);
                ++trackedAfter;
            }
            // The first tracked pose within 5 px after the change: 0 means the target was held
            // through it, and a recovery at frame 47 gives 7. Being lost again later does not
            // alter it.
            if (recoveredAt < 0 && e >= 0 && e <= 5)
                recoveredAt = frame.index - 40;
        }
        char rec[16];
        std::snprintf(rec, sizeof rec, recoveredAt < 0 ? "never" : "%d", recoveredAt);
        std::printf("  %-40s %13.2f px %20s %11d of 60\n", c.name, worst, rec, trackedAfter);
    }
    std::printf("  (\"worst after\": the largest mean corner error of a reported tracked pose from the "
                "change on)\n\n");
}

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    std::string only = argc > 1 ? argv[1] : "";
    // Looks up a section by name. The running order comes from the list below, as a map would go
    // through its names alphabetically.
    std::map<std::string, void (*)()> sections = {{"search", SearchSection},
                                                  {"run", RunSection},
                                                  {"run-mjpeg", RunMjpegSection},
                                                  {"small", SmallSection},
                                                  {"small-moving", SmallMovingSection},
                                                  {"collection", CollectionSection},
                                                  {"load", LoadSection},
                                                  {"motion", MotionSection},
                                                  {"background", BackgroundSection}};
    // Each name here needs an entry in sections: looking up a missing one would insert a null
    // pointer, and the call would crash.
    const char* order[] = {"search", "run",        "run-mjpeg",  "small", "small-moving",
                           "motion", "background", "collection", "load"};
    bool any = false;
    for (const char* name : order)
        if (only.empty() || only == name) {
            sections[name]();
            std::fflush(stdout);
            any = true;
        }
    // Nothing ran, so the name matched no section. The status 2 lets a script tell a mistyped name
    // from a finished run.
    if (!any) {
        std::fprintf(stderr,
                     "unknown section %s (search, run, run-mjpeg, small, small-moving, collection, load, "
                     "motion, background)\n",
                     only.c_str());
        return 2;
    }
    return 0;
}
