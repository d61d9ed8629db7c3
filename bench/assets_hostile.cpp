// Peak memory and time over the hostile packages of the fault campaign, each made here on the fly:
// picture bombs, copies that multiply field data, run-time clones past the object budget or without end,
// a number that would overflow, a 4 GB file. First `senvale pack --check` of each; then a whole
// `senvale run` per package: a recorded camera sees a poster whose video shows, from its first second, the
// hostile package and a harmless one beside it, both fetched from `senvale serve` on 127.0.0.1 (an
// ephemeral port). A run is measured with its download, load, frames and recording; its row says whether
// the harmless effect still showed and the first error line of the run's log.
//
//   bench_assets_hostile [--senvale build/senvale] [--no-run]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/demo/DemoContent.h"
#include "platform/ar/SyntheticCameraSource.h"
#include "platform/capture/Mp4Writer.h"
#include "support/ChildProcess.h"
#include "support/EventFile.h"
#include "support/PackageFiles.h"
#include "support/TempDir.h"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace Tovrel::Senvale;

namespace {

json Object(const std::string& name, json components, json children = json::array()) {
    return {{"name", name}, {"components", std::move(components)}, {"children", std::move(children)}};
}

// The root is the first asset, under the name "Fx". The assets in more follow it; the cases use
// them for objects that the root's tree refers to by name, such as "Anim" and "Bar".
json Package(json root, json more = json::array()) {
    json assets = json::array({{{"name", "Fx"}, {"object", std::move(root)}}});
    for (auto& a : more)
        assets.push_back(a);
    return {{"format", 1}, {"assets", assets}};
}

// The defaults are what a caller gets when no pipe could be made: no memory, no time and the code
// -1, which an exit status cannot be.
struct Outcome {
    long peakKb = 0;
    double seconds = 0;
    int code = -1;
    std::string firstLine;
};

// Runs the command under time(1), which reports the peak resident memory of the command alone (a child
// forked from this program would carry this program's memory in its figure).
Outcome Measure(std::vector<std::string> command) {
    // The pipe takes the standard error of the command and of time(1) alike, so the command's
    // messages and the peak figure arrive in one text. Standard output is not redirected.
    int err[2];
    if (::pipe(err) != 0)
        return {};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        // execv does not search PATH, hence the full path of time. %M is the peak resident size in
        // kilobytes. The insertion has to come before the pointers below are taken, since it moves
        // the strings.
        command.insert(command.begin(), {"/usr/bin/time", "-f", "peak %M"});
        std::vector<char*> argv;
        for (auto& a : command)
            argv.push_back(a.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the flush of the output buffers copied at the
        // fork, so table rows still waiting there are not printed twice. 127 is the shell's code
        // for a command that could not be run.
        _exit(127);
    }
    ::close(err[1]);
    // Reads to the end of the pipe before waiting: a child with more to say than the pipe holds
    // would otherwise block while this side waits for it. The end comes only once each writing end
    // is closed, which is why the parent has closed its own.
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    ::close(err[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The last match counts, because time writes its line after the command is done and the
    // command's own text may contain "peak " too. The 5 skips that word and its space: "peak
    // 20480" gives 20480, shown later as 20.0 MB. Without a match the figure stays 0.
    if (size_t at = text.rfind("peak "); at != std::string::npos)
        o.peakKb = std::atol(text.c_str() + at + 5);
    // An ordinary exit gives its status; a death by signal gives 128 plus the signal's number, as
    // in a shell, so signal 9 becomes 137.
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (void)usage;
    // Without a line break find gives npos and the whole text is taken. A command that wrote
    // nothing to standard error shows time's own line here.
    o.firstLine = text.substr(0, text.find('\n'));
    return o;
}

Outcome Check(const std::string& senvale, const std::string& package) {
    return Measure({senvale, "pack", "--check", package});
}

// The camera's recording and the run's screen share these figures; 4 s at 30 fps make 120 frames.
constexpr int kW = 480, kH = 640, kFps = 30, kSeconds = 4;

// What a whole run needs: a poster with its video and target picture, a camera that sees the poster from
// 0.3 s on, a content folder served by `senvale serve` and a harmless package to show beside the hostile one.
class RunBench {
public:
    // Prepares everything the runs share, in an order that matters: the target picture before the
    // camera scene that names it, the served folder before the server, and the server before the
    // lists, which need its address. A step that fails throws, so no run starts on half a setup.
    RunBench(const std::string& senvale, const fs::path& dir) : senvale_(senvale), dir_(dir) {
        fs::create_directories(content() / "videos");
        fs::create_directories(content() / "bundles");
        fs::create_directories(targets());
        App::DemoClip clip{"Poster1", true, cv::Scalar(150, 80, 30), 440, 8, false};
        if (!App::WriteDemoClip((content() / "videos/Poster1.mp4").string(), clip) ||
            !cv::imwrite((targets() / "Poster1.png").string(), App::DemoTargetImage(clip, 0)))
            throw std::runtime_error("cannot write the poster's clip and picture");
        WriteCamera();
        json square = {{"name", "Square"},
                       {"position", {0, 0.01, 0.2}},
                       {"rotation", {90, 0, 0}},
                       {"scale", {0.4, 0.4, 0.4}},
                       {"components", {{{"type", "SpriteRenderer"}, {"sprite", "magenta.png"}}}}};
        WriteZip(content() / "bundles/good",
                 {{"manifest.json",
                   json{{"format", 1}, {"assets", {{{"name", "Square"}, {"object", square}}}}}.dump()},
                  {"magenta.png", PngBytes(32, 32, {255, 0, 255, 255})}});
        // Port 0 lets the system choose a free port, so the real one has to be read from the
        // server's first line. The pointer keeps the server running as long as this object lives.
        serve_ = std::make_unique<Testing::ChildProcess>(
            senvale_, std::vector<std::string>{"serve", "--root", content(), "--port", "0"});
        const std::string first = serve_->ReadLine();
        std::smatch m;
        if (!std::regex_search(first, m, std::regex(R"((http://127\.0\.0\.1:\d+)/)")))
            throw std::runtime_error("senvale serve did not start: " + first);
        // The captured part stops before the slash that follows the port, so paths beginning with
        // a slash can be appended to it.
        base_ = m[1];
        App::WriteDemoLists(content().string(), base_, {clip});
    }

    // What one run showed, gathered from two places: the memory, time and exit code from the
    // process, the rest from the events and the log it left behind.
    struct RunOutcome {
        Outcome measured;
        bool videoStarted = false;
        bool goodShown = false;
        std::string error; // the first error line of the run's log
    };

    // A run whose poster shows the package (a file of the served folder) and the harmless one, both from
    // the first second to the third.
    RunOutcome Run(const std::string& name, const fs::path& package) {
        // The name becomes the served file, the effect's name and the run's folder, so it has to
        // be new among the bundles. With "good" the next line would remove the harmless package
        // itself.
        const fs::path served = content() / "bundles" / name;
        fs::remove(served);
        // A hard link costs no copy, which matters for the 4 GB file. It needs both names on one
        // file system, and here both lie under the same temporary folder. It also fails on an
        // existing name, hence the removal before it.
        fs::create_hard_link(package, served);
        json videos = json::parse(TempDir::Read(content() / "videos.json"));
        json effects = json::array();
        // Emptied first, since the file still holds the timeline that the run before wrote.
        videos["items"][0]["timeline"] = json::array();
        // The same string ties the three places together: the timeline's effect, the record in the
        // effects list and the last part of the download address.
        for (const std::string& e : {name, std::string("good")}) {
            videos["items"][0]["timeline"].push_back({{"timecode", "00:00:01"},
                                                      {"endtimecode", "00:00:03"},
                                                      {"effect", e},
                                                      {"persistent", false},
                                                      {"fullscreen", false}});
            effects.push_back({{"id", "e-" + e},
                               {"name", e},
                               {"pallin_descriptor", e},
                               {"assetbundle_url_android", base_ + "/bundles/" + e},
                               {"assetbundle_url_ios", base_ + "/bundles/" + e},
                               {"created_at", "2026-12-01T10:00:00Z"},
                               {"updated_at", "2026-12-01T10:00:00Z"}});
        }
        TempDir::Write(content() / "videos.json", videos.dump(2));
        TempDir::Write(content() / "effects.json", json{{"items", effects}}.dump(2));
        // A fresh folder for each run, data folder included, so nothing downloaded by an earlier
        // run can stand in for this run's download.
        const fs::path run = dir_ / ("run-" + name);
        fs::remove_all(run);
        fs::create_directories(run);
        // The run takes its input from this file: one click, at frame 1, on the close button of
        // the tutorial panel.
        TempDir::Write(
            run / "input.jsonl",
            R"({"frame": 1, "action": "click", "path": "Manager/UI/SafeArea/TutorialPanel/Card/CloseButton"})");
        RunOutcome o;
        o.measured = Measure({senvale_,        "run",
                              "--data-dir",    run / "data",
                              "--config-link", base_ + "/config.json",
                              "--camera",      dir_ / "camera.mp4",
                              "--targets",     targets(),
                              "--screen",      std::to_string(kW) + "x" + std::to_string(kH),
                              "--fps",         std::to_string(kFps),
                              "--out",         run / "ar.mp4",
                              "--events",      run / "events.jsonl",
                              "--input",       run / "input.jsonl",
                              "--log",         run / "run.log",
                              "--network",     "online",
                              "--grant",       "camera,microphone,storage"});
        const auto events = Testing::ReadEvents(run / "events.jsonl");
        o.videoStarted = !Testing::Named(events, "video_started").empty();
        // Only "good" counts here. The package under test may be shown as well without changing
        // the answer, and an event without an effect field reads as an empty name.
        for (const auto& e : Testing::Named(events, "effect_shown"))
            o.goodShown = o.goodShown || e.value("effect", "") == "good";
        // If the run left no log, the loop reads nothing and the error stays empty.
        std::ifstream log(run / "run.log");
        // "rror" finds both "Error" and "error"; the spelling in capitals needs its own test. It
        // is a plain text search, so a line that merely mentions errors matches too.
        for (std::string line; std::getline(log, line);)
            if (line.find("ERROR") != std::string::npos || line.find("rror") != std::string::npos) {
                o.error = line;
                break;
            }
        if (std::getenv("SENVALE_BENCH_LOG")) // the run's log, to see what it did
            std::fprintf(stderr, "%s\n", TempDir::Read(run / "run.log").c_str());
        fs::remove_all(run); // a downloaded copy of the 4 GB file is not left on the disk
        // Removes only the served name. The package keeps its own name in the temporary folder,
        // and its data with it.
        fs::remove(served);
        return o;
    }

private:
    fs::path content() const { return dir_ / "content"; }
    fs::path targets() const { return dir_ / "targets"; }

    void WriteCamera() {
        // The centre is the middle of the 480 x 640 picture.
        const auto pose = json{{"center", {240, 320}}, {"scale", 0.6}, {"tiltX", 0}};
        // The poster is hidden at 0 s and has the same pose at 0.3 s and at 4 s, so it stands
        // still once it is seen. The clip has 4 x 30 = 120 frames.
        json scene = {{"width", kW},
                      {"height", kH},
                      {"fps", kFps},
                      {"frames", kSeconds * kFps},
                      {"seed", 3},
                      {"background", {{"generate", "texture"}, {"seed", 21}}},
                      {"targets",
                       {{{"name", "Poster1"},
                         {"image", (targets() / "Poster1.png").string()},
                         {"path",
                          {{{"t", 0}, {"visible", false}},
                           {{"t", 0.3}, {"pose", pose}},
                           {{"t", kSeconds}, {"pose", pose}}}}}}}};
        Platform::SyntheticCameraSource source(Platform::SyntheticScene::FromJson(scene, "/"));
        Platform::Mp4Writer writer;
        if (!writer.Open((dir_ / "camera.mp4").string(),
                         {.width = kW, .height = kH, .fps = kFps, .videoBitrate = 8000000}))
            throw std::runtime_error("cannot write the camera's recording");
        Platform::CameraFrame frame;
        while (source.Read(frame))
            writer.WriteVideoFrame(frame.image);
        writer.Finish();
    }

    std::string senvale_;
    fs::path dir_;
    std::unique_ptr<Testing::ChildProcess> serve_;
    std::string base_;
};

} // namespace

int main(int argc, char** argv) {
    std::string senvale = "./senvale";
    bool runs = true;
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--senvale") && i + 1 < argc)
            senvale = argv[++i];
        else if (!std::strcmp(argv[i], "--no-run"))
            runs = false;
    // Made absolute so that a bare name means the file in the current folder; time would look for
    // such a name along PATH.
    senvale = fs::absolute(senvale).string();
    // Declared before the bench below, and therefore destroyed after it: the server is gone before
    // its folder is removed.
    TempDir dir;
    // A row's label and the function that writes its package and gives the path. The packages are
    // made one at a time, just before their check, and the making is not part of the measured
    // time.
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    std::vector<Case> cases = {
        {"eight 8192x8192 zero PNGs",
         [&] {
             // 8192 x 8192 pixels of four bytes are 256 MB once decoded, so eight come to 2 GB,
             // while a picture of equal pixels compresses to a small file. The same bytes go in
             // under eight names, which makes them eight separate pictures to a loader.
             const std::string png = ZeroPng(8192, 8192);
             json children = json::array();
             std::vector<std::pair<std::string, std::string>> entries;
             for (int i = 0; i < 8; ++i) {
                 std::string file = "p" + std::to_string(i) + ".png";
                 children.push_back(
                     Object("P" + std::to_string(i), {{{"type", "SpriteRenderer"}, {"sprite", file}}}));
                 entries.emplace_back(file, png);
             }
             entries.insert(entries.begin(),
                            {"manifest.json", Package(Object("Fx", json::array(), children)).dump()});
             WriteZip(dir / "pictures.zip", entries);
             return dir / "pictures.zip";
         }},
        {"245,760-key animator x 100 copies",
         [&] {
             // 60 curves of 4,096 keys are 245,760 keys. Their times run from 0 to just under 1,
             // inside the state's length of 1, and their values alternate between 0 and 1, so
             // neighbouring keys always differ.
             json curves = json::array();
             for (int c = 0; c < 60; ++c) {
                 json keys = json::array();
                 for (int k = 0; k < 4096; ++k)
                     keys.push_back({k / 4096.0, k % 2});
                 curves.push_back({{"property", "alpha"}, {"keys", keys}});
             }
             json anim = {
                 {"name", "Anim"},
                 {"object",
                  Object("Anim",
                         {{{"type", "Animator"},
                           {"states", json::array({{{"name", "S"}, {"length", 1}, {"curves", curves}}})}}})}};
             // The manifest holds the keys once, and each copy is a short reference to "Anim"
             // under a name of its own. A loader that gave each copy its own keys would hold
             // 24,576,000 of them.
             json copies = json::array();
             for (int i = 0; i < 100; ++i)
                 copies.push_back({{"asset", "Anim"}, {"name", "A" + std::to_string(i)}});
             WriteZip(dir / "keys.zip",
                      {{"manifest.json",
                        Package(Object("Fx", json::array(), copies), json::array({anim})).dump()}});
             return dir / "keys.zip";
         }},
        {"1,001-object bar x 8,192 samples",
         [&] {
             // 1,000 parts and the bar itself make 1,001 objects; one bar for each of 8,192
             // samples would be 8,200,192 objects from a short manifest.
             json parts = json::array();
             for (int i = 0; i < 1000; ++i)
                 parts.push_back({{"name", "b" + std::to_string(i)}});
             json bar = {{"name", "Bar"}, {"children", parts}};
             json music = {{"type", "skeletonMusik"}, {"barTemplate", "Bar"}, {"numSamples", 8192}};
             WriteZip(
                 dir / "clones.zip",
                 {{"manifest.json", Package(Object("Fx", json::array({music}), json::array({bar}))).dump()}});
             return dir / "clones.zip";
         }},
        {"bar template = its own object",
         [&] {
             json music = {{"type", "skeletonMusik"}, {"barTemplate", ""}, {"numSamples", 64}};
             WriteZip(dir / "self.zip",
                      {{"manifest.json", Package(Object("Fx", json::array({music}))).dump()}});
             return dir / "self.zip";
         }},
        {"rateUpdate 2147483647",
         [&] {
             // The largest value of a signed 32-bit integer: adding 1 to it or doubling it no
             // longer fits.
             json bar = {{"name", "Bar"}};
             json music = {{"type", "skeletonMusik"}, {"barTemplate", "Bar"}, {"rateUpdate", 2147483647}};
             WriteZip(
                 dir / "rate.zip",
                 {{"manifest.json", Package(Object("Fx", json::array({music}), json::array({bar}))).dump()}});
             return dir / "rate.zip";
         }},
        {"a 4 GB file (sparse)",
         [&] {
             // ftruncate sets the length without writing data, so the file reads as 4,294,967,296
             // zero bytes yet takes hardly any disk. The ll suffix keeps the shift out of 32-bit
             // arithmetic, where it would overflow.
             int fd = ::open((dir / "huge.zip").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
             if (fd >= 0) {
                 (void)::ftruncate(fd, 4ll << 30);
                 ::close(fd);
             }
             return dir / "huge.zip";
         }},
    };
    std::printf("pack --check\n%-36s %10s %8s %5s  %s\n", "package", "peak MB", "s", "exit", "first line");
    // Filled in the order of cases, so one index serves both lists in the second table.
    std::vector<std::string> paths;
    for (auto& c : cases) {
        paths.push_back(c.make());
        Outcome o = Check(senvale, paths.back());
        std::printf("%-36s %10.1f %8.2f %5d  %s\n", c.name, o.peakKb / 1024.0, o.seconds, o.code,
                    o.firstLine.substr(0, 150).c_str());
    }
    // Leaves before the bench is built, so the checks alone need neither a server nor a camera
    // recording.
    if (!runs)
        return 0;
    RunBench bench(senvale, dir / "run");
    std::printf("\nsenvale run (%d s of camera at %dx%d, the package and a harmless one from 0:01 to 0:03)\n",
                kSeconds, kW, kH);
    std::printf("%-36s %10s %8s %5s %6s %6s  %s\n", "package", "peak MB", "s", "exit", "video", "other",
                "first error");
    auto row = [](const char* name, const RunBench::RunOutcome& r) {
        std::printf("%-36s %10.1f %8.2f %5d %6s %6s  %s\n", name, r.measured.peakKb / 1024.0,
                    r.measured.seconds, r.measured.code, r.videoStarted ? "played" : "NONE",
                    r.goodShown ? "shown" : "not", r.error.substr(0, 150).c_str());
        // Output to a file or a pipe is held in a buffer; the flush brings out each row as its run
        // ends, before the next long one.
        std::fflush(stdout);
    };
    // Affects the second table only; the first has already made and checked each package. "2"
    // picks the bar of 1,001 objects, and text that is not a number counts as 0.
    const char* only = std::getenv("SENVALE_BENCH_ONLY"); // one case by its number, from 0
    if (!only)
        row("(none: the harmless one alone)", bench.Run("good2", dir / "run/content/bundles/good"));
    for (size_t i = 0; i < cases.size(); ++i)
        if (!only || std::atoi(only) == int(i))
            row(cases[i].name, bench.Run("hostile" + std::to_string(i), paths[i]));
    return 0;
}
