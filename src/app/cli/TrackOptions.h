#pragma once
#include <string>
#include <utility>
#include <vector>

#include "app/cli/Args.h"
#include "app/cli/LogOptions.h"
#include "platform/ar/ImageTargetTracker.h"

namespace Tovrel::Senvale::App {

// The options of `senvale track`, checked as they are read.
struct TrackOptions {
    std::vector<std::pair<std::string, std::string>> targets; // name, image file
    std::vector<std::string> folders;                         // every image in one is a target
    std::string camera, eventsPath;
    long frames = -1;    // -1: not given
    double seconds = -1; // -1: not given
    bool fast = false;
    Platform::TrackerSettings settings;
    LogOptions log;
};

// Reads `track`'s arguments (argv[0] is "track"). False after --help. Throws UsageError.
bool ParseTrackOptions(int argc, char** argv, TrackOptions& o);
std::string TrackUsage();

} // namespace Tovrel::Senvale::App
