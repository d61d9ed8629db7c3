#include "app/DemoCommand.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/DemoContent.h"
#include "app/RunCommand.h"
#include "platform/net/ContentServer.h"
#include "platform/store/AtomicFile.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;
using json = nlohmann::json;

namespace {

constexpr int kCameraWidth = 720, kCameraHeight = 1280, kFps = 30;

json Pose(double x, double y, double scale, double rotation = 0, double tiltX = 0, double tiltY = 0) {
    return {{"center", {x, y}}, {"scale", scale}, {"rotation", rotation}, {"tiltX", tiltX}, {"tiltY", tiltY}};
}

// The synthetic camera: the first poster comes, leaves for a moment and comes back (its video resumes);
// the second comes, stays away longer than the grace and comes back (its video starts again).
json CameraScene(const fs::path& targets, double seconds) {
    json first = {{"name", "Poster1"},
                  {"image", (targets / "Poster1.png").string()},
                  {"path",
                   {{{"t", 0}, {"visible", false}},
                    {{"t", 0.5}, {"pose", Pose(340, 600, 0.36, -4, 10, -6)}},
                    {{"t", 3.99}, {"pose", Pose(390, 660, 0.40, 3, 14, 4)}},
                    {{"t", 4.0}, {"visible", false}},
                    {{"t", 5.5}, {"pose", Pose(380, 650, 0.40, 2, 12, 2)}},
                    {{"t", 8.99}, {"pose", Pose(330, 620, 0.34, -6, 8, -8)}},
                    {{"t", 9.0}, {"visible", false}}}}};
    json second = {{"name", "Poster2"},
                   {"image", (targets / "Poster2.png").string()},
                   {"path",
                    {{{"t", 0}, {"visible", false}},
                     {{"t", 10.0}, {"pose", Pose(360, 640, 0.22, 0, 12, 0)}},
                     {{"t", 12.49}, {"pose", Pose(380, 600, 0.24, 5, 16, 6)}},
                     {{"t", 12.5}, {"visible", false}},
                     {{"t", 16.5}, {"pose", Pose(350, 660, 0.23, -3, 10, -4)}},
                     {{"t", 19.49}, {"pose", Pose(370, 640, 0.25, 4, 14, 6)}},
                     {{"t", 19.5}, {"visible", false}}}}};
    return {{"width", kCameraWidth},
            {"height", kCameraHeight},
            {"fps", kFps},
            {"frames", static_cast<int>(seconds * kFps)},
            {"seed", 5},
            {"background", {{"generate", "texture"}, {"seed", 11}}},
            {"targets", {first, second}}};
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

int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    return RunRunCommand(static_cast<int>(argv.size()), argv.data());
}

// What happened, in words: when each target came and went and where its video started from.
void PrintStory(const std::vector<json>& events) {
    for (const json& e : events) {
        const std::string kind = e.value("event", "");
        const double t = e.value("t", 0.0);
        const std::string target = e.value("target", "");
        if (kind == "target_found")
            std::printf("  %6.2f s  %s is in view\n", t, target.c_str());
        else if (kind == "target_lost")
            std::printf("  %6.2f s  %s is out of view\n", t, target.c_str());
        else if (kind == "video_started") {
            const double at = e.value("position", 0.0);
            std::printf(
                "  %6.2f s  %s's video plays %s\n", t, target.c_str(),
                at > 0 ? ("on from " + std::to_string(at).substr(0, 4) + " s (it came back in time)").c_str()
                       : "from the start");
        } else if (kind == "video_ended")
            std::printf("  %6.2f s  %s's video reached its end\n", t, target.c_str());
    }
}

} // namespace

int RunDemoCommand(int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / "senvale-demo";
    fs::path outDir = "demo-out";
    double seconds = 20;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--work" && i + 1 < argc)
            work = argv[++i];
        else if (a == "--out-dir" && i + 1 < argc)
            outDir = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: senvale demo [--work DIR] [--out-dir DIR] [--seconds S]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    if (seconds <= 0) {
        std::fprintf(stderr, "senvale demo: --seconds must be above 0\n");
        return 2;
    }
    work = fs::absolute(work);
    outDir = fs::absolute(outDir);
    std::error_code ec;
    // Only what the demo itself makes goes away: its own folders inside the work folder.
    for (const char* own : {"content", "data", "targets", "camera.json", "input.jsonl"})
        fs::remove_all(work / own, ec);
    fs::path content = work / "content", data = work / "data", targets = work / "targets";
    fs::create_directories(content / "videos");
    fs::create_directories(targets);
    fs::create_directories(outDir);

    std::vector<DemoClip> clips = {{"Poster1", true, {150, 80, 30}, 440, 8, false},
                                   {"Poster2", false, {40, 130, 40}, 660, 8, false}};
    for (size_t i = 0; i < clips.size(); ++i) {
        if (!WriteDemoClip((content / "videos" / (clips[i].name + ".mp4")).string(), clips[i]) ||
            !cv::imwrite((targets / (clips[i].name + ".png")).string(), DemoTargetImage(clips[i], int(i)))) {
            std::fprintf(stderr, "senvale demo: could not make the demo content in %s\n", work.c_str());
            return 1;
        }
    }
    WriteFileAtomic((work / "camera.json").string(), CameraScene(targets, seconds).dump(2));

    ContentServer server({.root = content, .host = "127.0.0.1", .port = 0, .logRequests = false});
    if (!server.Start()) {
        std::fprintf(stderr, "senvale demo: %s\n", server.Error().c_str());
        return 1;
    }
    std::string base = server.BaseUrl();
    if (!base.empty() && base.back() == '/')
        base.pop_back();
    WriteDemoLists(content.string(), base, clips);
    std::printf("Demo content in %s, served at %s/\n", content.c_str(), base.c_str());
    std::printf("Running the viewer over a synthetic camera for %.0f seconds...\n", seconds);

    // A first start shows the tutorial; the demo's user closes it once the viewer is up.
    WriteFileAtomic((work / "input.jsonl").string(),
                    R"({"t": 1.5, "action": "click", "path": "Manager/UI/TutorialPanel/CloseButton"})"
                    "\n");
    const fs::path video = outDir / "ar.mp4", events = outDir / "events.jsonl", log = outDir / "run.log";
    int rc = Run({"run",
                  "--data-dir",
                  data.string(),
                  "--config-link",
                  base + "/config.json",
                  "--camera",
                  "synthetic:" + (work / "camera.json").string(),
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
                  (work / "input.jsonl").string(),
                  "--log",
                  log.string(),
                  "--quiet",
                  "--grant",
                  "camera,microphone,storage"});
    server.Stop();
    if (rc != 0) {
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
    std::printf("What happened:\n");
    PrintStory(all);
    std::printf("Downloads:     %d finished, %d failed; errors logged: %d\n", counts["download_finished"],
                counts["download_failed"], counts["error"]);
    std::printf("AR video:      %s\n", video.c_str());
    std::printf("Events:        %s\nLog:           %s\nCache:         %s\n", events.c_str(), log.c_str(),
                (data / "Cache").c_str());
    const bool ok = fs::exists(video) && counts["target_found"] >= 4 && resumed >= 1 && fromStart >= 3;
    std::printf("%s\n",
                ok ? "Demo finished: the videos played on their targets, one resumed and one started over."
                   : "Demo finished with problems: see the events and the log above.");
    return ok ? 0 : 1;
}

} // namespace Tovrel::Senvale::App
