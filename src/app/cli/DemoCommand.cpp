#include "app/cli/DemoCommand.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/cli/Args.h"
#include "app/cli/DemoOptions.h"
#include "app/cli/RunCommand.h"
#include "app/demo/DemoContent.h"
#include "app/demo/DemoEffects.h"
#include "app/demo/DemoWorkFolder.h"
#include "app/run/StopSignal.h"
#include "platform/net/ContentServer.h"
#include "platform/store/AtomicFile.h"
#include "platform/window/Window.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;
using json = nlohmann::json;

namespace {

constexpr int kCameraWidth = 720, kCameraHeight = 1280, kFps = 30;

json Pose(double x, double y, double scale, double rotation = 0, double tiltX = 0, double tiltY = 0) {
    return {{"center", {x, y}}, {"scale", scale}, {"rotation", rotation}, {"tiltX", tiltX}, {"tiltY", tiltY}};
}

constexpr double kCycleSeconds = 20;

// One cycle of a poster's path, repeated to cover a run longer than a cycle (a long demo keeps showing
// targets).
json RepeatedPath(const std::vector<std::pair<double, json>>& cycle, double seconds) {
    json path = json::array();
    for (double start = 0; start == 0 || start < seconds; start += kCycleSeconds)
        for (const auto& [t, step] : cycle) {
            json key = step;
            key["t"] = start + t;
            path.push_back(std::move(key));
        }
    return path;
}

// The synthetic camera: the first poster comes, leaves for a moment and comes back (its video resumes);
// the second comes, stays away longer than the grace and comes back (its video starts again).
json CameraScene(const fs::path& targets, double seconds) {
    const json hidden = {{"visible", false}};
    auto at = [](json pose) { return json{{"pose", std::move(pose)}}; };
    json first = {{"name", "Poster1"},
                  {"image", (targets / "Poster1.png").string()},
                  {"path", RepeatedPath({{0, hidden},
                                         {0.5, at(Pose(340, 600, 0.36, -4, 10, -6))},
                                         {3.99, at(Pose(390, 660, 0.40, 3, 14, 4))},
                                         {4.0, hidden},
                                         {5.5, at(Pose(380, 650, 0.40, 2, 12, 2))},
                                         {8.99, at(Pose(330, 620, 0.34, -6, 8, -8))},
                                         {9.0, hidden}},
                                        seconds)}};
    json second = {{"name", "Poster2"},
                   {"image", (targets / "Poster2.png").string()},
                   {"path", RepeatedPath({{0, hidden},
                                          {10.0, at(Pose(360, 640, 0.22, 0, 12, 0))},
                                          {12.49, at(Pose(380, 600, 0.24, 5, 16, 6))},
                                          {12.5, hidden},
                                          {16.5, at(Pose(350, 660, 0.23, -3, 10, -4))},
                                          {19.49, at(Pose(370, 640, 0.25, 4, 14, 6))},
                                          {19.5, hidden}},
                                         seconds)}};
    return {{"width", kCameraWidth},
            {"height", kCameraHeight},
            {"fps", kFps},
            {"frames", static_cast<int>(seconds * kFps)},
            {"seed", 5},
            {"background", {{"generate", "texture"}, {"seed", 11}}},
            {"targets", {first, second}}};
}

// A quiet 440 Hz tone as 16-bit mono WAV: the demo's microphone.
void WriteToneWav(const fs::path& file, int rate, int seconds) {
    const uint32_t n = static_cast<uint32_t>(rate * seconds);
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + n * 2);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(static_cast<uint32_t>(rate)), u32(static_cast<uint32_t>(rate * 2)), u16(2),
        u16(16);
    out.write("data", 4);
    u32(n * 2);
    for (uint32_t i = 0; i < n; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>(3000 * std::sin(6.2831853 * 440.0 * i / rate))));
}

std::vector<json> ReadEvents(const fs::path& file) {
    std::vector<json> events;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        try {
            events.push_back(json::parse(line));
        } catch (...) {
        }
    }
    return events;
}

int Run(std::vector<std::string> args, bool window) {
    if (window)
        args.push_back("--window");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return RunRunCommand(static_cast<int>(argv.size()), argv.data());
}

// What the schedule shows within a run of some seconds: the camera's posters and the input's captures.
struct DemoPromise {
    int sightings = 0, resumes = 0, fromStart = 0, photos = 0, recordings = 0;
};

