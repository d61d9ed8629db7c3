#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

class Engine;

// The scene's sound: every playing source adds its samples for the current frame, and the sum is what the
// listener hears. Frames of sound follow game time: frame k covers the output samples from
// round(G_k * rate) to round((G_k + step) * rate), so a fixed-step run gives the same mix every time and
// a recording of it lasts exactly as long as its pictures.
class AudioMixer {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    // The one mix of the process.
    static AudioMixer& Shared();

    // Adds interleaved float PCM to this frame's mix. Other channel counts are mapped (mono to both
    // sides, more channels folded onto two); another rate is resampled linearly.
    void Mix(const float* samples, size_t frames, int channels, int sampleRate);

    // This frame's mix (interleaved stereo, clipped to -1 .. 1); FrameSamples() sample frames.
    const std::vector<float>& FrameMix();
    size_t FrameSamples();
    // End of this frame's span, in sample frames of game time.
    int64_t SamplesSoFar() const { return cursor_; }
    // Peak absolute value of this frame's mix, before clipping (0 for silence).
    float FramePeak();

    // Raised once per frame with the frame's mix, when the next frame starts or FrameMix() is first read.
    Event<const float*, size_t> frameMixed;

private:
    void Roll();
    void Announce();

    const Engine* engine_ = nullptr;
    long frame_ = -1;
    int64_t cursor_ = 0;
    std::vector<float> sum_;
    std::vector<float> out_;
    bool outReady_ = false;
    bool announced_ = false;
};

} // namespace Tovrel::Senvale::Platform
