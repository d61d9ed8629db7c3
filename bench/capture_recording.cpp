// Capture figures at a 720x1280 portrait screen over a 1280x720 camera, in a real-time loop at 30 fps:
// the main thread's time per frame (the whole engine step: update, render, and what capture adds) while
// not recording and while recording (picture copied into the recorder's queue, microphone sound), the
// frames the encoder dropped, the memory while recording, and for photos the time from the request to
// the file on disk and the main thread's time in the photo's frame.
//
//   bench_capture_recording [--seconds 60] [--cores 2] [--photos 20] [--dir DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "capture/CaptureCore.h"
#include "platform/base/Log.h"
#include "platform/capture/Microphone.h"
#include "platform/loop/Engine.h"
#include "platform/render/Camera.h"
#include "platform/render/Compositor.h"
#include "platform/scene/SceneObject.h"
#include "platform/store/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "support/MediaProbe.h"

using namespace Tovrel::Senvale::Platform;
using Tovrel::Utils::CaptureAndShare::AudioRecordMode;
using Tovrel::Utils::CaptureAndShare::CaptureCore;
using Tovrel::Utils::CaptureAndShare::CaptureSettings;
using Clk = std::chrono::steady_clock;

namespace {

double Ms(Clk::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    double median = 0, p99 = 0, max = 0;
};
// Takes a copy, so sorting leaves the caller's figures in frame order. For 300 values the median
// is index 150, the upper of the middle two, and p99 is index 297. For 20 values p99 is index 19,
// the maximum. An empty list gives zeros.
Figures Summarise(std::vector<double> v) {
    Figures f;
    if (v.empty())
        return f;
    std::sort(v.begin(), v.end());
    f.median = v[v.size() / 2];
    f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    f.max = v.back();
    return f;
}

// The second number in statm is the resident size in pages: 25,600 pages of 4,096 bytes are 100
// MB.
double RssMb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, rss = 0;
    in >> pages >> rss;
    return rss * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// A UI like the viewer's: a dozen images, two texts, a half-transparent panel.
void BuildUi() {
    auto* root = SceneObject::Create("UI");
    root->Add<Canvas>();
    auto* rt = root->Add<UiRect>();
    rt->anchorLow = {0, 0};
    rt->anchorHigh = {1, 1};
    rt->sizeOffset = {0, 0};
    // The icons run from 0.1 to 0.87 of the width, in turn near one edge of the height and the
    // other. With both anchors at one point, the size comes from sizeOffset alone. An alpha of 0.8
    // makes each one a blend with the picture below.
    for (int i = 0; i < 12; ++i) {
        auto* go = SceneObject::Create("Icon", &root->Placement());
        auto* r = go->Add<UiRect>();
        r->anchorLow = r->anchorHigh = {0.1f + 0.07f * i, i % 2 ? 0.9f : 0.1f};
        r->sizeOffset = {64, 64};
        go->Add<Image>()->color = {1, 1, 1, 0.8f};
    }
    auto* text = SceneObject::Create("Text", &root->Placement());
    auto* tr = text->Add<UiRect>();
    tr->anchorLow = {0.1f, 0.45f};
    tr->anchorHigh = {0.9f, 0.55f};
    text->Add<Text>()->text = "Point the camera at a picture";
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 60;
    int cores = 2, photos = 20;
    std::string dir = (std::filesystem::temp_directory_path() / "senvale-bench-capture").string();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--cores" && i + 1 < argc)
            cores = std::atoi(argv[++i]);
        else if (a == "--photos" && i + 1 < argc)
            photos = std::atoi(argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fprintf(
                stderr,
                "usage: bench_capture_recording [--seconds 60] [--cores 2] [--photos 20] [--dir DIR]\n");
            return 2;
        }
    }
    // Done before the engine and the recorder exist, because new threads inherit the mask of the
    // thread that starts them. The process is held to CPUs 0 to cores - 1; with 0 the mask is left
    // alone. A failure is printed and the run goes on unpinned.
    if (cores > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c = 0; c < cores; ++c)
            CPU_SET(c, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            std::perror("sched_setaffinity");
    }
    // Everything in the folder is deleted first, also when it was given with --dir, so name one
    // that holds nothing else.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Application::SetPersistentDataFolder(dir + "/data");
    LogSinks::SetConsole(false);
    // Collects the log lines while the console is silent. The wait for the recording's start and
    // the count of dropped frames both read them.
    LogCapture log;
    // Five seconds longer than the recording, so the sound does not run out before the picture.
    Tovrel::Senvale::Testing::WriteToneWav(dir + "/mic.wav", 44100, static_cast<int>(seconds) + 5);
    Microphone::UseFile(dir + "/mic.wav");

