/*
 * Makes content for a demo: target pictures, matching video clips with a tone, and the JSON
 * documents that list them. The DemoClip ties these together, since its name is drawn on the
 * picture and the video and also forms the video's address. WriteDemoLists does not create the
 * clips, so they must be stored under the names it lists.
 */
#include "app/demo/DemoContent.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ProceduralImage.h"
#include "platform/capture/Mp4Writer.h"
#include "platform/store/AtomicFile.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;

cv::Mat DemoTargetImage(const DemoClip& clip, int index) {
    const cv::Size size = clip.portrait ? cv::Size(480, 640) : cv::Size(640, 480);
    // The first argument differs for each index (1000, 1017, 1034, ...), so clips of the same
    // shape do not share one value.
    cv::Mat image = ProceduralImage::Target(1000 + 17 * index, size);
    cv::putText(image, clip.name, {24, 60}, cv::FONT_HERSHEY_DUPLEX, 1.6, {20, 20, 20}, 4, cv::LINE_AA);
    return image;
}

// Writes picture and sound in step, one frame and its share of samples at a time. It returns false
// at the first failed write, without calling Finish.
bool WriteDemoClip(const std::string& file, const DemoClip& clip) {
    constexpr int kRate = 48000;
    Mp4Writer writer;
    Mp4Writer::Options o;
    // An explicit size wins; otherwise the orientation picks 360x480 or 480x360.
    o.width = clip.width > 0 ? clip.width : clip.portrait ? 360 : 480;
    o.height = clip.height > 0 ? clip.height : clip.portrait ? 480 : 360;
    o.fps = 25;
    o.audioSampleRate = kRate;
    o.audioChannels = 2;
    if (!writer.Open(file, o))
        return false;
    const int frames = static_cast<int>(std::lround(clip.seconds * o.fps));
    // 48000 / 25 gives exactly 1920 samples per frame. A frame rate that does not divide the
    // sample rate would make sound and picture drift apart.
    const int perFrame = kRate / static_cast<int>(o.fps);
    std::vector<float> pcm(static_cast<size_t>(perFrame) * 2);
    // Counts on across frames so the sine continues smoothly; restarting it for each frame could
    // cause clicks.
    long sample = 0;
    for (int i = 0; i < frames; ++i) {
        cv::Mat img(o.height, o.width, CV_8UC3, clip.colour);
        const int block = o.width / 6;
        // Maps the sine's -1..1 onto 0..width - block, keeping the square inside the picture. At
        // width 360 the block is 60 and x runs from 0 to 300, starting at 150.
        const int x = static_cast<int>((o.width - block) * (0.5 + 0.5 * std::sin(i / 12.0)));
        cv::rectangle(img, {x, o.height - block - 20, block, block}, {255, 255, 255}, cv::FILLED);
        cv::putText(img, clip.name, {16, 48}, cv::FONT_HERSHEY_DUPLEX, 1.2, {255, 255, 255}, 2, cv::LINE_AA);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", i / o.fps);
        cv::putText(img, seconds, {16, o.height / 2}, cv::FONT_HERSHEY_DUPLEX, 2.0, {255, 255, 255}, 3,
                    cv::LINE_AA);
        if (!writer.WriteVideoFrame(img))
            return false;
        for (int s = 0; s < perFrame; ++s, ++sample) {
            const float v = 0.3f * static_cast<float>(std::sin(2 * M_PI * clip.toneHz * sample / kRate));
            // Interleaved stereo: the same value goes to left and right.
            pcm[2 * s] = pcm[2 * s + 1] = v;
        }
        if (!writer.WriteAudio(pcm.data(), perFrame))
            return false;
    }
    return writer.Finish();
}

// `base` must not end in a slash, because paths starting with one are appended to it.
void WriteDemoLists(const std::string& folder, const std::string& base, const std::vector<DemoClip>& clips) {
    const fs::path dir(folder);
    auto write = [&](const char* name, const nlohmann::json& j) {
        WriteFileAtomic((dir / name).string(), j.dump(2));
    };
    write("config.json", {{"ConfigLink", base + "/config.json"},
                          {"BaseEndpoint", base},
                          {"GetVideos", "/videos.json"},
                          {"GetEffects", "/effects.json"},
                          {"SiteUrl", base + "/"}});
    // Starting from an explicit array makes an empty clip list come out as [] rather than null.
    nlohmann::json items = nlohmann::json::array();
    for (size_t i = 0; i < clips.size(); ++i)
        items.push_back({{"orientation", clips[i].portrait ? "portrait" : "landscape"},
                         {"id", "v-" + std::to_string(i + 1)},
                         {"name", clips[i].name},
                         {"video_url", base + "/videos/" + clips[i].name + ".mp4"},
                         {"loop", clips[i].loop},
                         {"timeline", nlohmann::json::array()},
                         {"created_at", "2026-12-01T10:00:00Z"},
                         {"updated_at", "2026-12-01T10:00:00Z"}});
    write("videos.json", {{"items", items}});
    write("effects.json", {{"items", nlohmann::json::array()}});
}

} // namespace Tovrel::Senvale::App
