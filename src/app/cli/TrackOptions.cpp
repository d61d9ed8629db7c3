/*
 * Turns the arguments of `track` into a filled TrackOptions. A single table supplies both the
 * parser and the usage text, and its setters write into the caller's object, including the tracker
 * settings nested in it. Values are checked as they are read; required options and conflicts are
 * checked once parsing has finished.
 */
#include "app/cli/TrackOptions.h"

namespace Tovrel::Senvale::App {
namespace {

// Read once: the table is both the parser and the usage text.
CommandLine TrackCommandLine(TrackOptions& o) {
    // The setters hold references to `o`, which must therefore outlive the returned CommandLine.
    return CommandLine(
        "track",
        "Recognition and tracking alone over a camera source; events as JSON lines, a summary on stderr.",
        WithLogOptions(
            {
                {"--target", "NAME=IMAGE", "a target image and the name to report it by (repeatable)",
                 [&o](const std::string& v) {
                     // The first '=' splits the value, so a file name may contain one but a target
                     // name cannot: "cover=a=b.png" gives the name "cover" and the file "a=b.png".
                     size_t eq = v.find('=');
                     // Refuses a missing '=' ("cover.png"), an empty name ("=cover.png") and an
                     // empty file ("cover="). For the last, eq is 5 and the size 6.
                     if (eq == std::string::npos || eq == 0 || eq + 1 == v.size())
                         throw UsageError("--target needs NAME=IMAGE, not \"" + v + "\"");
                     // Repeated options add up in the order given. Names are not compared here;
                     // LoadTargets refuses duplicates, since folders can bring in the same name.
                     o.targets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
                 }},
                {"--targets", "DIR", "every image in DIR is a target named by its file stem (repeatable)",
                 [&o](const std::string& v) { o.folders.push_back(v); }},
                {"--camera", "SOURCE",
                 "video file, still image, image pattern, V4L2 device or synthetic:FILE.json",
                 [&o](const std::string& v) { o.camera = v; }},
                {"--frames", "N", "stop after N frames",
                 [&o](const std::string& v) { o.frames = WholeNumber("--frames", v, 0); }},
                {"--seconds", "S", "stop after S seconds of source time",
                 [&o](const std::string& v) { o.seconds = Number("--seconds", v, 0, true); }},
                {"--fast", "", "as fast as the machine allows, not at the source's frame rate",
                 [&o](auto&) { o.fast = true; }},
                {"--events", "FILE", "write the events to FILE instead of stdout",
                 [&o](const std::string& v) { o.eventsPath = v; }},
                {"--found-after", "N", "frames of agreement before a target counts as found",
                 [&o](const std::string& v) {
                     // The upper bound of 1000 keeps the narrowing to int lossless.
                     o.settings.foundAfterFrames = int(WholeNumber("--found-after", v, 1, 1000));
                 }},
                {"--lost-after", "N", "frames without the target before it counts as lost",
                 [&o](const std::string& v) {
                     o.settings.lostAfterFrames = int(WholeNumber("--lost-after", v, 1, 1000));
                 }},
                {"--detect-every-frame", "",
                 "detect and match every frame instead of following between detections",
                 [&o](auto&) { o.settings.trackBetweenDetections = false; }},
            },
            o.log));
}

} // namespace

// Returns false before the required options are checked, so `--help` works alone. After a throw,
// `o` may be partly filled.
bool ParseTrackOptions(int argc, char** argv, TrackOptions& o) {
    if (!TrackCommandLine(o).Parse(argc, argv))
        return false;
    if (o.camera.empty())
        throw UsageError("--camera is required (see senvale track --help)");
    // A folder alone is enough; whether it holds usable images is not known until LoadTargets
    // reads it.
    if (o.targets.empty() && o.folders.empty())
        throw UsageError("give at least one --target or --targets folder");
    // An explicit 0 counts as given, because -1 marks an absent limit.
    if (o.frames >= 0 && o.seconds >= 0)
        throw UsageError("give --frames or --seconds, not both");
    CheckLogOptions(o.log);
    return true;
}

// The local object just gives the setters something to bind to.
std::string TrackUsage() {
    TrackOptions unused;
    return TrackCommandLine(unused).Usage();
}

} // namespace Tovrel::Senvale::App