    Screen::SetResolution(720, 1280);
    const double fps = 30;
    Engine engine({.fixedStep = false, .fps = fps});
    Compositor compositor;
    // Outside the lambda, because the compositor is given its address.
    CameraFrame frame;
    cv::Mat base(720, 1280, CV_8UC3);
    cv::randu(base, 0, 256);
    cv::GaussianBlur(base, base, cv::Size(31, 31), 8); // camera-like detail, not incompressible noise
    compositor.Attach(engine, [&] {
        // A moving picture, so the encoder has real work.
        long i = std::max(0L, Clock::FrameIndex());
        // A new picture each frame: a Mat assignment shares the pixels, so reusing one buffer
        // would change a frame that someone still holds.
        cv::Mat shifted;
        // A shift to the right and down: frame 40 moves by 40 and 8 pixels, and frame 64 is back
        // at the start.
        cv::Mat m =
            (cv::Mat_<double>(2, 3) << 1, 0, static_cast<double>(i % 64), 0, 1, static_cast<double>(i % 32));
        // Shifts by whole pixels need no interpolation, and the wrap fills the uncovered edge from
        // the opposite side.
        cv::warpAffine(base, shifted, m, base.size(), cv::INTER_NEAREST, cv::BORDER_WRAP);
        frame.image = shifted;
        return &frame;
    });
    auto* camera = SceneObject::Create("Main Camera")->Add<Camera>();
    camera->isMain = true;
    BuildUi();
    CaptureSettings settings;
    settings.mainData.audioRecordMode = AudioRecordMode::Microphone;
    CaptureCore::SetSettings(&settings);
    CaptureCore::SetCapture(camera, nullptr, 0, false);

    // Steps paced at 30 fps; gives the step's main-thread milliseconds.
    auto next = Clk::now();
    auto step = [&] {
        // Counted from the planned time, not from now, so delays do not add up. After a step of 50
        // ms the next one starts at once, as its time has already passed.
        next += std::chrono::duration_cast<Clk::duration>(std::chrono::duration<double>(1 / fps));
        std::this_thread::sleep_until(next);
        // Taken after the sleep, so the wait for the frame's turn is not part of the figure.
        auto t0 = Clk::now();
        engine.Step();
        return Ms(Clk::now() - t0);
    };

    // Ten seconds, 300 frames, as the baseline that the recording is compared with.
    const int idleFrames = static_cast<int>(fps * 10);
    std::vector<double> idle, recording;
    for (int i = 0; i < idleFrames; ++i)
        idle.push_back(step());

