#include "app/cli/TrackCommand.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/cli/Args.h"
#include "app/run/StopSignal.h"
#include "platform/ar/CameraSource.h"
#include "platform/ar/ImageTargetTracker.h"

namespace Tovrel::Senvale::App {
namespace {

// Keys in the order of the event format: frame, t, event, target, corners.
using json = nlohmann::ordered_json;
using Platform::TargetCorners;

json Corners(const TargetCorners& c) {
    json out = json::array();
    for (const auto& p : c)
        out.push_back({std::round(double(p.x) * 100) / 100, std::round(double(p.y) * 100) / 100});
    return out;
}

double Seconds(double t) {
    return std::round(t * 1e6) / 1e6;
}

} // namespace

static int Track(int argc, char** argv);

int RunTrackCommand(int argc, char** argv) {
    return RunGuarded("track", [&] { return Track(argc, argv); });
}

int Track(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> targets; // name, file
    std::vector<std::string> folders;
    std::string camera, eventsPath;
    long frames = -1;
    double seconds = -1;
    bool fast = false;
    Platform::TrackerSettings settings;
    CommandLine line(
        "track",
        "Recognition and tracking alone over a camera source; events as JSON lines, a summary on stderr.",
        {
            {"--target", "NAME=IMAGE", "a target image and the name to report it by (repeatable)",
             [&](const std::string& v) {
                 size_t eq = v.find('=');
                 if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                     throw UsageError("--target needs NAME=IMAGE, not \"" + v + "\"");
                 targets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
             }},
            {"--targets", "DIR", "every image in DIR is a target named by its file stem (repeatable)",
             [&](const std::string& v) { folders.push_back(v); }},
            {"--camera", "SOURCE",
             "video file, still image, image pattern, V4L2 device or synthetic:FILE.json",
             [&](const std::string& v) { camera = v; }},
            {"--frames", "N", "stop after N frames",
             [&](const std::string& v) { frames = WholeNumber("--frames", v, 0); }},
            {"--seconds", "S", "stop after S seconds of source time",
             [&](const std::string& v) { seconds = Number("--seconds", v, 0, true); }},
            {"--fast", "", "as fast as the machine allows, not at the source's frame rate",
             [&](auto&) { fast = true; }},
            {"--events", "FILE", "write the events to FILE instead of stdout",
             [&](const std::string& v) { eventsPath = v; }},
            {"--found-after", "N", "frames of agreement before a target counts as found",
             [&](const std::string& v) {
                 settings.foundAfterFrames = int(WholeNumber("--found-after", v, 1, 1000));
             }},
            {"--lost-after", "N", "frames without the target before it counts as lost",
             [&](const std::string& v) {
                 settings.lostAfterFrames = int(WholeNumber("--lost-after", v, 1, 1000));
             }},
            {"--detect-every-frame", "",
             "detect and match every frame instead of following between detections",
             [&](auto&) { settings.trackBetweenDetections = false; }},
        });
    if (!line.Parse(argc, argv))
        return 0;
    if (camera.empty())
        throw UsageError("--camera is required (see senvale track --help)");
    if (targets.empty() && folders.empty())
        throw UsageError("give at least one --target or --targets folder");
    if (frames >= 0 && seconds >= 0)
        throw UsageError("give --frames or --seconds, not both");

    Platform::ImageTargetTracker tracker(settings);
    for (const auto& [name, file] : targets) {
        cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
        std::string error;
        if (image.empty()) {
            throw CommandFailure("target '" + name + "': cannot read image " + file);
        }
        if (!tracker.AddTarget(name, image, error, file))
            throw CommandFailure(error);
    }
    for (const auto& folder : folders) {
        std::string error;
        int added = tracker.AddTargetFolder(folder, error);
        if (!error.empty())
            std::fprintf(stderr, "senvale track: %s\n", error.c_str());
        if (added == 0)
            throw CommandFailure("no usable target image in " + folder);
    }

    // How each target suits recognition, for whoever is checking a new target image.
    for (const auto& name : tracker.TargetNames())
        if (const auto* r = tracker.Rating(name))
            std::fprintf(stderr, "senvale track: target '%s': %d of 5 stars (%d features, spread %d%%)%s\n",
                         name.c_str(), r->stars, r->features, int(std::lround(r->spread * 100)),
                         r->poor ? ", will track poorly" : "");

    std::string error;
    std::unique_ptr<Platform::CameraSource> source = Platform::OpenCameraSource(camera, error);
    if (!source)
        throw CommandFailure(error);
    bool endless = source->IsEndless() && frames < 0 && seconds < 0;
    if (endless)
        std::fprintf(stderr,
                     "senvale track: %s never ends: tracking until Ctrl-C (--frames or --seconds stop it)\n",
                     camera.c_str());

    std::ofstream file;
    std::ostream* events = &std::cout;
    if (!eventsPath.empty() && eventsPath != "-") {
        file.open(eventsPath, std::ios::trunc);
        if (!file)
            throw CommandFailure("cannot write events to " + eventsPath);
        events = &file;
    }
    auto write = [&](const json& line) { *events << line.dump() << '\n'; };

    long processed = 0, found = 0, lost = 0;
    double totalMs = 0;
    Platform::CameraFrame frame;
    // A file or a still is paced at its frame rate, as a camera would deliver it; a live device paces itself.
    double fps = source->FramesPerSecond() > 0 ? source->FramesPerSecond() : 30;
    bool paced = !fast && !source->IsLive();
    auto start = std::chrono::steady_clock::now();
    // A reader that went away (`| head`) ends the run: nobody reads what an endless source would give.
    while ((frames < 0 || processed < frames) && !StopSignal::Received() && *events && source->Read(frame)) {
        if (seconds >= 0 && frame.time >= seconds)
            break;
        if (paced)
            std::this_thread::sleep_until(start + std::chrono::duration<double>(processed / fps));
        Platform::TrackerFrameResult result = tracker.Process(frame.image, frame.time);
        ++processed;
        totalMs += result.milliseconds;
        double t = Seconds(frame.time);
        for (const auto& e : result.events)
            if (e.kind == Platform::TargetEvent::Kind::Found) {
                ++found;
                write({{"frame", frame.index},
                       {"t", t},
                       {"event", "target_found"},
                       {"target", e.name},
                       {"corners", Corners(e.corners)}});
            }
        for (const auto& p : result.poses)
            if (p.tracked)
                write({{"frame", frame.index},
                       {"t", t},
                       {"event", "pose"},
                       {"target", p.name},
                       {"corners", Corners(p.corners)}});
        for (const auto& e : result.events)
            if (e.kind == Platform::TargetEvent::Kind::Lost) {
                ++lost;
                write({{"frame", frame.index}, {"t", t}, {"event", "target_lost"}, {"target", e.name}});
            }
    }
    std::string failure = source->Error();
    events->flush();
    bool written = static_cast<bool>(*events);
    if (file.is_open()) {
        file.close();
        written = written && !file.fail();
    }
    if (!written)
        failure =
            "writing events to " + (events == &std::cout ? std::string("stdout") : eventsPath) + " failed";
    char summary[160];
    std::snprintf(summary, sizeof summary, "track: %ld frames, %ld found, %ld lost, %.2f ms per frame%s\n",
                  processed, found, lost, processed ? totalMs / processed : 0.0,
                  StopSignal::Received() ? " (stopped by a signal)" : "");
    std::fflush(stdout);
    std::fputs(summary, stderr);
    if (StopSignal::Received())
        return StopSignal::ExitCode();
    if (!failure.empty())
        throw CommandFailure(failure);
    return 0;
}

} // namespace Tovrel::Senvale::App
