// The whole viewer over a recorded camera: a 1280x720 camera video, one tracked target showing a 1280x720
// video with sound, a 720x1280 screen, the composed screen and its sound written to MP4, frames run back to
// back. Frames per second and the main thread's frame time (median, p99) on 1 and on 4 cores, next to the
// floor: decoding the camera video, decoding the content video and encoding the output with FFmpeg alone,
// at the same sizes, on the same cores.
//
//   bench_pipeline [--seconds 10] [--dir DIR]
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

void Pin(int cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int n = int(std::thread::hardware_concurrency());
    // The last cores of the machine, which builds use least.
    for (int i = 0; i < cores; ++i)
        CPU_SET(std::max(0, n - 1 - i), &set);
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
    long frames = 0, tracked = 0;
    long peakRssKb = 0;
};

// One measured run in this process, on the cores it is pinned to.
Result Measure(const fs::path& dir) {
    Result r;
    // Floor: the three FFmpeg jobs alone.
    {
        VideoDecoder cam;
        cam.Open((dir / "camera.mp4").string());
        DecodedFrame f;
        long n = 0;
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
        Mp4Writer out;
        out.Open((dir / "floor.mp4").string(), {.width = 720,
                                                .height = 1280,
                                                .fps = kFps,
                                                .audioSampleRate = AudioMixer::kSampleRate,
                                                .audioChannels = 2});
        cv::Mat screen(1280, 720, CV_8UC3, cv::Scalar(80, 120, 160));
        std::vector<float> sound(AudioMixer::kSampleRate / kFps * 2, 0.1f);
        t0 = Clock_::now();
        for (long i = 0; i < n; ++i) {
            screen.row(int(i % 1280))
                .setTo(cv::Scalar(255, 255, 255)); // a changing picture, as the screen is
            out.WriteVideoFrame(screen);
            out.WriteAudio(sound.data(), sound.size() / 2);
        }
        out.Finish();
        r.encodeMs = Ms(Clock_::now() - t0) / std::max(1L, n);
        r.floorFps = 1000.0 / (r.camMs + r.contentMs + r.encodeMs);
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
        for (int guard = 0; guard < 100000 && !run.CameraEnded(); ++guard) {
            auto t0 = Clock_::now();
            engine.Step();
            if (r.tracked == 0) {
                // Until the video plays, frames keep pace with the clock as in a run without --fast.
                std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
                continue;
            }
            if (first == Clock_::time_point{})
                first = t0;
            frameMs.push_back(Ms(Clock_::now() - t0));
        }
        auto total = Ms(Clock_::now() - first);
        run.Finish();
        r.frames = long(frameMs.size());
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
    return r;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    fs::path dir = fs::temp_directory_path() / "senvale-bench-pipeline";
    int cores = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--cores"))
            cores = std::atoi(argv[i + 1]);
    }
    if (cores > 0) {
        // One measurement, in a process of its own so that every thread it starts keeps to its cores.
        Pin(cores);
        Result r = Measure(dir);
        std::printf("%d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %ld %ld %ld\n", cores, r.fps, r.median, r.p99,
                    r.floorFps, r.camMs, r.contentMs, r.encodeMs, r.frames, r.peakRssKb, r.tracked);
        return 0;
    }
    fs::remove_all(dir);
    MakeInputs(dir, int(seconds * kFps) + kWarmUpFrames);
    std::printf(
        "whole pipeline: 1280x720 camera video, one tracked 1280x720 video with sound, 720x1280 screen, "
        "writing MP4 (%d frames, back to back)\n",
        int(seconds * kFps));
    std::printf("%-6s %9s %12s %9s %11s %28s %9s\n", "cores", "fps", "median ms", "p99 ms", "floor fps",
                "floor ms: camera/video/enc", "peak MB");
    for (int c : {1, 4}) {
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
        double fps, median, p99, floorFps, cam, content, enc;
        long frames, rss, videos = 0;
        std::sscanf(line, "%d %lf %lf %lf %lf %lf %lf %lf %ld %ld %ld", &cores_, &fps, &median, &p99,
                    &floorFps, &cam, &content, &enc, &frames, &rss, &videos);
        if (videos < 1) {
            std::fprintf(stderr, "bench_pipeline: the content video never played on %d cores; see %s\n", c,
                         (dir / "run.log").c_str());
            return 1;
        }
        std::printf("%-6d %9.1f %12.2f %9.2f %11.1f %14.2f/%.2f/%.2f %9.0f\n", c, fps, median, p99, floorFps,
                    cam, content, enc, rss / 1024.0);
    }
    fs::remove_all(dir);
    return 0;
}
