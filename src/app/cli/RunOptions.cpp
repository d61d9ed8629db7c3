/*
 * Turns the arguments of `run` into a filled RunOptions. One option table, built over a caller's
 * RunOptions, serves both ParseRunOptions and RunUsage; its setters hold references into that
 * object and write straight to its fields. Checks on a single value sit in the setters and throw
 * UsageError, while rules that involve two options wait until parsing has ended, because options
 * may come in either order. FrameLimit later reduces the frame and time limits to one number.
 */
#include "app/cli/RunOptions.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/os/Permissions.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

// Relies on -1 meaning "not given" in both fields, so a limit of 0 is a real limit of no frames
// rather than an endless run. An explicit frame count wins over a duration, though ParseRunOptions
// refuses the two together.
long RunOptions::FrameLimit() const {
    if (frames >= 0)
        return frames;
    // Rounding matters because the product can fall just short of a whole number: 0.29 s at 100
    // fps gives 28.999..., which a plain cast would cut to 28 instead of 29. With the default 30
    // fps, 2.5 s gives 75 frames.
    if (seconds >= 0)
        return static_cast<long>(std::llround(seconds * fps));
    return -1;
}

// Translates in the order given and keeps duplicates. An unknown name throws before anything is
// returned, so the caller's list keeps its old value.
std::vector<std::string> PermissionList(const std::string& option, const std::string& list) {
    static const std::pair<const char*, const char*> known[] = {
        {"camera", Permissions::Camera},
        {"microphone", Permissions::Microphone},
        {"storage", Permissions::ExternalStorageWrite}};
    std::vector<std::string> out;
    std::stringstream ss(list);
    // Items are compared exactly, with no trimming or case folding: "camera, storage" is refused
    // because its second item is " storage".
    for (std::string item; std::getline(ss, item, ',');) {
        // Empty items are skipped, so "camera,,storage" yields two names and an empty list yields
        // none.
        if (item.empty())
            continue;
        // Stays null unless a short name matches, which is how an unknown item is told apart
        // below.
        const char* name = nullptr;
        for (auto& [shortName, platformName] : known)
            if (item == shortName)
                name = platformName;
        if (!name)
            throw UsageError(option + ": unknown permission \"" + item +
                             "\" (camera, microphone or storage)");
        out.push_back(name);
    }
    return out;
}

