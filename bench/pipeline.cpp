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

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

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

// FFmpeg alone, as a transcoding command does it: pictures stay in the decoder's own format (4:2:0), nothing
// converted to BGR or back.
namespace Alone {

int DecoderThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return std::clamp(CPU_COUNT(&set), 1, 4); // as the viewer's decoders
}

struct Input {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoStream = -1, audioStream = -1;
    int threads = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool drained = false;

    Input(const fs::path& path, bool withAudio, int threads = DecoderThreads()) : threads(threads) {
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0)
            return;
        videoStream = Open(AVMEDIA_TYPE_VIDEO, video);
        if (withAudio)
            audioStream = Open(AVMEDIA_TYPE_AUDIO, audio);
    }
    ~Input() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&fmt);
    }
    int Open(AVMediaType type, AVCodecContext*& codec) {
        const AVCodec* decoder = nullptr;
        const int index = av_find_best_stream(fmt, type, -1, -1, &decoder, 0);
        if (index < 0 || !decoder)
            return -1;
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, fmt->streams[index]->codecpar);
        codec->thread_count = threads;
        return avcodec_open2(codec, decoder, nullptr) < 0 ? -1 : index;
    }
    // The next picture in `frame` (sound on the way is decoded too); false at the end.
    bool NextPicture() {
        if (!video)
            return false;
        while (true) {
            av_frame_unref(frame);
            const int rc = avcodec_receive_frame(video, frame);
            if (rc == 0)
                return true;
            if (rc != AVERROR(EAGAIN) || drained)
                return false;
            if (av_read_frame(fmt, packet) < 0) {
                drained = true;
                avcodec_send_packet(video, nullptr);
                continue;
            }
            if (packet->stream_index == videoStream) {
                avcodec_send_packet(video, packet);
            } else if (packet->stream_index == audioStream && avcodec_send_packet(audio, packet) >= 0) {
                while (avcodec_receive_frame(audio, frame) == 0)
                    av_frame_unref(frame);
            }
            av_packet_unref(packet);
        }
    }
};

// H.264 and AAC into MP4 with the options the viewer's writer uses, fed 4:2:0 pictures.
struct Output {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* sound = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t nextVideo = 0, nextAudio = 0, pendingSamples = 0;
    bool ok = false;

    explicit Output(const fs::path& path) {
        avformat_alloc_output_context2(&fmt, nullptr, "mp4", path.c_str());
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!fmt || !h264 || !aac)
            return;
        const Mp4Writer::Options defaults;
        video = avcodec_alloc_context3(h264);
        video->width = 720;
        video->height = 1280;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        video->time_base = AVRational{1, kFps};
        video->framerate = AVRational{kFps, 1};
        video->bit_rate = defaults.videoBitrate;
        video->gop_size = kFps;
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(video->priv_data, "preset", defaults.preset.c_str(), 0);
        audio = avcodec_alloc_context3(aac);
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = AudioMixer::kSampleRate;
        av_channel_layout_default(&audio->ch_layout, 2);
        audio->bit_rate = defaults.audioBitrate;
        audio->time_base = AVRational{1, AudioMixer::kSampleRate};
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(video, h264, nullptr) < 0 || avcodec_open2(audio, aac, nullptr) < 0)
            return;
        videoStream = avformat_new_stream(fmt, nullptr);
        avcodec_parameters_from_context(videoStream->codecpar, video);
        videoStream->time_base = video->time_base;
        audioStream = avformat_new_stream(fmt, nullptr);
        avcodec_parameters_from_context(audioStream->codecpar, audio);
        audioStream->time_base = audio->time_base;
        sound->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
        sound->sample_rate = AudioMixer::kSampleRate;
        sound->nb_samples = audio->frame_size > 0 ? audio->frame_size : 1024;
        if (av_frame_get_buffer(sound, 0) < 0 || avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            return;
        for (int c = 0; c < 2; ++c)
            std::fill_n(reinterpret_cast<float*>(sound->data[c]), sound->nb_samples, 0.1f);
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "+faststart", 0);
        ok = avformat_write_header(fmt, &options) >= 0;
        av_dict_free(&options);
    }
    ~Output() {
        av_frame_free(&sound);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (fmt && fmt->pb)
            avio_closep(&fmt->pb);
        avformat_free_context(fmt);
    }
    void Send(AVCodecContext* codec, AVStream* stream, AVFrame* f) {
        avcodec_send_frame(codec, f);
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(fmt, packet);
        }
    }
    // One picture and a frame's length of sound.
    void Write(AVFrame* picture) {
        picture->pts = nextVideo++;
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        Send(video, videoStream, picture);
        for (pendingSamples += AudioMixer::kSampleRate / kFps; pendingSamples >= sound->nb_samples;
             pendingSamples -= sound->nb_samples) {
            sound->pts = nextAudio;
            nextAudio += sound->nb_samples;
            Send(audio, audioStream, sound);
        }
    }
    void Finish() {
        Send(video, videoStream, nullptr);
        Send(audio, audioStream, nullptr);
        av_write_trailer(fmt);
    }
};

// Wall and processor time a picture of decoding a whole video file (with its sound when asked).
long Decode(const fs::path& path, bool withAudio, long most, double& wallMs, double& cpuMs) {
    Input in(path, withAudio);
    long n = 0;
    const auto t0 = Clock_::now();
    const double c0 = ProcessMs();
    while (n < most && in.NextPicture())
        ++n;
    wallMs = Ms(Clock_::now() - t0) / std::max(1L, n);
    cpuMs = (ProcessMs() - c0) / std::max(1L, n);
    return n;
}

