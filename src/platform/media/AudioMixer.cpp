/*
 * Builds one block of stereo sound per engine frame. Mixing and reading go through Roll, which
 * notices a new frame index, hands out the finished block if nobody has read it yet, and opens a
 * silent one. Mix adds into sum_; Announce clips that into out_ and raises the event. Nothing here
 * runs by itself, so an unread block waits for the next such call.
 */
#include "platform/media/AudioMixer.h"

#include <algorithm>
#include <cmath>

#include "platform/loop/Engine.h"

namespace Tovrel::Senvale::Platform {

AudioMixer& AudioMixer::Shared() {
    static AudioMixer mixer;
    return mixer;
}

void AudioMixer::Roll() {
    Engine* engine = Engine::CurrentOrNull();
    if (!engine)
        return;
    if (engine != engine_) {
        // A new engine starts a new timeline.
        engine_ = engine;
        frame_ = -1;
        cursor_ = 0;
    }
    const long frame = engine->FrameIndex();
    if (frame == frame_)
        return;
    // Must come before sum_ is cleared below, as it still holds the previous frame's sound.
    if (frame_ >= 0 && !announced_)
        Announce();
    frame_ = frame;
    // Frames nobody mixed into or listened to are gone: this frame starts where its game time does.
    cursor_ = std::max(cursor_, static_cast<int64_t>(std::llround(engine->GameSeconds() * kSampleRate)));
    // Rounding the end, not the length, keeps errors from adding up: at 36 fps the blocks are
    // 1333, 1334 and 1333 frames, 4000 in all.
    const int64_t end = std::llround((engine->GameSeconds() + engine->StepSeconds()) * kSampleRate);
    const int64_t frames = std::max<int64_t>(0, end - cursor_);
    cursor_ += frames;
    sum_.assign(static_cast<size_t>(frames) * kChannels, 0.0f);
    outReady_ = false;
    announced_ = false;
}

void AudioMixer::Mix(const float* samples, size_t frames, int channels, int sampleRate) {
    Roll();
    if (!samples || frames == 0 || channels <= 0 || sampleRate <= 0 || sum_.empty())
        return;
    const size_t have = sum_.size() / kChannels;
    // Sources keep their own clocks; what runs past this frame's span is dropped, what is short stays silent.
    const double step = double(sampleRate) / kSampleRate;
    for (size_t i = 0; i < have; ++i) {
        // Position in the source: at 24000 Hz step is 0.5, so output frame 3 reads 1.5, halfway
        // between source frames 1 and 2.
        const double at = i * step;
        const size_t j = static_cast<size_t>(at);
        if (j >= frames)
            break;
        const double f = at - j;
        const size_t k = std::min(j + 1, frames - 1);
        auto sample = [&](size_t n, int c) { return samples[n * channels + std::min(c, channels - 1)]; };
        for (int c = 0; c < kChannels; ++c) {
            float v;
            if (channels <= 2) {
                v = float(sample(j, c) * (1 - f) + sample(k, c) * f);
            } else {
                // Fold extra channels onto the two sides.
                double a = 0, b = 0;
                int n = 0;
                // With six channels the left takes 0, 2 and 4 and the right 1, 3 and 5, each
                // averaged over three.
                for (int s = c; s < channels; s += 2, ++n) {
                    a += samples[j * channels + s];
                    b += samples[k * channels + s];
                }
                v = float((a * (1 - f) + b * f) / std::max(1, n));
            }
            sum_[i * kChannels + c] += v;
        }
    }
    // Later reads of FrameMix() include this sound, but an event already raised for the frame is
    // not raised again.
    outReady_ = false;
}

const std::vector<float>& AudioMixer::FrameMix() {
    Roll();
    Announce();
    return out_;
}

void AudioMixer::Announce() {
    if (!outReady_) {
        out_.resize(sum_.size());
        for (size_t i = 0; i < sum_.size(); ++i)
            out_[i] = std::clamp(sum_[i], -1.0f, 1.0f);
        outReady_ = true;
    }
    if (!announced_) {
        // Set before the call, so a handler that calls FrameMix() does not raise the same mix
        // again.
        announced_ = true;
        frameMixed.Invoke(out_.data(), out_.size() / kChannels);
    }
}

size_t AudioMixer::FrameSamples() {
    Roll();
    return sum_.size() / kChannels;
}

float AudioMixer::FramePeak() {
    Roll();
    float peak = 0;
    for (float v : sum_)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

} // namespace Tovrel::Senvale::Platform