DemoPromise Promised(double seconds) {
    // A moment of the schedule counts once start-up (the loading scene and the first frames), recognition and
    // the video's start have had their time after it.
    constexpr double kSettle = 2.5;
    // When a poster comes into view in each cycle, and whether its video then goes on where it stopped.
    constexpr std::pair<double, bool> kAppearances[] = {
        {0.5, false}, {5.5, true}, {10.0, false}, {16.5, false}};
    constexpr double kPhotoAt = 4.0, kRecordingEnds = 8.0 + 3.5;
    DemoPromise p;
    for (double cycle = 0; cycle < seconds; cycle += kCycleSeconds)
        for (const auto& [at, resumes] : kAppearances)
            if (cycle + at + kSettle < seconds) {
                ++p.sightings;
                ++(resumes ? p.resumes : p.fromStart);
            }
    p.photos = kPhotoAt + kSettle < seconds;
    p.recordings = kRecordingEnds + kSettle < seconds;
    return p;
}

} // namespace

static int Demo(int argc, char** argv);

int RunDemoCommand(int argc, char** argv) {
    return RunGuarded("demo", [&] { return Demo(argc, argv); });
}

int Demo(int argc, char** argv) {
    DemoOptions o;
    if (!ParseDemoOptions(argc, argv, o))
        return 0;
    // Before any content is made: a window that cannot open, or a log file that cannot be written, would end
    // the run at once.
    if (o.window)
        if (std::string why = Window::Unavailable(); !why.empty())
            throw CommandFailure(why);
    if (!o.log.path.empty() && !std::ofstream(o.log.path, std::ios::app))
        throw CommandFailure("cannot write the log file " + o.log.path);
    const double seconds = o.seconds;
    DemoWorkFolder folder(o.work);
    fs::path work = folder.Root();
    std::fprintf(stderr, "Demo work folder: %s\n", work.c_str());
    // By default nothing is written outside the work folder; an --out-dir is the user's own choice.
    fs::path outDir = o.outDir.empty() ? folder.Make("out") : fs::absolute(o.outDir);
    fs::path content = folder.Make("content"), data = folder.Make("data"), targets = folder.Make("targets");
    fs::path cameraScene = folder.Make("camera.json"), input = folder.Make("input.jsonl");
    fs::create_directories(content / "videos");
    fs::create_directories(targets);
    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec)
        throw CommandFailure("cannot make the output folder " + outDir.string() + ": " + ec.message());

    std::vector<DemoClip> clips = {{"Poster1", true, {150, 80, 30}, 440, 8, false},
                                   {"Poster2", false, {40, 130, 40}, 660, 8, false}};
    for (size_t i = 0; i < clips.size(); ++i) {
        if (!WriteDemoClip((content / "videos" / (clips[i].name + ".mp4")).string(), clips[i]) ||
            !cv::imwrite((targets / (clips[i].name + ".png")).string(), DemoTargetImage(clips[i], int(i)))) {
            std::fprintf(stderr, "senvale demo: could not make the demo content in %s\n", work.c_str());
            return 1;
        }
    }
    WriteFileAtomic(cameraScene.string(), CameraScene(targets, seconds).dump(2));

    ContentServer server({.root = content, .host = "127.0.0.1", .port = 0, .logRequests = false});
    if (!server.Start()) {
        std::fprintf(stderr, "senvale demo: %s\n", server.Error().c_str());
        return 1;
    }
    std::string base = server.BaseUrl();
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    WriteDemoLists(content.string(), base, clips);
    AddDemoEffects(content.string(), base);
    std::fprintf(stderr, "Demo content in %s, served at %s/\n", content.c_str(), base.c_str());
    std::fprintf(stderr, "Running the viewer over a synthetic camera for %.0f seconds...\n", seconds);

    // A first start shows the tutorial; the demo's user closes it once the viewer is up. Then a photo (a
    // short press of the record button) and a 3-second recording (a hold past its 0.5 s threshold).
    WriteFileAtomic(
        input.string(),
        R"({"t": 1.5, "action": "click", "path": "Manager/UI/SafeArea/TutorialPanel/Card/CloseButton"})"
        "\n"
        R"({"t": 4.0, "action": "hold", "path": "CaptureUI/Controls/RecordButton", "frames": 2})"
        "\n"
        R"({"t": 8.0, "action": "hold", "path": "CaptureUI/Controls/RecordButton", "seconds": 3.5})"
        "\n");
    // The saved photo and video land in albums in the output folder, not the user's own, and the recording's
    // sound is a tone standing in for the microphone.
    ::setenv("XDG_PICTURES_DIR", (outDir / "Pictures").c_str(), 1);
    ::setenv("XDG_VIDEOS_DIR", (outDir / "Videos").c_str(), 1);
    const fs::path mic = folder.Make("microphone.wav"), settings = folder.Make("settings.json");
    WriteToneWav(mic, 44100, 30);
    WriteFileAtomic(settings.string(), R"({"capture": {"audioRecordMode": "Microphone"}})");
    const fs::path video = outDir / "ar.mp4", events = outDir / "events.jsonl",
                   log = o.log.path.empty() ? outDir / "run.log" : fs::path(o.log.path);
    std::vector<std::string> args = {"run",
                                     "--data-dir",
                                     data.string(),
                                     "--config-link",
                                     base + "/config.json",
                                     "--camera",
                                     "synthetic:" + cameraScene.string(),
                                     "--targets",
                                     targets.string(),
                                     "--screen",
                                     std::to_string(kCameraWidth) + "x" + std::to_string(kCameraHeight),
                                     "--fps",
                                     std::to_string(kFps),
                                     "--out",
                                     video.string(),
                                     "--events",
                                     events.string(),
                                     "--input",
                                     input.string(),
                                     "--settings",
                                     settings.string(),
                                     "--mic",
                                     mic.string(),
                                     "--log",
                                     log.string(),
                                     "--grant",
                                     "camera,microphone,storage"};
    if (o.log.quiet)
        args.push_back("--quiet");
    if (o.log.verbose)
        args.push_back("--verbose");
    int rc = Run(args, o.window);
    server.Stop();
    if (rc != 0) {
        // A stop asked for by a signal is no failure of the viewer; its summary has said so.
        if (!StopSignal::Received())
            std::fprintf(stderr, "senvale demo: the viewer failed (exit %d); see %s\n", rc, log.c_str());
        return rc;
    }

    auto all = ReadEvents(events);
    std::map<std::string, int> counts;
    int resumed = 0, fromStart = 0;
    for (const json& e : all) {
        ++counts[e.value("event", "?")];
        if (e.value("event", "") == "video_started")
            (e.value("position", 0.0) > 0 ? resumed : fromStart)++;
    }
    // What happened when is in the run's summary above.
    std::fprintf(stderr, "Downloads:     %d finished, %d failed; errors logged: %d\n",
                 counts["download_finished"], counts["download_failed"], counts["error"]);
    std::fprintf(stderr, "AR video:      %s\n", video.c_str());
    std::vector<std::string> photos, recordings;
    for (const json& e : all) {
        if (e.value("event", "") == "photo_saved")
            photos.push_back(e.value("path", ""));
        if (e.value("event", "") == "video_saved")
            recordings.push_back(e.value("path", ""));
    }
    for (auto& p : photos)
        std::fprintf(stderr, "Photo:         %s\n", p.c_str());
    for (auto& p : recordings)
        std::fprintf(stderr, "Recording:     %s\n", p.c_str());
    std::fprintf(stderr, "Events:        %s\nLog:           %s\nCache:         %s\n", events.c_str(),
                 log.c_str(), (data / "Cache").c_str());
    // Judged by what the schedule shows in this many seconds: a short demo is no failure for what it never
    // reached.
    const DemoPromise promised = Promised(seconds);
    std::vector<std::string> missing;
    auto expect = [&missing](int seen, int wanted, const char* what) {
        if (seen < wanted)
            missing.push_back(std::to_string(seen) + " of " + std::to_string(wanted) + " " + what);
    };
    if (!fs::exists(video))
        missing.push_back("no AR video");
    expect(counts["target_found"], promised.sightings, "sightings");
    expect(resumed, promised.resumes, "resumed videos");
    expect(fromStart, promised.fromStart, "videos from the start");
    expect(int(photos.size()), promised.photos, "photos");
    expect(int(recordings.size()), promised.recordings, "recordings");
    const bool ok = missing.empty();
    std::string problems;
    for (const auto& m : missing)
        problems += (problems.empty() ? "" : ", ") + m;
    if (ok)
        std::fprintf(
            stderr, "%s\n",
            promised.resumes > 0 && promised.sightings >= 4
                ? "Demo finished: the videos played on their targets, one resumed and one started over."
                : "Demo finished: what the run's length allowed happened (the whole story takes 20 s).");
    else
        std::fprintf(stderr, "Demo finished with problems: %s; see the events and the log.\n",
                     problems.c_str());
    return ok ? 0 : 1;
}

} // namespace Tovrel::Senvale::App
