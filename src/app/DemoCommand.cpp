/*
 * Plays the whole content path on one machine and checks that the cache works. It draws two short
 * clips, serves them with their JSON lists from a local server, and runs the app once with the
 * server up and once after it has stopped, both on the same data folder. Each run leaves an event
 * log, and the counts taken from the two logs decide the result.
 */
#include "app/DemoCommand.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "app/RunCommand.h"
#include "platform/capture/Mp4Writer.h"
#include "platform/net/ContentServer.h"
#include "platform/store/AtomicFile.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;

namespace {

struct DemoVideo {
    std::string name;
    bool portrait;
    cv::Scalar colour;
};

bool WriteClip(const fs::path& file, const DemoVideo& v, double seconds) {
    Mp4Writer writer;
    Mp4Writer::Options o;
    o.width = v.portrait ? 240 : 320;
    o.height = v.portrait ? 320 : 240;
    o.fps = 25;
    if (!writer.Open(file.string(), o)) return false;
    int frames = static_cast<int>(seconds * o.fps);
    for (int i = 0; i < frames; ++i) {
        cv::Mat img(o.height, o.width, CV_8UC3, v.colour);
        // The square moves 7 pixels a frame and wraps before its 40 pixels pass the right edge. At
        // width 240, x stays within 0 to 199, so frame 29 gives 203 % 200 = 3.
        int x = (i * 7) % (o.width - 40);
        cv::rectangle(img, {x, o.height / 2 - 20, 40, 40}, {255, 255, 255}, cv::FILLED);
        cv::putText(img, v.name + " " + std::to_string(i), {8, 24}, cv::FONT_HERSHEY_SIMPLEX, 0.6, {255, 255, 255}, 2);
        if (!writer.WriteVideoFrame(img)) return false;
    }
    return writer.Finish();
}

void WriteJson(const fs::path& file, const nlohmann::json& j) { WriteFileAtomic(file.string(), j.dump(2)); }

// Counts events of each kind in an event log.
std::map<std::string, int> CountEvents(const fs::path& file) {
    std::map<std::string, int> counts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        try {
            // The key is worked out before the map is touched, so a line that is not a JSON object
            // throws and adds nothing. An object without "event" is counted under "?".
            ++counts[nlohmann::json::parse(line).value("event", "?")];
        } catch (...) {
        }
    }
    return counts;
}

// Both runs show in a window when the demo was asked to.
bool g_window = false;

// args is taken by value because argv points into its strings, which must stay alive and writable
// through the call. Its first entry stands where a program name would be: RunRunCommand reads from
// index 1.
int Run(std::vector<std::string> args) {
    if (g_window) args.push_back("--window");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return RunRunCommand(static_cast<int>(argv.size()), argv.data());
}

} // namespace