// Wall and processor time a picture of encoding the pictures of `source` (the viewer's own output), decoded
// a second at a time beforehand so that only the encoder is timed and memory stays flat.
long Encode(const fs::path& source, const fs::path& path, double& wallMs, double& cpuMs) {
    Input in(source, false, 1); // no decoding threads left running while the encoder is timed
    Output out(path);
    if (!out.ok)
        return 0;
    long n = 0;
    wallMs = cpuMs = 0;
    std::vector<AVFrame*> pictures;
    for (bool more = true; more;) {
        while (pictures.size() < size_t(kFps) && (more = in.NextPicture())) {
            pictures.push_back(av_frame_alloc());
            av_frame_move_ref(pictures.back(), in.frame);
        }
        const auto t0 = Clock_::now();
        const double c0 = ProcessMs();
        for (AVFrame* picture : pictures)
            out.Write(picture);
        if (!more)
            out.Finish(); // the encoder's last pictures are part of its work
        wallMs += Ms(Clock_::now() - t0);
        cpuMs += ProcessMs() - c0;
        n += long(pictures.size());
        for (AVFrame*& picture : pictures)
            av_frame_free(&picture);
        pictures.clear();
    }
    wallMs /= std::max(1L, n);
    cpuMs /= std::max(1L, n);
    return n;
}

} // namespace Alone

struct Result {
    double fps = 0, median = 0, p99 = 0, floorFps = 0, camMs = 0, contentMs = 0, encodeMs = 0;
    double cpuMs = 0, floorCpuMs = 0; // processor time a frame, all threads
    // FFmpeg alone (Alone): decoding the two videos, encoding the pictures the viewer wrote; wall and
    // processor time a frame.
    double aloneCamMs = 0, aloneContentMs = 0, aloneEncodeMs = 0;
    double aloneCamCpu = 0, aloneContentCpu = 0, aloneEncodeCpu = 0;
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
    // FFmpeg alone, over the same files and the pictures the viewer wrote.
    Alone::Decode(dir / "camera.mp4", false, n, r.aloneCamMs, r.aloneCamCpu);
    Alone::Decode(dir / "content/videos/Poster.mp4", true, n, r.aloneContentMs, r.aloneContentCpu);
    Alone::Encode(dir / "ar.mp4", dir / "floor-alone.mp4", r.aloneEncodeMs, r.aloneEncodeCpu);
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
        std::printf(
            "%d %.3f %.3f %.3f %.3f %.3f %.3f %.3f %ld %ld %ld %.3f %.3f %.3f %.3f %.3f %.3f %.3f %.3f\n",
            cores, r.fps, r.median, r.p99, r.floorFps, r.camMs, r.contentMs, r.encodeMs, r.frames,
            r.peakRssKb, r.tracked, r.cpuMs, r.floorCpuMs, r.aloneCamMs, r.aloneContentMs, r.aloneEncodeMs,
            r.aloneCamCpu, r.aloneContentCpu, r.aloneEncodeCpu);
        return 0;
    }
    fs::remove_all(dir);
    MakeInputs(dir, int(seconds * kFps) + kWarmUpFrames);
    std::printf(
        "whole pipeline: 1280x720 camera video, one tracked 1280x720 video with sound, 720x1280 screen, "
        "writing MP4 (%d frames, back to back)\n"
        "floors: 'flat' = the viewer's decoders and writer (BGR in and out), the writer fed a flat picture;\n"
        "        'alone' = FFmpeg alone: both videos decoded and the pictures the viewer wrote encoded, all "
        "in\n"
        "        4:2:0, nothing converted. Processor time: all threads, a frame.\n",
        int(seconds * kFps));
    std::printf("%-5s %6s %7s %7s %5s | %-27s %5s | %-27s %5s | %-17s %5s\n", "cores", "fps", "median", "p99",
                "peak", "flat floor fps, cam/vid/enc", "x", "alone floor fps, cam/vid/enc", "x",
                "processor run/alone", "x");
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
        double fps, median, p99, floorFps, cam, content, enc, cpu = 0, floorCpu = 0;
        double aCam = 0, aContent = 0, aEnc = 0, aCamCpu = 0, aContentCpu = 0, aEncCpu = 0;
        long frames, rss, videos = 0;
        std::sscanf(line, "%d %lf %lf %lf %lf %lf %lf %lf %ld %ld %ld %lf %lf %lf %lf %lf %lf %lf %lf",
                    &cores_, &fps, &median, &p99, &floorFps, &cam, &content, &enc, &frames, &rss, &videos,
                    &cpu, &floorCpu, &aCam, &aContent, &aEnc, &aCamCpu, &aContentCpu, &aEncCpu);
        if (videos < 1) {
            std::fprintf(stderr, "bench_pipeline: the content video never played on %d cores; see %s\n", c,
                         (dir / "run.log").c_str());
            return 1;
        }
        const double aloneFps = 1000.0 / std::max(aCam + aContent + aEnc, 1e-9);
        const double aloneCpu = aCamCpu + aContentCpu + aEncCpu;
        std::printf(
            "%-5d %6.1f %7.2f %7.2f %5.0f | %5.1f, %5.2f/%5.2f/%5.2f ms %5.2f | %5.1f, %5.2f/%5.2f/%5.2f ms "
            "%5.2f | %6.2f/%6.2f ms   %5.2f\n",
            c, fps, median, p99, rss / 1024.0, floorFps, cam, content, enc, floorFps / fps, aloneFps, aCam,
            aContent, aEnc, aloneFps / fps, cpu, aloneCpu, cpu / std::max(aloneCpu, 1e-9));
    }
    std::printf(
        "(median and p99: the main thread's frame time; peak: resident MB of the viewer's process)\n");
    if (!keep)
        fs::remove_all(dir);
    return 0;
}
