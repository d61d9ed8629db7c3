#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "platform/media/ColourConversion.h"

namespace Tovrel::Senvale::Platform {

// One 4:2:0 picture in one CV_8UC1 matrix of width x (height * 3 / 2): the luma rows, then the U plane and
// the V plane, each packed at half width.
struct Yuv420Layout {
    // Converts a BGR picture of even width and height (as the MP4 writer would); false for other pictures.
    static bool FromBgr(const cv::Mat& bgr, cv::Mat& yuv);
    // Copies the planes of a picture of `size` into one matrix.
    static void Copy(const Yuv420Input& planes, cv::Size size, cv::Mat& yuv);
    // The picture's size, or an empty size when the matrix is not such a picture.
    static cv::Size SizeOf(const cv::Mat& yuv);
};

// Writes H.264 video (libx264) with optional AAC sound into an MP4 file. The file is written under a
// temporary name next to the final one (WholeFileWriter) and renamed when Finish() succeeds, so a reader
// never sees a half-written recording. Failures are logged and reported as false. Not thread-safe: one thread
// feeds it.
class Mp4Writer {
public:
    struct Options {
        int width = 0; // odd sizes are rounded down to even (the encoder needs 4:2:0 blocks)
        int height = 0;
        double fps = 30;
        int64_t videoBitrate = 5909760; // bits per second
        int keyframeInterval = 0;       // frames between key frames; 0 = one per second
        int audioSampleRate = 0;        // 0 = no sound track
        int audioChannels = 0;
        int64_t audioBitrate = 128000;
        std::string preset = "veryfast";
        // Frames carry their own time (WriteVideoFrameAt): the file's frame rate varies, fps is nominal.
        bool timestamped = false;
    };

    Mp4Writer();
    ~Mp4Writer(); // an unfinished file is discarded
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    bool Open(const std::string& path, const Options& options);
    // One BGR (CV_8UC3) or BGRA (CV_8UC4) picture, shown for 1/fps seconds; other sizes are scaled.
    bool WriteVideoFrame(const cv::Mat& image);
    // A picture shown from `seconds` after the start until the next one (the last for 1/fps). Times that
    // do not increase are moved just past the previous frame. Needs Options::timestamped.
    bool WriteVideoFrameAt(const cv::Mat& image, double seconds);
    // A picture already in 4:2:0 of the file's size, as Yuv420Layout lays it out (CV_8UC1, height * 3 / 2
    // rows); the same file as the BGR picture it was converted from would give. The second form as
    // WriteVideoFrameAt.
    bool WriteYuv420Frame(const cv::Mat& yuv);
    bool WriteYuv420FrameAt(const cv::Mat& yuv, double seconds);
    // The planes of the last picture written, as the encoder took it in 4:2:0; valid until the next write.
    // False before the first picture.
    bool LastPicture(Yuv420Input& planes) const;
    // Interleaved float PCM at the options' rate and channel count; `frames` sample frames.
    bool WriteAudio(const float* samples, size_t frames);
    // How long the last timestamped frame shows (by default 1/fps).
    void SetLastFrameLength(double seconds);
    // Flushes the encoders, closes the file and gives it its final name.
    bool Finish();
    // Stops and deletes the partial file.
    void Abort();

    bool IsOpen() const;
    const std::string& Path() const { return path_; }
    int64_t FramesWritten() const { return framesWritten_; }
    int64_t AudioFramesWritten() const { return audioFramesWritten_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // The temporary name the open recording is written under until it is finished; "" when none is open.
    const std::string& TemporaryPath() const;

private:
    struct Impl;
    bool Fail(const std::string& what);
    bool WriteFrame(const cv::Mat& image, double seconds); // seconds < 0: the next frame of a constant rate
    bool WriteYuv420(const cv::Mat& yuv, double seconds);
    bool EncodePicture(double seconds); // the picture in the video frame
    std::unique_ptr<Impl> impl_;
    std::string path_;
    int width_ = 0;
    int height_ = 0;
    int64_t framesWritten_ = 0;
    int64_t audioFramesWritten_ = 0;
};

} // namespace Tovrel::Senvale::Platform
