#pragma once
// Small videos made by the tests themselves. Every picture carries its own index as a grid of black and
// white cells, coarse enough to survive H.264, so a test can tell exactly which picture it was shown.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/capture/Mp4Writer.h"

namespace Tovrel::Senvale::Testing {

constexpr int kCodeCols = 4;
constexpr int kCodeRows = 3; // 12 bits: up to 4095 pictures

inline cv::Mat IndexedFrame(int index, cv::Size size = {160, 96}) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(40, 90, 160));
    int cw = size.width / kCodeCols, ch = size.height / kCodeRows;
    for (int bit = 0; bit < kCodeCols * kCodeRows; ++bit) {
        cv::Rect cell((bit % kCodeCols) * cw, (bit / kCodeCols) * ch, cw, ch);
        cv::Scalar colour = (index >> bit) & 1 ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0);
        cv::rectangle(image, cell, colour, cv::FILLED);
    }
    return image;
}

// The index a picture made by IndexedFrame shows (-1 when it shows none). Works on a mirrored picture
// when mirrored is true.
inline int FrameIndexOf(const cv::Mat& image, bool mirrored = false) {
    if (image.empty())
        return -1;
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    int cw = grey.cols / kCodeCols, ch = grey.rows / kCodeRows;
    int index = 0;
    for (int bit = 0; bit < kCodeCols * kCodeRows; ++bit) {
        int col = bit % kCodeCols;
        if (mirrored)
            col = kCodeCols - 1 - col;
        cv::Rect inner(col * cw + cw / 4, (bit / kCodeCols) * ch + ch / 4, cw / 2, ch / 2);
        double mean = cv::mean(grey(inner))[0];
        if (mean > 160)
            index |= 1 << bit;
        else if (mean > 90)
            return -1;
    }
    return index;
}

// A folder removed with the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "senvale-media-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        path_ = mkdtemp(buffer.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct ClipOptions {
    int frames = 60;
    double fps = 30;
    cv::Size size{160, 96};
    int keyframeInterval = 15;
    int audioRate = 0; // 0: no sound; otherwise a 440 Hz tone
    int audioChannels = 2;
};

// Writes an MP4 whose picture k shows index k. Fails the test when it cannot.
inline std::string MakeIndexedClip(const TempDir& dir, const std::string& name, const ClipOptions& o = {}) {
    Platform::Mp4Writer writer;
    Platform::Mp4Writer::Options options;
    options.width = o.size.width;
    options.height = o.size.height;
    options.fps = o.fps;
    options.keyframeInterval = o.keyframeInterval;
    options.audioSampleRate = o.audioRate;
    options.audioChannels = o.audioRate > 0 ? o.audioChannels : 0;
    std::string path = dir.File(name);
    EXPECT_TRUE(writer.Open(path, options));
    std::vector<float> pcm;
    int64_t written = 0;
    for (int i = 0; i < o.frames; ++i) {
        EXPECT_TRUE(writer.WriteVideoFrame(IndexedFrame(i, o.size)));
        if (o.audioRate > 0) {
            int64_t until = std::llround((i + 1) * o.audioRate / o.fps);
            pcm.clear();
            for (int64_t s = written; s < until; ++s)
                for (int c = 0; c < o.audioChannels; ++c)
                    pcm.push_back(0.5f * static_cast<float>(std::sin(2 * M_PI * 440.0 * s / o.audioRate)));
            EXPECT_TRUE(writer.WriteAudio(pcm.data(), static_cast<size_t>(until - written)));
            written = until;
        }
    }
    EXPECT_TRUE(writer.Finish());
    return path;
}

} // namespace Tovrel::Senvale::Testing
