#pragma once
#include "platform/ar/CameraSource.h"
#include "platform/media/VideoDecoder.h"

namespace Tovrel::Senvale::Platform {

// A video file as a camera: its pictures in file order, one per Read.
class VideoFileCameraSource : public CameraSource {
public:
    // Opens the file; on failure returns nullptr and sets error.
    static std::unique_ptr<VideoFileCameraSource> Open(const std::string& path, bool loop, std::string& error);

    bool Read(CameraFrame& frame) override;
    cv::Size FrameSize() const override { return decoder_.FrameSize(); }
    double FramesPerSecond() const override { return decoder_.FramesPerSecond(); }
    std::string Describe() const override;
    std::string Error() const override { return error_; }

private:
    VideoFileCameraSource(const std::string& path, bool loop) : path_(path), loop_(loop) {}
    std::string path_;
    bool loop_;
    VideoDecoder decoder_{VideoDecoder::Options{.openAudio = false}};
    int next_ = 0;
    double timeOffset_ = 0; // source time of earlier passes when looping
    std::string error_;
};

// One image shown in every frame.
class StillImageCameraSource : public CameraSource {
public:
    static std::unique_ptr<StillImageCameraSource> Open(const std::string& path, double fps, int frames,
                                                        std::string& error);
    explicit StillImageCameraSource(cv::Mat image, double fps = 30, int frames = -1, std::string name = "image");

    bool Read(CameraFrame& frame) override;
    cv::Size FrameSize() const override { return image_.size(); }
    double FramesPerSecond() const override { return fps_; }
    std::string Describe() const override { return "still image " + name_; }

private:
    cv::Mat image_;
    double fps_;
    int frames_; // < 0: without end
    std::string name_;
    int next_ = 0;
};

// Numbered image files, printf style: "frames/%04d.png" reads frames/0000.png, frames/0001.png, ... (or
// from 1 when there is no 0), until a number is missing.
class ImageSequenceCameraSource : public CameraSource {
public:
    static std::unique_ptr<ImageSequenceCameraSource> Open(const std::string& pattern, double fps, bool loop,
                                                           std::string& error);
    // The file name for one number, or "" when the pattern is not a single %d conversion (with optional
    // zero flag and width) and literal text with %% escapes. Never hands the pattern to printf.
    static std::string FileFor(const std::string& pattern, int number);

    bool Read(CameraFrame& frame) override;
    cv::Size FrameSize() const override { return size_; }
    double FramesPerSecond() const override { return fps_; }
    std::string Describe() const override { return "image sequence " + pattern_; }
    std::string Error() const override { return error_; }

private:
    ImageSequenceCameraSource(std::string pattern, double fps, bool loop)
        : pattern_(std::move(pattern)), fps_(fps), loop_(loop) {}
    bool LoadNumber(int number, cv::Mat& image);

    std::string pattern_;
    double fps_;
    bool loop_;
    int first_ = 0;
    int number_ = 0;
    int next_ = 0;
    cv::Size size_;
    cv::Mat firstImage_;
    std::string error_;
};

} // namespace Tovrel::Senvale::Platform
