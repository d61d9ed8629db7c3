#pragma once
#include <string>
#include <vector>

#include "app/cli/Args.h"
#include "app/cli/LogOptions.h"
#include "app/run/ArRun.h"

namespace Tovrel::Senvale::App {

// The options of `senvale run`, checked as they are read.
struct RunOptions {
    std::string settingsPath, dataDir, configLink, eventsPath, inputPath;
    LogOptions log;
    ArOptions ar;        // cameras, targets and the composed screen's outputs
    long frames = -1;    // -1: not given
    double seconds = -1; // -1: not given
    double fps = 30;
    int screenW = 720, screenH = 1280;
    std::vector<std::string> grant, deny; // permission names as the platform spells them
    std::string network = "auto";
    bool loadAll = false;
    bool skipTutorial = false; // the tutorial counts as closed before
    bool realTime = false;
    bool fast = false;
    bool window = false;      // an SDL2 window shows the composed frames in real time
    bool openLinks = false;   // links are handed to xdg-open (always in a window)
    std::string safeArea;     // "L,T,R,B" insets in pixels
    std::string micPath;      // a sound file that stands in for the microphone
    std::string shareCommand; // what the share sheet runs

    // Frames to run, -1 for no limit.
    long FrameLimit() const;
};

// The smallest screen the shell lays out: the top bar's buttons and the shutter must fit (either way round).
constexpr int kMinScreenShort = 320, kMinScreenLong = 480;

// The built-in configuration link, the one `senvale serve` answers on by default.
constexpr int kDefaultPort = 8765;

// The permission names --grant and --deny take, and their platform names. Throws UsageError for others.
std::vector<std::string> PermissionList(const std::string& option, const std::string& list);

// Reads `run`'s arguments (argv[0] is "run"). False after --help. Throws UsageError.
bool ParseRunOptions(int argc, char** argv, RunOptions& o);
std::string RunUsage();

} // namespace Tovrel::Senvale::App
