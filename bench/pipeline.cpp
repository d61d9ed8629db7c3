// The whole viewer over a recorded camera: a 1280x720 camera video, one tracked target showing a 1280x720
// video with sound, a 720x1280 screen, the composed screen and its sound written to MP4, frames run back to
// back. Frames per second and the main thread's frame time (median, p99) on 1 and on 4 cores, next to the
// floor: decoding the camera video, decoding the content video and encoding the output with FFmpeg alone,
// at the same sizes, on the same cores. The encoder's share of the floor is timed twice: over a flat
// picture, as it always was, and over the pictures the viewer wrote, which cost it about a third more.
//
//   bench_pipeline [--seconds 10] [--dir DIR] [--only CORES] [--keep 1]
// Under taskset it keeps to the cores it was given. Processor time (all threads) a frame is printed too: on a
// loaded machine it moves less than frames per second.
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/demo/DemoContent.h"
#include "app/run/ArRun.h"
#include "app/run/MainFrames.h"
#include "app/scene/AppSettings.h"
#include "app/scene/MainScene.h"
#include "core/AppEvents.h"
#include "core/Manager.h"
#include "platform/ar/ARCamera.h"
#include "platform/ar/SyntheticCameraSource.h"
#include "platform/base/Log.h"
#include "platform/capture/Mp4Writer.h"
#include "platform/loop/Engine.h"
#include "platform/media/AudioMixer.h"
#include "platform/media/VideoDecoder.h"
#include "platform/net/ContentServer.h"
#include "platform/net/Reachability.h"
#include "platform/os/Permissions.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "platform/ui/Screen.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;
using json = nlohmann::json;