    CaptureCore::StartVideoRecord();
    // Steps until the log contains "Main camera" or the recording has ended by itself. These
    // frames enter no figure. The wait hangs on that wording in the log, so the two have to change
    // together.
    while (CaptureCore::VideoNowRecording() && recording.empty() && !log.ContainsPart("Main camera"))
        step();
    double rssStart = RssMb(), rssMid = 0;
    const int recFrames = static_cast<int>(fps * seconds);
    for (int i = 0; i < recFrames; ++i) {
        recording.push_back(step());
        if (i == recFrames / 2)
            rssMid = RssMb();
    }
    double rssEnd = RssMb();
    // The recording counts as running until its file is finished, and that needs further steps.
    // They are paced as before, so the time measured moves in steps of about 33 ms.
    CaptureCore::EndVideoRecord();
    auto finishStart = Clk::now();
    while (CaptureCore::VideoNowRecording())
        step();
    double finishMs = Ms(Clk::now() - finishStart);
    std::string video = CaptureCore::GetLastContentPass();
    auto probe = Tovrel::Senvale::Testing::MediaProbe::Of(video);
    // "none" means the file has no h264 stream, "?" that the stream gives no frame count.
    std::string inFile = probe.Stream("h264") ? (*probe.Stream("h264")).value("nb_frames", "?") : "none";
    long dropped = 0;
    // The 15 is the length of "MediaRecorder: ", so the number read is the one right after it. If
    // several lines match, the last one counts; if none does, the result is 0.
    for (auto& line : log.Lines())
        if (auto p = line.find("MediaRecorder: ");
            p != std::string::npos && line.find("dropped") != std::string::npos)
            dropped = std::atol(line.c_str() + p + 15);

    // Photos on a fresh core.
    CaptureCore::SetCapture(camera, nullptr, 0, false);
    // One entry per photo in each list: milliseconds to the file, the longest frame meanwhile, and
    // the number of frames it took.
    std::vector<double> toDisk, photoFrame;
    std::vector<int> photoFrames;
    for (int i = 0; i < photos; ++i) {
        // Ten unmeasured frames between photos, so that work left over from one weighs less on the
        // next.
        for (int k = 0; k < 10; ++k)
            step();
        // The callbacks hold references to these three, so the body may not end before the photo
        // is reported; the loop on done sees to that.
        bool done = false;
        Clk::time_point t0;
        double ms = 0;
        // Asked for at the start of a frame, as a release of the button is.
        Engine::Post([&] {
            t0 = Clk::now();
            CaptureCore::FrameCapture([&](const std::string&) {
                ms = Ms(Clk::now() - t0);
                done = true;
            });
        });
        double frameMs = step(); // the frame read and, in real time, handed to the encoder
        int frames = 1;
        while (!done) {
            // The longest frame is kept, so a cost that falls in a later frame than the request is
            // still seen.
            frameMs = std::max(frameMs, step());
            ++frames;
        }
        toDisk.push_back(ms);
        photoFrame.push_back(frameMs);
        photoFrames.push_back(frames);
    }

    Figures a = Summarise(idle), b = Summarise(recording), d = Summarise(toDisk), e = Summarise(photoFrame);
    std::printf("cores %d, screen 720x1280, camera 1280x720, %g fps real time\n", cores, fps);
    std::printf("main thread per frame, not recording: median %.2f ms, p99 %.2f ms (%zu frames)\n", a.median,
                a.p99, idle.size());
    std::printf("main thread per frame, recording:     median %.2f ms, p99 %.2f ms (%zu frames, %.0f s)\n",
                b.median, b.p99, recording.size(), seconds);
    // Differences between the two summaries, not a summary of differences: no recorded frame is
    // paired with an idle one.
    std::printf("added by recording: median %.2f ms, p99 %.2f ms\n", b.median - a.median, b.p99 - a.p99);
    std::printf("frames dropped: %ld; frames in the file: %s; finishing took %.0f ms\n", dropped,
                inFile.c_str(), finishMs);
    std::printf("memory while recording: %.1f MB at start, %.1f MB halfway, %.1f MB at the end\n", rssStart,
                rssMid, rssEnd);
    // Sorted for the median below, which takes the middle entry, or 0 when --photos 0 left the
    // list empty.
    std::sort(photoFrames.begin(), photoFrames.end());
    std::printf(
        "photo: request to file on disk median %.1f ms (max %.1f), over %d frames; longest main-thread frame "
        "while it is taken median %.1f ms (max %.1f), a frame without a photo %.1f ms\n",
        d.median, d.max, photoFrames.empty() ? 0 : photoFrames[photoFrames.size() / 2], e.median, e.max,
        a.median);
    // Clears the shared capture state while the camera, the settings and the engine it was set up
    // with still exist.
    CaptureCore::ResetClassState();
    Microphone::Reset();
    return 0;
}
