#pragma once
#include "platform/ar/CameraSource.h"
#include "platform/media/VideoDecoder.h"

namespace Tovrel::Senvale::Platform {

// A video file as a camera: its pictures in file order, one per Read.
class VideoFileCameraSource : public CameraSource {
public:
    // Opens the file; on failure returns nullptr and sets error.
    static std::unique_ptr<VideoFileCameraSource> Open(const std::string& path, bool loop,
                                                       std::string& error);

    bool Read(CameraFrame& frame) override;
    bool IsEndless() const override { return loop_; }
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

} // namespace Tovrel::Senvale::Platform