namespace {

constexpr int kFps = 30;
// The target comes into view once the viewer has its lists; frames are measured from the video's start.
constexpr int kWarmUpFrames = 60;

double Ms(Clock_::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Processor time of the whole process (every thread), which load on other cores does not stretch.
double ProcessMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void Pin(int cores) {
    // The last cores of those the program may use (all of the machine's unless started under taskset), which
    // builds use least.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        for (int i = 0; i < int(std::thread::hardware_concurrency()); ++i)
            CPU_SET(i, &allowed);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = CPU_SETSIZE - 1, taken = 0; i >= 0 && taken < cores; --i)
        if (CPU_ISSET(i, &allowed)) {
            CPU_SET(i, &set);
            ++taken;
        }
    sched_setaffinity(0, sizeof set, &set);
}

void MakeInputs(const fs::path& dir, int frames) {
    fs::create_directories(dir / "content/videos");
    fs::create_directories(dir / "targets");
    App::DemoClip clip{"Poster", false, {60, 120, 200}, 440, frames / double(kFps) + 2, true, 1280, 720};
    App::WriteDemoClip((dir / "content/videos/Poster.mp4").string(), clip);
    cv::imwrite((dir / "targets/Poster.png").string(), App::DemoTargetImage(clip, 0));
    json scene = {
        {"width", 1280},
        {"height", 720},
        {"fps", kFps},
        {"frames", frames},
        {"seed", 4},
        {"targets",
         {{{"name", "Poster"},
           {"image", (dir / "targets/Poster.png").string()},
           {"path",
            {{{"frame", 0}, {"visible", false}},
             {{"frame", kWarmUpFrames}, {"pose", {{"center", {600, 360}}, {"scale", 0.6}, {"tiltX", 10}}}},
             {{"frame", frames},
              {"pose", {{"center", {680, 380}}, {"scale", 0.65}, {"tiltX", 14}, {"rotation", 6}}}}}}}}}};
    SyntheticCameraSource source(SyntheticScene::FromJson(scene, "/"));
    Mp4Writer writer;
    writer.Open((dir / "camera.mp4").string(),
                {.width = 1280, .height = 720, .fps = kFps, .videoBitrate = 8000000});
    CameraFrame frame;
    while (source.Read(frame))
        writer.WriteVideoFrame(frame.image);
    writer.Finish();
}

struct Result {
    double fps = 0, median = 0, p99 = 0, floorFps = 0, camMs = 0, contentMs = 0, encodeMs = 0;
    double cpuMs = 0, floorCpuMs = 0; // processor time a frame, all threads
    // The encoder's share of the floor again, over the pictures the viewer wrote instead of a flat one.
    double screenEncodeMs = 0, screenEncodeCpuMs = 0, flatEncodeCpuMs = 0;
    long frames = 0, tracked = 0;
    long peakRssKb = 0;
};

// Encodes n frames of 720x1280 with sound as the viewer's output does; each picture from `next`. Only the
// encoder's calls are timed (wall and processor time, added to the totals).
template <class Next>
long TimeEncode(const fs::path& path, long n, Next next, double& wallMs, double& cpuMs) {
    Mp4Writer out;
    out.Open(path.string(), {.width = 720,
                             .height = 1280,
                             .fps = kFps,
                             .audioSampleRate = AudioMixer::kSampleRate,
                             .audioChannels = 2});
    std::vector<float> sound(AudioMixer::kSampleRate / kFps * 2, 0.1f);
    for (long i = 0; i < n;) {
        std::vector<cv::Mat> pictures = next(i); // made before the clock starts
        if (pictures.empty())
            break;
        const auto t0 = Clock_::now();
        const double c0 = ProcessMs();
        for (const cv::Mat& picture : pictures) {
            out.WriteVideoFrame(picture);
            out.WriteAudio(sound.data(), sound.size() / 2);
        }
        i += long(pictures.size());
        if (i >= n)
            out.Finish(); // the encoder's last frames are part of its work
        wallMs += Ms(Clock_::now() - t0);
        cpuMs += ProcessMs() - c0;
    }
    if (out.IsOpen())
        out.Finish();
    return out.FramesWritten();
}

// One measured run in this process, on the cores it is pinned to.
Result Measure(const fs::path& dir) {
    Result r;
    long n = 0;
    // Floor: the three FFmpeg jobs alone.
    {
        const double cpu0 = ProcessMs();
        VideoDecoder cam;
        cam.Open((dir / "camera.mp4").string());
        DecodedFrame f;
        auto t0 = Clock_::now();
        while (cam.ReadNext(f))
            ++n;
        r.camMs = Ms(Clock_::now() - t0) / std::max(1L, n);
        VideoDecoder content;
        content.Open((dir / "content/videos/Poster.mp4").string());
        std::vector<float> pcm;
        t0 = Clock_::now();
        for (long i = 0; i < n && content.ReadNext(f); ++i)
            content.ReadAudio(double(i) / kFps, AudioMixer::kSampleRate / kFps, pcm);
        r.contentMs = Ms(Clock_::now() - t0) / std::max(1L, n);
        cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(80, 120, 160));
        double encodeWall = 0, encodeCpu = 0;
        TimeEncode(
            dir / "floor.mp4", n,
            [&](long i) {
                // a changing picture, as the screen is
                screen.row(int(i % 1280)).setTo(cv::Scalar(255, 255, 255));
                return std::vector<cv::Mat>{screen};
            },
            encodeWall, encodeCpu);
        r.encodeMs = encodeWall / std::max(1L, n);
        r.flatEncodeCpuMs = encodeCpu / std::max(1L, n);
        r.floorFps = 1000.0 / (r.camMs + r.contentMs + r.encodeMs);
        r.floorCpuMs = (ProcessMs() - cpu0) / std::max(1L, n);
    }

