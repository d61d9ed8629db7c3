#pragma once
#include <string>

#include "app/cli/Args.h"
#include "app/cli/LogOptions.h"

namespace Tovrel::Senvale::App {

// The options of `senvale demo`, checked as they are read.
struct DemoOptions {
    std::string work;   // "": a fresh folder
    std::string outDir; // "": out/ in the work folder
    double seconds = 20;
    bool window = false; // both runs show in a window
    LogOptions log;      // the run's: its log file is run.log in the output folder unless --log names one
};

// Reads `demo`'s arguments (argv[0] is "demo"). False after --help. Throws UsageError.
bool ParseDemoOptions(int argc, char** argv, DemoOptions& o);
std::string DemoUsage();

} // namespace Tovrel::Senvale::App
