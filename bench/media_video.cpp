// Video pipeline figures at 1280x720, 30 fps: H.264 encoding through Mp4Writer, sequential decoding
// through VideoDecoder (as the player asks for it, frame by frame), random seeks, the VideoPlayer
// component inside a fixed-step engine loop, and how much the process's memory grows while a clip is
// decoded (a short and a four times longer clip: the growth must not follow the clip's length).
//
//   bench_media_video [--seconds 10] [--dir DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/capture/Mp4Writer.h"
#include "platform/loop/Engine.h"
#include "platform/media/VideoDecoder.h"
#include "platform/media/VideoPlayer.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

double Seconds(SteadyClock::time_point from) {
    return std::chrono::duration<double>(SteadyClock::now() - from).count();
}

long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// Moving content, so the encoder and decoder have real work: a scrolling gradient with a moving box.
cv::Mat Picture(int i, cv::Size size) {
    cv::Mat img(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        auto* row = img.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x)
            row[x] = cv::Vec3b(static_cast<uchar>((x + i * 4) & 255), static_cast<uchar>((y + i * 2) & 255),
                               static_cast<uchar>((x ^ y) & 255));
    }
    cv::rectangle(img, cv::Rect((i * 9) % (size.width - 200), 200, 200, 200), cv::Scalar(255, 255, 255), -1);
    return img;
}

double Encode(const std::string& path, int frames, cv::Size size) {
    Mp4Writer w;
    Mp4Writer::Options o;
    o.width = size.width;
    o.height = size.height;
    o.fps = 30;
    o.keyframeInterval = 30;
    o.audioSampleRate = 48000;
    o.audioChannels = 2;
    std::vector<cv::Mat> pictures;
    for (int i = 0; i < 60; ++i)
        pictures.push_back(Picture(i, size));
    std::vector<float> pcm(1600 * 2, 0.1f);
    if (!w.Open(path, o))
        std::exit(1);
    auto start = SteadyClock::now();
    for (int i = 0; i < frames; ++i) {
        w.WriteVideoFrame(pictures[i % pictures.size()]);
        w.WriteAudio(pcm.data(), 1600);
    }
    w.Finish();
    return frames / Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 10;
    std::string dir = (fs::temp_directory_path() / "senvale-bench-media").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::max(2, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
    }
    fs::create_directories(dir);
    const cv::Size size(1280, 720);
    const std::string shortClip = dir + "/short.mp4", longClip = dir + "/long.mp4";

    double encodeFps = Encode(shortClip, seconds * 30, size);
    Encode(longClip, seconds * 4 * 30, size);
    std::printf("encode 1280x720 H.264+AAC: %.1f frames/s (%.2fx real time)\n", encodeFps, encodeFps / 30);

    // Sequential decoding at the player's pace, and the memory it takes. One clip is opened first so that
    // the libraries' one-time set-up is not counted as growth.
    {
        VideoDecoder warmUp;
        warmUp.Open(shortClip);
        warmUp.FrameAt(1.0);
    }
    for (const std::string& clip : {shortClip, longClip}) {
        long before = StatusKb("VmRSS:");
        long peak = before;
        VideoDecoder d;
        if (!d.Open(clip)) {
            std::printf("%s\n", d.Error().c_str());
            return 1;
        }
        auto start = SteadyClock::now();
        long frames = d.FrameCount();
        for (long k = 0; k < frames; ++k) {
            d.FrameAt(k / 30.0);
            if (k % 15 == 0)
                peak = std::max(peak, StatusKb("VmRSS:"));
        }
        double took = Seconds(start);
        std::printf("decode %s (%.0f s): %.1f frames/s (%.2fx real time), memory growth %.1f MB\n",
                    fs::path(clip).filename().c_str(), d.Length(), frames / took, frames / took / 30,
                    (peak - before) / 1024.0);
    }

    // Random seeks over the long clip.
    {
        VideoDecoder d;
        d.Open(longClip);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> at(0, d.Length());
        std::vector<double> ms;
        for (int i = 0; i < 40; ++i) {
            double t = at(rng);
            auto start = SteadyClock::now();
            d.FrameAt(t);
            ms.push_back(Seconds(start) * 1000);
        }
        std::sort(ms.begin(), ms.end());
        double mean = 0;
        for (double m : ms)
            mean += m / ms.size();
        std::printf("random seek (1 s key-frame interval): mean %.1f ms, median %.1f ms, max %.1f ms\n", mean,
                    ms[ms.size() / 2], ms.back());
    }

    // The player component in a fixed-step loop, drawing into a render texture.
    {
        Engine engine({.fixedStep = true, .fps = 30});
        auto* player = SceneObject::Create("video")->Add<VideoPlayer>();
        player->outputTexture = std::make_shared<RenderTarget>();
        player->SetUrl(shortClip);
        int frames = seconds * 30 - 1;
        auto start = SteadyClock::now();
        engine.RunFrames(frames);
        double took = Seconds(start);
        std::printf("VideoPlayer in the loop: %.2f ms per frame (%.1f frames/s), shown frame %ld of %ld\n",
                    took * 1000 / frames, frames / took, player->Frame(), player->FrameCount());
    }
    fs::remove_all(dir);
    return 0;
}
