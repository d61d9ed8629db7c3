/*
 * Turns the arguments of the demo command into a DemoOptions and gives its usage text from the
 * same option table. The table's handlers write straight into the caller's struct, so an option
 * that is not given keeps the default set there.
 */
#include "app/cli/DemoOptions.h"

namespace Tovrel::Senvale::App {
namespace {

// Read once: the table is both the parser and the usage text.
CommandLine DemoCommandLine(DemoOptions& o) {
    // The handlers hold a reference to o, so o must outlive the returned CommandLine.
    return CommandLine(
        "demo",
        "Makes demo targets, videos and lists in a work folder, serves them on 127.0.0.1, runs the "
        "viewer over a synthetic camera in which the targets come and go, and writes the AR video.",
        WithLogOptions(
            {
                {"--work", "DIR",
                 "work folder: new, empty, or made by an earlier demo (default: a fresh folder under "
                 "$XDG_RUNTIME_DIR or the temporary folder)",
                 [&o](const std::string& v) { o.work = v; }},
                {"--out-dir", "DIR",
                 "where ar.mp4, the events and the log go (default: out/ in the work folder)",
                 [&o](const std::string& v) { o.outDir = v; }},
                {"--seconds", "S", "length of the viewer run in seconds (default 20)",
                 [&o](const std::string& v) { o.seconds = Number("--seconds", v, 0, false); }},
                {"--window", "", "show the run in a window as it happens", [&o](auto&) { o.window = true; }},
            },
            o.log));
}

} // namespace

bool ParseDemoOptions(int argc, char** argv, DemoOptions& o) {
    if (!DemoCommandLine(o).Parse(argc, argv))
        return false;
    // Checked after parsing because --verbose and --quiet may come in either order.
    CheckLogOptions(o.log);
    return true;
}

std::string DemoUsage() {
    // The table needs an object for its handlers to refer to, even though no arguments are parsed
    // here.
    DemoOptions unused;
    return DemoCommandLine(unused).Usage();
}

} // namespace Tovrel::Senvale::App
