/*
 * Stamps a recording with time and writes it on a worker thread. The Commit methods, called on the
 * main thread, copy pictures and sound into items that Push queues; Run takes them out in order
 * and passes them to writer_. The queue, the picture count and the failure and closing flags are
 * shared under mutex_, and changed_ signals both "work arrived" and "room freed". Start has to
 * succeed before commits count. FinishWriting then lets Run drain the queue, close the file and
 * post the result back through Engine::Post.
 */
#include "platform/capture/Recorder.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <sys/resource.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"

namespace Tovrel::Senvale::Platform {

namespace {
constexpr int kWorkerNice = 5; // below the frame loop, above background jobs

double WallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

RecorderClock::RecorderClock() {
    Engine* engine = Engine::CurrentOrNull();
    // Decided once, so the kind of time cannot switch in the middle of a recording.
    gameTime_ = !engine || engine->Options().fixedStep;
    start_ = Now();
}

// Real time is the engine's app time, so that a test can hand the engine a clock it steps.
double RecorderClock::Now() const {
    Engine* engine = Engine::CurrentOrNull();
    if (!engine)
        return WallSeconds();
    return gameTime_ ? engine->GameSeconds() : engine->AppSeconds();
}

double RecorderClock::Seconds() const {
    return Now() - start_;
}

MediaRecorder::MediaRecorder() = default;

MediaRecorder::~MediaRecorder() {
    *alive_ = false;
    if (worker_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            // Set under the lock so the worker cannot miss them between testing its condition and
            // going to sleep. The join must come before writer_.Abort, or two threads would use
            // the writer.
            abort_ = closing_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    writer_.Abort();
}

bool MediaRecorder::Failed() const {
    // mutex_ is not recursive, so callers must not hold it here.
    std::lock_guard lock(mutex_);
    return failed_;
}

bool MediaRecorder::Start(const std::string& path, const Options& options) {
    if (started_) {
        Log::Error("MediaRecorder: a recording is already running ('" + path_ + "')");
        return false;
    }
    // A write past the file-size limit must fail like a full disk, not end the app.
    std::signal(SIGXFSZ, SIG_IGN);
    options_ = options;
    path_ = path;
    Mp4Writer::Options w;
    w.width = options.width;
    w.height = options.height;
    w.fps = options.frameRate;
    w.videoBitrate = options.videoBitrate;
    w.keyframeInterval = options.keyframeInterval;
    w.audioSampleRate = options.sampleRate;
    w.audioChannels = options.channels;
    w.timestamped = true;
    // The encoder is opened on the worker, so that its own threads inherit the worker's lower priority
    // and the frame loop keeps the processor when the two compete.
    std::promise<bool> opened;
    auto ready = opened.get_future();
    // On Linux a priority set for a thread id affects that thread alone, so the main thread keeps
    // its own. The lambda is mutable because set_value changes the captured promise.
    worker_ = std::thread([this, path, w, opened = std::move(opened)]() mutable {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
        bool ok = writer_.Open(path, w);
        opened.set_value(ok);
        if (ok)
            Run();
    });
    // Blocks until the worker has tried to open the file. After a failure the thread is joined,
    // since assigning a new one to a joinable worker_ in a later Start would terminate the
    // program.
    if (!ready.get()) {
        worker_.join();
        return false;
    }
    // Stays set after FinishWriting, so one object makes at most one successful recording.
    started_ = true;
    return true;
}

bool MediaRecorder::Push(Item&& item, bool mayDrop) {
    std::unique_lock lock(mutex_);
    if (failed_)
        return false;
    bool picture = !item.picture.empty();
    // Only pictures count against the limit, and Run lowers the count after writing. With
    // queueFrames 8, seven queued pictures and one being written already make the next one wait or
    // be dropped.
    if (picture && queuedPictures_ >= options_.queueFrames) {
        if (mayDrop)
            return false;
        changed_.wait(lock, [&] { return queuedPictures_ < options_.queueFrames || failed_; });
        if (failed_)
            return false;
    }
    if (picture)
        ++queuedPictures_;
    queue_.push_back(std::move(item));
    lock.unlock();
    changed_.notify_all();
    return true;
}

void MediaRecorder::CommitFrame(const cv::Mat& picture, double seconds) {
    if (!IsRecording() || picture.empty())
        return;
    Item item;
    // A deep copy: assigning the Mat would share pixels the caller may overwrite before the worker
    // reads them.
    picture.copyTo(item.picture);
    item.seconds = seconds;
    Commit(std::move(item));
}

void MediaRecorder::CommitYuv420Frame(const Yuv420Input& planes, double seconds) {
    const cv::Size size = PictureSize();
    if (!IsRecording() || !planes.y || size.width < 2 || size.height < 2)
        return;
    Item item;
    Yuv420Layout::Copy(planes, size, item.picture);
    item.yuv420 = true;
    item.seconds = seconds;
    Commit(std::move(item));
}

void MediaRecorder::Commit(Item&& item) {
    // A refusal after a failed write is not counted as a drop, so the closing warning blames only
    // a full queue.
    if (Push(std::move(item), !options_.waitWhenFull))
        ++committed_;
    else if (!Failed())
        ++dropped_;
}

void MediaRecorder::CommitSamples(const float* samples, size_t frames) {
    if (!IsRecording() || options_.sampleRate <= 0 || frames == 0)
        return;
    Item item;
    // One frame holds a sample per channel: 480 stereo frames copy 960 floats.
    item.samples.assign(samples, samples + frames * options_.channels);
    Push(std::move(item), false); // sound is small; it never waits on pictures
}

void MediaRecorder::Run() {
    cv::Mat scaled;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
            // Abort leaves queued items unwritten, while closing alone still writes them, because
            // the loop ends only on an empty queue.
            if (abort_)
                return;
            if (queue_.empty())
                break; // closing and drained
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        bool ok = true;
        // Writing happens without the lock, so the main thread can go on queueing.
        if (item.yuv420) {
            ok = writer_.WriteYuv420FrameAt(item.picture, item.seconds);
        } else if (!item.picture.empty()) {
            const cv::Mat* frame = &item.picture;
            if (item.picture.cols != writer_.Width() || item.picture.rows != writer_.Height()) {
                cv::resize(item.picture, scaled, cv::Size(writer_.Width(), writer_.Height()), 0, 0,
                           cv::INTER_AREA);
                frame = &scaled;
            }
            ok = writer_.WriteVideoFrameAt(*frame, item.seconds);
        } else {
            ok =
                writer_.WriteAudio(item.samples.data(), item.samples.size() / std::max(1, options_.channels));
        }
        std::lock_guard lock(mutex_);
        if (!item.picture.empty())
            --queuedPictures_;
        if (!ok && !failed_) {
            // Zeroing the count releases a Push waiting for room. The loop keeps running until
            // closing_, because the result is reported only after FinishWriting.
            failed_ = true;
            error_ = "writing the recording failed";
            queue_.clear();
            queuedPictures_ = 0;
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        writer_.SetLastFrameLength(lastFrameLength_);
    }
    bool ok = !Failed() && writer_.Finish();
    std::string error;
    {
        std::lock_guard lock(mutex_);
        if (!ok) {
            // An earlier write error is kept, as it names the first cause.
            if (error_.empty())
                error_ = writer_.FramesWritten() == 0 ? "no frame was recorded" : "finishing the file failed";
            error = error_;
        }
    }
    if (!ok)
        writer_.Abort();
    auto done = std::move(done_);
    std::string path = ok ? path_ : "";
    // The recorder may be gone when the main thread runs this action. It therefore holds copies
    // instead of this, and skips the callback once alive_ has been released.
    std::weak_ptr<bool> alive = alive_;
    Engine::Post([done, path, error, alive] {
        if (alive.expired())
            return;
        if (done)
            done(path, error);
    });
}

void MediaRecorder::WaitForWorker() {
    // Before FinishWriting nothing has set closing_, so a join would never return.
    if (finishing_ && worker_.joinable())
        worker_.join();
}

void MediaRecorder::FinishWriting(Finished done, double lastFrameLength) {
    if (!started_ || finishing_) {
        Log::Error("MediaRecorder: no recording to finish");
        // Posted rather than called directly, so done does not run inside this call.
        if (done)
            Engine::Post([done] { done("", "no recording to finish"); });
        return;
    }
    finishing_ = true;
    if (dropped_ > 0)
        Log::Warning("MediaRecorder: " + std::to_string(dropped_) + " of " +
                     std::to_string(dropped_ + committed_) +
                     " frames were dropped because the encoder fell behind ('" + path_ + "')");
    {
        std::lock_guard lock(mutex_);
        // Stored under the same lock as closing_, so a worker that sees closing_ also sees these
        // values.
        done_ = std::move(done);
        lastFrameLength_ = lastFrameLength;
        closing_ = true;
    }
    changed_.notify_all();
}

} // namespace Tovrel::Senvale::Platform