    // The viewer.
    App::AppSettings settings = App::AppSettings::Defaults();
    ContentServer server({.root = dir / "content", .host = "127.0.0.1", .port = 0, .logRequests = false});
    server.Start();
    std::string base = server.BaseUrl();
    base.pop_back();
    App::WriteDemoLists((dir / "content").string(), base,
                        {{"Poster", false, {60, 120, 200}, 440, 12, true, 1280, 720}});
    settings.api.ConfigLink = base + "/config.json";
    fs::remove_all(dir / "data");
    Application::SetPersistentDataFolder((dir / "data").string());
    StoredSettings::Reload();
    StoredSettings::SetInt("TutorialShowed", 1);
    LogSinks::SetConsole(false);
    LogSinks::SetLogFile((dir / "run.log").string());
    Permissions::SetState(Permissions::Camera, PermissionState::Granted);
    Permissions::SetState(Permissions::Microphone, PermissionState::Granted);
    Permissions::SetState(Permissions::ExternalStorageWrite, PermissionState::Granted);
    Reachability::SetOverride(Reachability::OnlineByLocalNetwork);
    Screen::SetResolution(720, 1280);
    App::ArSetup ar;
    ar.backCamera = (dir / "camera.mp4").string();
    cv::Mat poster = cv::imread((dir / "targets/Poster.png").string());
    ar.targets.push_back({"Poster", (dir / "targets/Poster.png").string(), poster, poster.size()});
    App::ArOptions options;
    options.camera = ar.backCamera;
    options.out = (dir / "ar.mp4").string();
    std::vector<double> frameMs;
    AppEvents::SetSink([&r](const std::string& e, const nlohmann::json&) {
        if (e == "video_started")
            ++r.tracked;
    });
    {
        Engine engine({.fixedStep = true, .fps = kFps});
        App::RegisterScenes(settings, ar);
        App::MainFrames frames(engine);
        App::ArRun run(options, kFps);
        std::string error;
        run.Start(engine, frames, cv::Size(720, 1280), error);
        Scenes::Load(0);
        Clock_::time_point first{};
        double firstCpu = 0;
        for (int guard = 0; guard < 100000 && !run.CameraEnded(); ++guard) {
            auto t0 = Clock_::now();
            engine.Step();
            if (r.tracked == 0) {
                // Until the video plays, frames keep pace with the clock as in a run without --fast.
                std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
                continue;
            }
            if (first == Clock_::time_point{}) {
                first = t0;
                firstCpu = ProcessMs();
            }
            frameMs.push_back(Ms(Clock_::now() - t0));
        }
        auto total = Ms(Clock_::now() - first);
        run.Finish(); // the encoder's last frames belong to the run
        r.frames = long(frameMs.size());
        r.cpuMs = (ProcessMs() - firstCpu) / std::max(1L, r.frames);
        r.fps = r.frames * 1000.0 / total;
        Managers::Manager::ClearSlots();
    }
    server.Stop();
    std::sort(frameMs.begin(), frameMs.end());
    if (!frameMs.empty()) {
        r.median = frameMs[frameMs.size() / 2];
        r.p99 = frameMs[std::min(frameMs.size() - 1, size_t(frameMs.size() * 0.99))];
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    r.peakRssKb = usage.ru_maxrss;
    // The encoder over the viewer's own pictures (a flat picture costs it a third less), decoded beforehand
    // a second at a time so that memory stays flat.
    {
        VideoDecoder written({.openAudio = false});
        double wall = 0, cpu = 0;
        if (written.Open((dir / "ar.mp4").string())) {
            const long encoded = TimeEncode(
                dir / "floor-screen.mp4", n,
                [&](long) {
                    std::vector<cv::Mat> pictures;
                    DecodedFrame f;
                    while (pictures.size() < size_t(kFps) && written.ReadNext(f))
                        pictures.push_back(f.image);
                    return pictures;
                },
                wall, cpu);
            r.screenEncodeMs = wall / std::max(1L, encoded);
            r.screenEncodeCpuMs = cpu / std::max(1L, encoded);
        }
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    fs::path dir = fs::temp_directory_path() / "senvale-bench-pipeline";
    int cores = 0;
    std::vector<int> counts{1, 4};
    bool keep = false; // the inputs stay, for a profiler to run `--cores N --dir DIR` over them
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--cores"))
            cores = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = std::atoi(argv[i + 1]) != 0;
        else if (!std::strcmp(argv[i], "--only"))
            counts = {std::max(1, std::atoi(argv[i + 1]))};
    }
    if (cores > 0) {
        // One measurement, in a process of its own so that every thread it starts keeps to its cores.
        Pin(cores);
        Result r = Measure(dir);
        std::printf("%d %.3f %.3f %.3f %.3f %.3f %.3f %.3f %ld %ld %ld %.3f %.3f %.3f %.3f %.3f\n", cores,
                    r.fps, r.median, r.p99, r.floorFps, r.camMs, r.contentMs, r.encodeMs, r.frames,
                    r.peakRssKb, r.tracked, r.cpuMs, r.floorCpuMs, r.screenEncodeMs, r.screenEncodeCpuMs,
                    r.flatEncodeCpuMs);
        return 0;
    }
    fs::remove_all(dir);
    MakeInputs(dir, int(seconds * kFps) + kWarmUpFrames);
    std::printf(
        "whole pipeline: 1280x720 camera video, one tracked 1280x720 video with sound, 720x1280 screen, "
        "writing MP4 (%d frames, back to back)\n"
        "floor: camera decode + content decode + encode, the encoder fed a flat picture (flat) or the "
        "pictures "
        "the viewer wrote (screen)\n",
        int(seconds * kFps));
    std::printf("%-5s %6s %7s %7s %6s %22s %6s %11s %8s %8s %24s %14s\n", "cores", "fps", "median", "p99",
                "floor", "floor ms cam/video/enc", "enc ms", "fps flat/scr", "x flat", "x screen",
                "processor ms run/flt/scr", "x flat/screen");
    std::printf("%-5s %6s %7s %7s %6s %22s %6s %11s %8s %8s %24s %14s\n", "", "", "ms", "ms", "fps", "(flat)",
                "screen", "", "", "", "", "");
    for (int c : counts) {
        std::string cmd = std::string("'") + fs::canonical("/proc/self/exe").string() + "' --cores " +
                          std::to_string(c) + " --dir '" + dir.string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[512] = {};
        if (!p || !std::fgets(line, sizeof line, p)) {
            std::fprintf(stderr, "bench_pipeline: the run on %d cores failed\n", c);
            return 1;
        }
        pclose(p);
        int cores_;
        double fps, median, p99, floorFps, cam, content, enc, cpu = 0, floorCpu = 0, scrEnc = 0,
                                                              scrEncCpu = 0, flatEncCpu = 0;
        long frames, rss, videos = 0;
        std::sscanf(line, "%d %lf %lf %lf %lf %lf %lf %lf %ld %ld %ld %lf %lf %lf %lf %lf", &cores_, &fps,
                    &median, &p99, &floorFps, &cam, &content, &enc, &frames, &rss, &videos, &cpu, &floorCpu,
                    &scrEnc, &scrEncCpu, &flatEncCpu);
        if (videos < 1) {
            std::fprintf(stderr, "bench_pipeline: the content video never played on %d cores; see %s\n", c,
                         (dir / "run.log").c_str());
            return 1;
        }
        const double screenFloorFps = 1000.0 / (cam + content + scrEnc);
        const double screenFloorCpu = floorCpu - flatEncCpu + scrEncCpu;
        std::printf(
            "%-5d %6.1f %7.2f %7.2f %6.1f %10.2f/%.2f/%.2f %6.2f %5.1f/%5.1f %7.2fx %7.2fx %10.2f/%.2f/%.2f "
            "%6.2fx/%.2fx   peak %.0f MB\n",
            c, fps, median, p99, floorFps, cam, content, enc, scrEnc, floorFps, screenFloorFps,
            floorFps / fps, screenFloorFps / fps, cpu, floorCpu, screenFloorCpu,
            cpu / std::max(floorCpu, 1e-9), cpu / std::max(screenFloorCpu, 1e-9), rss / 1024.0);
    }
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
