#include "app/cli/TrackCommand.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/cli/Args.h"
#include "app/cli/TrackOptions.h"
#include "app/run/EventLog.h"
#include "app/run/StopSignal.h"
#include "app/run/TargetFolder.h"
#include "platform/ar/CameraSource.h"
#include "platform/ar/ImageTargetTracker.h"
#include "platform/base/Log.h"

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

// The targets of --target and --targets, read and refused as `run` reads a folder: a name given twice names
// both files, an image that cannot be used ends the command (exit 2); refusals within a folder that still
// gives targets are logged once.
void LoadTargets(const TrackOptions& o, Platform::ImageTargetTracker& tracker) {
    std::map<std::string, std::string> fileOf;
    auto claim = [&fileOf](const std::string& name, const std::string& file) {
        auto [it, fresh] = fileOf.emplace(name, file);
        if (!fresh)
            throw UsageError("two target images are named '" + name + "': " + it->second + " and " + file);
    };
    std::vector<Platform::ImageTargetTracker::TargetSource> given;
    for (const auto& [name, file] : o.targets) {
        claim(name, file);
        cv::Mat image;
        try {
            image = cv::imread(file, cv::IMREAD_COLOR);
        } catch (const cv::Exception&) {
            image.release();
        }
        if (image.empty())
            throw UsageError("Target '" + name + "' (" + file + ") cannot be read as an image");
        given.push_back({name, image, file});
    }
    if (!given.empty()) {
        std::vector<std::string> errors, warnings;
        tracker.AddTargets(given, errors, true, &warnings);
        for (const auto& error : errors)
            if (!error.empty())
                throw UsageError(error);
    }
    for (const auto& folder : o.folders) {
        TargetFolder read = ReadTargetFolder(folder);
        for (const auto& t : read.targets)
            claim(t.name, t.file);
        for (const auto& line : read.refused)
            Platform::Log::Error(line);
        if (tracker.AddTargetsFrom(*read.described) < 0)
            throw CommandFailure("the targets of " + folder + " were described for other settings");
    }
}

} // namespace

static int Track(int argc, char** argv);

int RunTrackCommand(int argc, char** argv) {
    return RunGuarded("track", [&] { return Track(argc, argv); });
}

int Track(int argc, char** argv) {
    TrackOptions o;
    if (!ParseTrackOptions(argc, argv, o))
        return 0;
    const auto& [targets, folders, camera, eventsPath, frames, seconds, fast, settings, log] = o;
    LogSession logSession(log);
    // A camera that is not there ends the command before any target is described.
    if (std::string problem = Platform::CameraSourceProblem(camera); !problem.empty())
        throw UsageError(problem);

    Platform::ImageTargetTracker tracker(settings);
    LoadTargets(o, tracker);
    for (const auto& line : LookAlikeWarnings(tracker))
        Platform::Log::Warning(line);

    // How each target suits recognition, for whoever is checking a new target image; a poor one says so
    // here, once, rather than in a warning of its own too.
    for (const auto& name : tracker.TargetNames())
        if (const auto* r = tracker.Rating(name))
            std::fprintf(stderr, "senvale track: target '%s': %s%s\n", name.c_str(), r->Describe().c_str(),
                         r->poor ? (std::string("; will track poorly, weakest ") + r->Weakest()).c_str()
                                 : "");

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
    auto write = [&](const json& line) { *events << EventLog::Line(line) << '\n'; };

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
