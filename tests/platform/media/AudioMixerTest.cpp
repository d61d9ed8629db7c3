/*
 * Checks that sources played in one engine frame are summed, and that a source at another rate is
 * resampled. Engine::Step() begins a frame, Mix() adds to it, and FrameMix(), FramePeak() and
 * FrameSamples() then read it. The engine's frame rate sets how many samples a frame holds, so
 * each test makes its own Engine before using the shared mixer.
 */
#include <gtest/gtest.h>

#include "platform/loop/Engine.h"
#include "platform/media/AudioMixer.h"

using namespace Tovrel::Senvale::Platform;

TEST(AudioMixerTest, FramesFollowGameTimeAndSourcesAddUp) {
    Engine engine({.fixedStep = true, .fps = 30});
    AudioMixer& mixer = AudioMixer::Shared();
    std::vector<float> a(1600 * 2, 0.25f), mono(1600, 0.5f), loud(1600 * 2, 0.9f);
    int64_t total = 0;
    for (int f = 0; f < 90; ++f) {
        engine.Step();
        if (f == 10) {
            mixer.Mix(a.data(), 1600, 2, AudioMixer::kSampleRate);
            mixer.Mix(mono.data(), 1600, 1, AudioMixer::kSampleRate);
            const auto& mix = mixer.FrameMix();
            ASSERT_EQ(mix.size(), 1600u * 2);
            EXPECT_FLOAT_EQ(mix[0], 0.75f); // both sides get the mono source
            EXPECT_FLOAT_EQ(mix[1], 0.75f);
        } else if (f == 11) {
            mixer.Mix(loud.data(), 1600, 2, AudioMixer::kSampleRate);
            mixer.Mix(loud.data(), 1600, 2, AudioMixer::kSampleRate);
            // The peak is taken before clipping: 0.9 + 0.9 = 1.8, while the samples handed out
            // stop at 1.0.
            EXPECT_NEAR(mixer.FramePeak(), 1.8f, 1e-6);
            EXPECT_FLOAT_EQ(mixer.FrameMix()[0], 1.0f); // clipped when handed out
        } else if (f == 12) {
            EXPECT_EQ(mixer.FramePeak(), 0.0f); // a source that stops falls silent
        }
        total += static_cast<int64_t>(mixer.FrameSamples());
    }
    // Three seconds of frames are three seconds of sound, to the sample.
    EXPECT_EQ(total, 3 * AudioMixer::kSampleRate);
}

TEST(AudioMixerTest, AnotherRateIsResampled) {
    Engine engine({.fixedStep = true, .fps = 25});
    engine.Step();
    AudioMixer& mixer = AudioMixer::Shared();
    ASSERT_EQ(mixer.FrameSamples(), 1920u);
    std::vector<float> ramp(960 * 2);
    for (size_t i = 0; i < 960; ++i)
        ramp[2 * i] = ramp[2 * i + 1] = float(i) / 960;
    mixer.Mix(ramp.data(), 960, 2, 24000);
    const auto& mix = mixer.FrameMix();
    // From 24000 to 48000, output 1000 falls on input 500 and output 1001 halfway to input 501, so
    // it has to be interpolated.
    EXPECT_NEAR(mix[2 * 1000], 500.0f / 960, 1e-4);
    EXPECT_NEAR(mix[2 * 1001], 500.5f / 960, 1e-4);
}
