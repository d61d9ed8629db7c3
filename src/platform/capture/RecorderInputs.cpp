#include "platform/capture/RecorderInputs.h"

#include <cmath>

#include "platform/base/Log.h"
#include "platform/capture/ScreenOutputs.h"
#include "platform/loop/Engine.h"
#include "platform/render/Compositor.h"

namespace Tovrel::Senvale::Platform {

CameraInput::CameraInput(MediaRecorder& recorder, const RecorderClock& clock, std::vector<Camera*>)
    : recorder_(recorder), clock_(clock), compositor_(Compositor::Current()) {
    if (!compositor_) {
        Log::Error("CameraInput: nothing renders the screen, so there is nothing to record");
        return;
    }
    subscription_ = compositor_->frameRendered.Add([this](const cv::Mat& frame) {
        double t = clock_.Seconds();
        // The first frame lasts one frame step, so a recording of one frame still holds a frame's sound.
        length_ = last_ >= 0 ? t - last_ : Clock::StepSeconds();
        last_ = t;
        ++frames_;
        // The screen file's 4:2:0 of this frame, when it has the recording's size: half the bytes to copy,
        // and no second conversion on the worker. The same bytes reach the file either way.
        Yuv420Input planes;
        if (frame.size() == recorder_.PictureSize() && ScreenOutputs::ConvertedScreen(*compositor_, planes))
            recorder_.CommitYuv420Frame(planes, t);
        else
            recorder_.CommitFrame(frame, t);
    });
}

CameraInput::~CameraInput() {
    Dispose();
}

void CameraInput::Dispose() {
    if (compositor_ && Compositor::Current() == compositor_)
        compositor_->frameRendered.Remove(subscription_);
    compositor_ = nullptr;
}

AudioInput::AudioInput(MediaRecorder& recorder, const RecorderClock& clock, std::unique_ptr<AudioFeed> feed)
    : recorder_(recorder), clock_(clock), feed_(std::move(feed)), compositor_(Compositor::Current()) {
    // Sound follows the rendered frames, so the last picture and the last sound end together.
    if (compositor_)
        subscription_ = compositor_->frameRendered.Add([this](const cv::Mat&) { TopUp(clock_.Seconds()); });
}

AudioInput::~AudioInput() {
    if (compositor_ && Compositor::Current() == compositor_)
        compositor_->frameRendered.Remove(subscription_);
}

void AudioInput::TopUp(double seconds) {
    const auto& o = recorder_.GetOptions();
    if (!feed_ || o.sampleRate <= 0)
        return;
    int64_t due = static_cast<int64_t>(std::llround(std::max(0.0, seconds) * o.sampleRate));
    if (due <= written_)
        return;
    size_t frames = static_cast<size_t>(due - written_);
    buffer_.resize(frames * o.channels);
    feed_->Read(buffer_.data(), frames);
    recorder_.CommitSamples(buffer_.data(), frames);
    written_ = due;
}

void AudioInput::Dispose(double endSeconds) {
    if (compositor_ && Compositor::Current() == compositor_)
        compositor_->frameRendered.Remove(subscription_);
    compositor_ = nullptr;
    TopUp(endSeconds);
    feed_.reset();
}

} // namespace Tovrel::Senvale::Platform
