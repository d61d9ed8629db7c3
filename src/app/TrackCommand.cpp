/*
 * Feeds camera frames through an ImageTargetTracker and writes what it reports as JSON lines. The
 * options fill the target lists and the tracker's settings; targets are loaded before the camera
 * is opened, so a bad image ends the run early. Each frame then goes through Read and Process, and
 * its events and poses pass through one writer to the chosen stream. A summary on stdout closes
 * the run, and a camera failure is reported after it.
 */
#include "app/TrackCommand.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/ar/CameraSource.h"
#include "platform/ar/ImageTargetTracker.h"

namespace Tovrel::Senvale::App {
namespace {

// Keys in the order of the event format: frame, t, event, target, corners.
using json = nlohmann::ordered_json;
using Platform::TargetCorners;

constexpr const char* kUsage =
    "usage: senvale track --target NAME=IMAGE ... [--targets DIR] --camera SOURCE [--frames N]\n"
    "                     [--events FILE] [--found-after N] [--lost-after N] [--detect-every-frame]\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "senvale track: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// Accepts text only when strtol consumes it whole and the value is at least min; otherwise out is
// left alone. With min 1, "5" gives 5, while "5x", "" and "0" are refused. So is null, which is
// what a missing option value yields.
bool ParseCount(const char* text, long min, long& out) {
    if (!text)
        return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end || v < min)
        return false;
    out = v;
    return true;
}

// Makes an array of [x, y] pairs rounded to two decimals: 12.3456 becomes 1234.56, rounds to 1235
// and comes out as 12.35.
json Corners(const TargetCorners& c) {
    json out = json::array();
    for (const auto& p : c)
        out.push_back({std::round(double(p.x) * 100) / 100, std::round(double(p.y) * 100) / 100});
    return out;
}

// Rounds to whole microseconds, so 1/30 is written as 0.033333.
double Seconds(double t) { return std::round(t * 1e6) / 1e6; }

} // namespace