// Returns 0 when the check at the end holds, 2 for bad usage, 1 for a failed setup step or check,
// and the run's own code when one of the two runs fails.
int RunDemoCommand(int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / "senvale-demo";
    double seconds = 6;
    bool window = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--window") window = true;
        else if (a == "--seconds" && i + 1 < argc) seconds = std::stod(argv[++i]);
        else {
            std::fprintf(stderr, "usage: senvale demo [--work DIR] [--seconds S] [--window]\n");
            return 2;
        }
    }
    g_window = window;
    work = fs::absolute(work);
    std::error_code ec;
    // The work folder is deleted with everything in it, also when it was given by --work. The
    // counts at the end rest on this: with a cache left from an earlier demo, the first start
    // would have less to download than the check expects.
    fs::remove_all(work, ec);
    fs::path content = work / "content", data = work / "data";
    fs::create_directories(content / "videos");
    fs::create_directories(content / "bundles");

    // This list drives the clips, the entries of videos.json and the expected number of downloads,
    // so a video added here is carried through all three.
    std::vector<DemoVideo> videos = {{"Poster1", true, {40, 90, 200}}, {"Poster2", false, {60, 160, 60}}};
    for (auto& v : videos)
        if (!WriteClip(content / "videos" / (v.name + ".mp4"), v, 3)) {
            std::fprintf(stderr, "senvale demo: could not make the demo videos\n");
            return 1;
        }

    ContentServer server({.root = content, .host = "127.0.0.1", .port = 0, .logRequests = false});
    if (!server.Start()) {
        std::fprintf(stderr, "senvale demo: %s\n", server.Error().c_str());
        return 1;
    }
    // The JSON files hold full addresses, so they are written only once the server has started and
    // its address is known. A trailing slash is cut because the paths joined on begin with one.
    std::string base = server.BaseUrl();
    if (!base.empty() && base.back() == '/') base.pop_back();

    WriteJson(content / "config.json", {{"ConfigLink", base + "/config.json"},
                                        {"BaseEndpoint", base},
                                        {"GetVideos", "/videos.json"},
                                        {"GetEffects", "/effects.json"},
                                        {"SiteUrl", base + "/"}});
    nlohmann::json items = nlohmann::json::array();
    for (size_t i = 0; i < videos.size(); ++i)
        items.push_back({{"orientation", videos[i].portrait ? "portrait" : "landscape"},
                         {"id", "v-" + std::to_string(i + 1)},
                         {"name", videos[i].name},
                         {"video_url", base + "/videos/" + videos[i].name + ".mp4"},
                         {"loop", i == 0},
                         {"timeline", nlohmann::json::array()},
                         {"created_at", "2026-12-01T10:00:00Z"},
                         {"updated_at", "2026-12-01T10:00:00Z"}});
    WriteJson(content / "videos.json", {{"items", items}});
    WriteJson(content / "effects.json", {{"items", nlohmann::json::array()}});

    std::printf("Demo content in %s, served at %s/\n", content.c_str(), base.c_str());
    std::string secs = std::to_string(seconds);
    fs::path firstEvents = work / "first-start.events.jsonl", secondEvents = work / "offline-start.events.jsonl";
    // The first run alone gets --load-all, to fill the cache with everything. The second is
    // pointed at the same data folder and the same, by then dead, config link.
    int rc = Run({"run", "--data-dir", data.string(), "--config-link", base + "/config.json", "--seconds", secs,
                  "--events", firstEvents.string(), "--log", (work / "first-start.log").string(), "--quiet", "--load-all",
                  "--grant", "camera,microphone,storage"});
    server.Stop();
    if (rc != 0) return rc;
    // The server is gone now: the second start has to work from what the first one cached.
    rc = Run({"run", "--data-dir", data.string(), "--config-link", base + "/config.json", "--seconds", secs,
              "--events", secondEvents.string(), "--log", (work / "offline-start.log").string(), "--quiet", "--grant",
              "camera,microphone,storage"});
    if (rc != 0) return rc;

    auto first = CountEvents(firstEvents), second = CountEvents(secondEvents);
    std::printf("First start:   config %s, %d lists, %d downloads finished, %d failed\n",
                first["config_loaded"] ? "loaded" : "NOT loaded", first["list_loaded"], first["download_finished"],
                first["download_failed"]);
    std::printf("Offline start: config %s, %d downloads started, %d errors logged\n",
                second["config_loaded"] ? "loaded" : "NOT loaded", second["download_started"], second["error"]);
    std::printf("Cache:         %s\n", (data / "Cache").c_str());
    // Passing ec makes a missing cache folder give an empty listing instead of an exception.
    for (auto& entry : fs::recursive_directory_iterator(data / "Cache", ec))
        if (entry.is_regular_file())
            std::printf("  %s (%ju bytes)\n", fs::relative(entry.path(), data / "Cache").c_str(),
                        static_cast<uintmax_t>(entry.file_size()));
    std::printf("Event logs:    %s\n               %s\n", firstEvents.c_str(), secondEvents.c_str());
    // With two videos, the first start must finish exactly 2 downloads and the offline start must
    // begin none. The offline config and error counts are printed but do not sway the result.
    bool ok = first["config_loaded"] && first["download_finished"] == static_cast<int>(videos.size()) &&
              second["download_started"] == 0;
    std::printf("%s\n", ok ? "Demo finished: everything was fetched once and then served from the cache."
                           : "Demo finished with problems: see the logs above.");
    return ok ? 0 : 1;
}

} // namespace Tovrel::Senvale::App
