#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/media/ColourConversion.h"

#include "platform/capture/Mp4Writer.h"
#include "platform/media/AudioFeed.h"

namespace Tovrel::Senvale::Platform {

// What a recording's frames and sound are stamped with, in seconds from its start. In fixed-step runs it
// follows game time, so a recording made faster than real time (--fast) still plays at the game's
// speed; in real-time runs it follows the wall clock. Main thread.
class RecorderClock {
public:
    RecorderClock(); // follows the current engine's kind of time, starting now
    double Seconds() const;
    bool FollowsGameTime() const { return gameTime_; }

private:
    double Now() const;
    bool gameTime_ = true;
    double start_ = 0;
};

// An MP4 recording (H.264, AAC) written by a worker thread. The main thread only copies each picture
// into a bounded queue. When the queue is full, a real-time recording drops the picture and counts it
// (the count is logged when the recording ends); a fixed-step recording waits for the worker, so every
// frame of a reproducible run reaches the file.
class MediaRecorder {
public:
    struct Options {
        int width = 0, height = 0;
        double frameRate = 30; // nominal; frames carry their own times
        int sampleRate = 0;    // 0: no sound track
        int channels = 0;
        int64_t videoBitrate = 5909760;
        int keyframeInterval = 0;
        size_t queueFrames = 8;
        bool waitWhenFull = true;
    };
    // Either the finished file's path and "" or "" and the reason it failed.
    using Finished = std::function<void(const std::string& path, const std::string& error)>;

    MediaRecorder();
    ~MediaRecorder(); // an unfinished recording is discarded
    MediaRecorder(const MediaRecorder&) = delete;
    MediaRecorder& operator=(const MediaRecorder&) = delete;

    // Opens the file (under its temporary name) and starts the worker. False, logged, when it cannot.
    bool Start(const std::string& path, const Options& options);
    // Main thread: copies the picture (BGR or BGRA, any size: the worker scales it).
    void CommitFrame(const cv::Mat& picture, double seconds);
    // Main thread: copies a picture of PictureSize() already converted to 4:2:0 as the writer would convert
    // it, half the bytes of its BGR, which the worker then need not convert.
    void CommitYuv420Frame(const Yuv420Input& planes, double seconds);
    // The size of the pictures in the file (the options' size rounded down to even).
    cv::Size PictureSize() const { return {options_.width & ~1, options_.height & ~1}; }
    // Main thread: interleaved samples at the options' rate and channel count.
    void CommitSamples(const float* samples, size_t frames);
    // Ends the recording; `done` runs on the main thread once the file is finished or has failed.
    // lastFrameLength: how long the last picture shows (0: one nominal frame).
    void FinishWriting(Finished done, double lastFrameLength = 0);

    // After FinishWriting: blocks until the worker is done (its result is then posted for the next frame).
    // Fixed-step runs use it so that a recording ends in the same frame however fast the machine is.
    void WaitForWorker();
    bool IsRecording() const { return started_ && !finishing_; }
    const Options& GetOptions() const { return options_; }
    int64_t FramesCommitted() const { return committed_; }
    int64_t FramesDropped() const { return dropped_; }
    // Set by the worker when a write failed; later frames are not queued.
    bool Failed() const;

private:
    struct Item {
        cv::Mat picture;
        bool yuv420 = false; // the picture is in Yuv420Layout
        double seconds = 0;
        std::vector<float> samples;
    };
    void Run();
    bool Push(Item&& item, bool mayDrop);
    void Commit(Item&& item);

    Options options_;
    std::string path_;
    Mp4Writer writer_;
    std::thread worker_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    size_t queuedPictures_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    bool abort_ = false;
    std::string error_;
    bool started_ = false;
    bool finishing_ = false;
    int64_t committed_ = 0;
    int64_t dropped_ = 0;
    Finished done_;
    double lastFrameLength_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace Tovrel::Senvale::Platform
