#pragma once
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "platform/media/ColourConversion.h"

namespace Tovrel::Senvale::Platform {

class Compositor;
class Mp4Writer;

// Writes what a compositor renders, frame by frame from the first frame after a start: into an MP4 file
// and/or as numbered PNG files. The compositor must outlive it.
class ScreenOutputs {
public:
    explicit ScreenOutputs(Compositor& compositor);
    ~ScreenOutputs(); // unfinished outputs are finished
    ScreenOutputs(const ScreenOutputs&) = delete;
    ScreenOutputs& operator=(const ScreenOutputs&) = delete;

    // Streams every rendered frame into an MP4 file of the given size (the screen's when empty), with the
    // scene's sound (AudioMixer) when withSound. The file keeps its size: a screen of another shape (turned)
    // is scaled to fit it, centred on black. False (logged) when it cannot.
    bool StartVideo(const std::string& path, double fps, bool withSound = false, cv::Size size = {});
    // Writes every rendered frame as a PNG file; pattern holds one printf number, e.g. "out/frame_%05d.png",
    // counted from 0. False (logged) for a pattern without one.
    bool StartFrames(const std::string& pattern);
    // Finishes the video file and stops both outputs; false when the video could not be finished.
    bool Finish();
    // Frames in the video file, and PNG files written: counted apart, as each output holds them.
    long VideoFramesWritten() const { return videoFrames_; }
    long PictureFramesWritten() const { return pictureFrames_; }

    // The screen of the compositor's frame being handed out now, as the video file took it in 4:2:0, when
    // a video of the screen's own size is being written and has taken this frame already; else false. For
    // other outputs of the same pictures (a recording), which then need not convert them again. Main
    // thread; the planes are valid until the handler that asked returns.
    static bool ConvertedScreen(const Compositor& compositor, Yuv420Input& planes);

private:
    void Write(const cv::Mat& screen);
    const cv::Mat& Fitted(const cv::Mat& screen);

    Compositor& compositor_;
    int subscription_ = 0;
    std::unique_ptr<Mp4Writer> video_;
    bool videoSound_ = false;
    std::string framePattern_;
    cv::Size videoSize_;
    cv::Mat fitted_;
    long videoFrames_ = 0, pictureFrames_ = 0;
    long pngIndex_ = 0;
};

} // namespace Tovrel::Senvale::Platform