int RunTrackCommand(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> targets; // name, file
    std::vector<std::string> folders;
    std::string camera, eventsPath;
    // Negative means no limit. 0 processes no frame, though the targets and the camera are still
    // opened.
    long frames = -1;
    Platform::TrackerSettings settings;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i past the value it returns, so the loop does not take it for an option; null when
        // the option comes last.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        long n = 0;
        if (arg == "--target") {
            const char* v = value();
            std::string spec = v ? v : "";
            size_t eq = spec.find('=');
            // The first '=' splits name from file, so a=b=c.png gives the name a and the file
            // b=c.png. Both sides must be non-empty; a missing value becomes an empty spec and
            // fails here as well.
            if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
                return Usage("--target needs NAME=IMAGE");
            targets.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
        } else if (arg == "--targets") {
            const char* v = value();
            if (!v)
                return Usage("--targets needs a folder");
            folders.push_back(v);
        } else if (arg == "--camera") {
            const char* v = value();
            if (!v)
                return Usage("--camera needs a source");
            camera = v;
        } else if (arg == "--frames") {
            if (!ParseCount(value(), 0, n))
                return Usage("--frames needs a whole number of at least 0");
            frames = n;
        } else if (arg == "--events") {
            const char* v = value();
            if (!v)
                return Usage("--events needs a file");
            eventsPath = v;
        } else if (arg == "--found-after") {
            if (!ParseCount(value(), 1, n))
                return Usage("--found-after needs a whole number of at least 1");
            settings.foundAfterFrames = int(n);
        } else if (arg == "--lost-after") {
            if (!ParseCount(value(), 1, n))
                return Usage("--lost-after needs a whole number of at least 1");
            settings.lostAfterFrames = int(n);
        } else if (arg == "--detect-every-frame") {
            settings.trackBetweenDetections = false;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (camera.empty())
        return Usage("--camera is required");
    if (targets.empty() && folders.empty())
        return Usage("give at least one --target or --targets folder");

    Platform::ImageTargetTracker tracker(settings);
    for (const auto& [name, file] : targets) {
        cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
        std::string error;
        if (image.empty()) {
            std::fprintf(stderr, "senvale track: target '%s': cannot read image %s\n", name.c_str(), file.c_str());
            return 1;
        }
        if (!tracker.AddTarget(name, image, error, file)) {
            std::fprintf(stderr, "senvale track: %s\n", error.c_str());
            return 1;
        }
    }
    for (const auto& folder : folders) {
        std::string error;
        int added = tracker.AddTargetFolder(folder, error);
        // A message alone does not end the run: it is printed, and the folder counts as a failure
        // only when it added no target.
        if (!error.empty())
            std::fprintf(stderr, "senvale track: %s\n", error.c_str());
        if (added == 0) {
            std::fprintf(stderr, "senvale track: no usable target image in %s\n", folder.c_str());
            return 1;
        }
    }

    std::string error;
    std::unique_ptr<Platform::CameraSource> source = Platform::OpenCameraSource(camera, error);
    if (!source) {
        std::fprintf(stderr, "senvale track: %s\n", error.c_str());
        return 1;
    }

    std::ofstream file;
    std::ostream* events = &std::cout;
    if (!eventsPath.empty() && eventsPath != "-") {
        file.open(eventsPath, std::ios::trunc);
        if (!file) {
            std::fprintf(stderr, "senvale track: cannot write events to %s\n", eventsPath.c_str());
            return 1;
        }
        events = &file;
    }
    auto write = [&](const json& line) { *events << line.dump() << '\n'; };

    long processed = 0, found = 0, lost = 0;
    double totalMs = 0;
    Platform::CameraFrame frame;
    // The count is tested before Read, so with --frames 10 no eleventh frame is taken from the
    // camera.
    while ((frames < 0 || processed < frames) && source->Read(frame)) {
        Platform::TrackerFrameResult result = tracker.Process(frame.image, frame.time);
        ++processed;
        totalMs += result.milliseconds;
        double t = Seconds(frame.time);
        // Events are walked twice, around the poses, so a frame's lines come as found, pose, lost
        // whatever order the tracker listed them in.
        for (const auto& e : result.events)
            if (e.kind == Platform::TargetEvent::Kind::Found) {
                ++found;
                write({{"frame", frame.index}, {"t", t}, {"event", "target_found"}, {"target", e.name},
                       {"corners", Corners(e.corners)}});
            }
        for (const auto& p : result.poses)
            if (p.tracked)
                write({{"frame", frame.index}, {"t", t}, {"event", "pose"}, {"target", p.name},
                       {"corners", Corners(p.corners)}});
        for (const auto& e : result.events)
            if (e.kind == Platform::TargetEvent::Kind::Lost) {
                ++lost;
                write({{"frame", frame.index}, {"t", t}, {"event", "target_lost"}, {"target", e.name}});
            }
    }
    // A false Read ends the loop without saying why. The error text is fetched here but judged
    // after the summary, so a camera failure still gets its counts printed.
    std::string failure = source->Error();
    events->flush();
    if (file.is_open()) {
        // Closing writes out what is left, and an earlier failed write has already marked the
        // stream, so one check after close covers the whole file.
        file.close();
        if (file.fail()) {
            std::fprintf(stderr, "senvale track: writing events to %s failed\n", eventsPath.c_str());
            return 1;
        }
    }
    std::cout << "track: " << processed << " frames, " << found << " found, " << lost << " lost, ";
    char mean[32];
    // With no frames processed the mean is 0.00 instead of a division by zero.
    std::snprintf(mean, sizeof mean, "%.2f", processed ? totalMs / processed : 0.0);
    std::cout << mean << " ms per frame" << std::endl;
    if (!failure.empty()) {
        std::fprintf(stderr, "senvale track: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}

} // namespace Tovrel::Senvale::App
