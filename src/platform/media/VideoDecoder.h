#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// One decoded picture with its presentation time, in seconds from the start of the clip.
struct DecodedFrame {
    cv::Mat image; // CV_8UC3, BGR
    double pts = 0;
    int64_t index = 0; // position in the clip, from its time and frame rate
};

// Decodes a local video file with FFmpeg. Pictures are decoded ahead on a background thread into a
// small bounded queue, so memory stays flat whatever the clip's length. Not thread-safe itself: one
// owner (usually the main thread) calls it.
class VideoDecoder {
public:
    struct Options {
        size_t queueFrames = 6; // pictures decoded ahead of the reader
        double seekAhead = 1.0; // a jump further ahead than this (seconds) seeks instead of decoding through
        bool openAudio = true;  // look for an audio track
        int audioSampleRate = 48000; // PCM is resampled to this rate ...
        int audioChannels = 2;       // ... and channel count
    };

    VideoDecoder();
    explicit VideoDecoder(Options options);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Opens the file and decodes its first picture. On failure returns false; Error() names the file and
    // the reason.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }
    std::string Error() const;

    double Length() const { return length_; }
    cv::Size FrameSize() const { return size_; }
    double FramesPerSecond() const { return fps_; }
    int64_t FrameCount() const;

    // The picture the file shows at time t: the last one whose time is <= t (the first one for t before
    // it, the last one for t past the end). Going back or far ahead seeks. Blocks until that picture is
    // decoded. Returns nullptr only when nothing at all can be decoded.
    const DecodedFrame* FrameAt(double t);
    // The next picture in file order; false at the end of the clip or on an error.
    bool ReadNext(DecodedFrame& frame);
    // Back to the start: the next ReadNext gives the first picture again.
    void Rewind();
    // True once decoding stopped early on damaged or missing data; Error() says where.
    bool Damaged() const;

    // Audio: interleaved float PCM at Options' rate and channel count.
    bool HasAudio() const { return hasAudio_; }
    int AudioSampleRate() const { return options_.audioSampleRate; }
    int AudioChannels() const { return options_.audioChannels; }
    // Fills out with `frames` sample frames of the clip starting at time `start` (silence past the end or
    // where the track has no data). Reading on from where the last call ended decodes straight on.
    bool ReadAudio(double start, size_t frames, std::vector<float>& out);

private:
    struct Demux;
    struct AudioReader;

    void DecodeLoop();
    void RequestSeek(double t);
    bool PopUntil(double t); // advances current_ to the last picture with pts <= t
    void SetError(const std::string& text);

    Options options_;
    std::string path_;
    std::string error_;
    bool open_ = false;
    double length_ = 0;
    double fps_ = 0;
    cv::Size size_;
    bool hasAudio_ = false;

    std::unique_ptr<Demux> demux_; // owned by the decode thread while it runs
    std::unique_ptr<AudioReader> audio_;
    std::thread thread_;

    // Shared with the decode thread.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DecodedFrame> queue_;
    uint64_t generation_ = 0; // bumped at every seek; pictures of an older one are dropped
    double seekTarget_ = -1;  // >= 0 while a seek is asked for
    bool finished_ = false;   // the thread reached the end (or an error) for this generation
    bool stop_ = false;
    bool damaged_ = false;
    std::string threadError_;

    DecodedFrame current_;
    bool hasCurrent_ = false;
    bool currentHandedOut_ = false;
};

} // namespace Tovrel::Senvale::Platform