namespace {

// Read once: the table is both the parser and the usage text.
CommandLine RunCommandLine(RunOptions& o) {
    // Capturing the reference parameter binds to the caller's string itself, so the returned
    // setter remains valid after this lambda ends. It stays valid just as long as the RunOptions
    // behind it. An empty value is accepted here, unlike in `path`.
    auto text = [](std::string& field) { return [&field](const std::string& v) { field = v; }; };
    // Like `text`, but an empty value is refused with the option's name in the message. The name
    // is held as a bare pointer, which is fine for the string literals passed below.
    auto path = [](const char* option, std::string& field) {
        return [option, &field](const std::string& v) {
            if (v.empty())
                throw UsageError(std::string(option) + " needs a value");
            field = v;
        };
    };
    // The setters refer to `o`, so `o` must outlive the returned CommandLine. A new option needs
    // its row here and a field in RunOptions; a rule that ties it to another option belongs in
    // ParseRunOptions.
    return CommandLine(
        "run",
        "The AR viewer: content sync, recognition, playback, effects and capture; headless unless --window.",
        WithLogOptions(
            {
                {"--settings", "FILE",
                 "JSON settings file overriding the built-in values (sections api, cache, capture, scene, "
                 "network)",
                 text(o.settingsPath)},
                {"--data-dir", "DIR",
                 "persistent data folder; the cache is DIR/Cache/ (default $XDG_DATA_HOME/senvale)",
                 text(o.dataDir)},
                {"--config-link", "URL",
                 "address of the configuration document (default http://127.0.0.1:" +
                     std::to_string(kDefaultPort) + "/config.json)",
                 text(o.configLink)},
                {"--camera", "SOURCE",
                 "camera source: none, a video, a still image, an image pattern, a V4L2 device, "
                 "synthetic:FILE.json",
                 path("--camera", o.ar.camera)},
                {"--front-camera", "SOURCE",
                 "what the camera switch turns to (shown mirrored, as a phone does)",
                 path("--front-camera", o.ar.frontCamera)},
                {"--targets", "DIR",
                 "target images; a file's stem is the target's name and its video record's name",
                 path("--targets", o.ar.targetsDir)},
                {"--out", "FILE.mp4", "the composed screen with the scene's sound (H.264 and AAC)",
                 path("--out", o.ar.out)},
                {"--frames-out", "DIR", "one PNG of the composed screen per frame",
                 path("--frames-out", o.ar.framesOut)},
                {"--mic", "FILE.wav", "a sound file that stands in for the microphone",
                 path("--mic", o.micPath)},
                {"--share-command", "CMD",
                 "the share sheet: CMD's words, then the file's path and MIME type, run without a shell",
                 path("--share-command", o.shareCommand)},
                {"--frames", "N", "run N frames, then end",
                 [&o](const std::string& v) { o.frames = WholeNumber("--frames", v, 0); }},
                {"--seconds", "S", "run S seconds of game time, then end",
                 [&o](const std::string& v) { o.seconds = Number("--seconds", v, 0, true); }},
                {"--fps", "F", "frames per second of game time (default 30)",
                 [&o](const std::string& v) { o.fps = Number("--fps", v, 0, false); }},
                {"--screen", "WxH",
                 "screen size in pixels (default 720x1280); wider than high starts the device in landscape",
                 [&o](const std::string& v) {
                     // Both fields are assigned before the size is judged, so after a throw `o`
                     // holds the refused size and should not be used.
                     std::tie(o.screenW, o.screenH) = Size("--screen", v);
                     // Compares the short and long sides rather than width and height, so 480x320
                     // and 320x480 both pass. 400x400 fails: its short side reaches 320, but its
                     // long side misses 480.
                     if (std::min(o.screenW, o.screenH) < kMinScreenShort ||
                         std::max(o.screenW, o.screenH) < kMinScreenLong)
                         throw UsageError("--screen " + v +
                                          " is smaller than the viewer can lay out (at least " +
                                          std::to_string(kMinScreenShort) + "x" +
                                          std::to_string(kMinScreenLong) + ", either way round)");
                 }},
                {"--events", "FILE", "write events as JSON lines to FILE (\"-\": stdout)",
                 text(o.eventsPath)},
                {"--input", "FILE", "timed user actions, one JSON object per line", text(o.inputPath)},
                {"--grant", "LIST", "grant permissions: camera,microphone,storage",
                 [&o](const std::string& v) { o.grant = PermissionList("--grant", v); }},
                {"--deny", "LIST", "deny permissions: camera,microphone,storage",
                 [&o](const std::string& v) { o.deny = PermissionList("--deny", v); }},
                {"--network", "MODE", "auto, online or offline (what the device reports)",
                 [&o](const std::string& v) {
                     // The match is exact and case-sensitive, and the field is assigned after it,
                     // so `network` keeps its previous value when the mode is refused.
                     if (v != "auto" && v != "online" && v != "offline")
                         throw UsageError("--network takes auto, online or offline, not \"" + v + "\"");
                     o.network = v;
                 }},
                {"--skip-tutorial", "",
                 "a first start opens without the tutorial, as if it had been closed before (for runs that "
                 "record)",
                 [&o](auto&) { o.skipTutorial = true; }},
                {"--load-all", "", "a first start downloads every video and effect package",
                 [&o](auto&) { o.loadAll = true; }},
                {"--real-time", "", "measure each frame's length instead of a fixed step",
                 [&o](auto&) { o.realTime = true; }},
                {"--fast", "", "run the fixed steps back to back, not at the pace of the clock",
                 [&o](auto&) { o.fast = true; }},
                {"--window", "",
                 "show the viewer in a window: the mouse is a finger, Escape the back key, F2 turns",
                 [&o](auto&) { o.window = true; }},
                {"--open-links", "", "open tapped links with xdg-open (a window always does)",
                 [&o](auto&) { o.openLinks = true; }},
                {"--safe-area", "L,T,R,B",
                 "safe-area insets in pixels, e.g. 0,88,0,34 (default: the scene settings)",
                 text(o.safeArea)},
            },
            o.log));
}

} // namespace

// Expects `o` to arrive with its default values, since the checks below read -1 and false as "not
// given". When it throws, `o` may be partly filled.
bool ParseRunOptions(int argc, char** argv, RunOptions& o) {
    // Leaving here on --help skips the checks below, so help is not blocked by a clash between
    // other options.
    if (!RunCommandLine(o).Parse(argc, argv))
        return false;
    // Testing for >= 0 counts an explicit 0 as given, so `--frames 0 --seconds 0` is refused too.
    if (o.frames >= 0 && o.seconds >= 0)
        throw UsageError("give --frames or --seconds, not both");
    if (o.realTime && o.fast)
        throw UsageError("give --real-time or --fast, not both");
    CheckLogOptions(o.log);
    return true;
}

// Builds the same table as the parser, so the help text cannot drift from the options accepted.
// The local object exists to give the setters something to bind to, and it outlives the temporary
// CommandLine.
std::string RunUsage() {
    RunOptions unused;
    return RunCommandLine(unused).Usage();
}

} // namespace Tovrel::Senvale::App
