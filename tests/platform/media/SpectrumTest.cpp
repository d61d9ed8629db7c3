/*
 * Feeds a known sine to SpectrumAnalyzer and checks the level of each bin, then reads the same
 * tone through ListenerSpectrum. The listener takes its sound from the shared mixer unless
 * SetSource() names an analyzer. That choice is global, so the test clears it before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/loop/Engine.h"
#include "platform/media/AudioMixer.h"
#include "platform/media/Spectrum.h"

using namespace Tovrel::Senvale::Platform;

TEST(Spectrum, ASineReadsItsAmplitudeInItsBinAndSilenceElsewhere) {
    constexpr int rate = 48000, bins = 64;
    // Each of the 64 bins covers 24000 / 64 = 375 Hz, so a tone of 8 * 375 = 3000 Hz belongs in
    // bin 8.
    const double binHz = rate / 2.0 / bins; // 375 Hz
    SpectrumAnalyzer analyzer(2);
    std::vector<float> stereo;
    for (int i = 0; i < 9600; ++i) { // longer than a frame of the mix at 10 fps
        stereo.push_back(float(0.5 * std::sin(2 * M_PI * 8 * binHz * i / rate))); // left: 3 kHz
        stereo.push_back(0.0f);                                                   // right: silence
    }
    analyzer.Push(stereo.data(), stereo.size() / 2, 2);
    // The right side starts at 1, so the zeros expected later must have been written by the call.
    std::vector<float> left(bins), right(bins, 1.0f);
    ASSERT_TRUE(analyzer.GetSpectrumData(left.data(), bins, 0, FftWindow::BlackmanHarris));
    ASSERT_TRUE(analyzer.GetSpectrumData(right.data(), bins, 1, FftWindow::BlackmanHarris));
    EXPECT_EQ(std::max_element(left.begin(), left.end()) - left.begin(), 8);
    EXPECT_NEAR(left[8], 0.5f, 0.01f);
    EXPECT_LT(left[20], 1e-3f) << "Blackman-Harris keeps the leak close to the tone";
    EXPECT_LT(left[1], 1e-3f);
    EXPECT_EQ(*std::max_element(right.begin(), right.end()), 0.0f);

    // Sizes a spectrum cannot have, and channels the sound lacks, read as silence.
    std::vector<float> odd(100, 1.0f);
    EXPECT_FALSE(analyzer.GetSpectrumData(odd.data(), 100, 0, FftWindow::BlackmanHarris));
    EXPECT_EQ(*std::max_element(odd.begin(), odd.end()), 0.0f);
    EXPECT_FALSE(analyzer.GetSpectrumData(left.data(), bins, 5, FftWindow::Rectangular));

    // What the listener hears is the scene's mix, a frame after it is made.
    ListenerSpectrum::SetSource(nullptr);
    std::vector<float> heard(bins, 1.0f);
    {
        Engine engine{{.fixedStep = true, .fps = 10}};
        engine.Step();
        AudioMixer::Shared().Mix(stereo.data(), stereo.size() / 2, 2, rate);
        // Ends the frame that received the sound; only then can the listener hear it.
        engine.Step();
        EXPECT_TRUE(ListenerSpectrum::GetSpectrumData(heard.data(), bins, 0, FftWindow::BlackmanHarris));
        EXPECT_EQ(std::max_element(heard.begin(), heard.end()) - heard.begin(), 8) << "the mix's tone";
        EXPECT_NEAR(heard[8], 0.5f, 0.02f);
    }
    auto shared = std::make_shared<SpectrumAnalyzer>(2);
    shared->Push(stereo.data(), stereo.size() / 2, 2);
    ListenerSpectrum::SetSource(shared);
    // The engine is gone by now, so this reading comes from the analyzer that was set.
    EXPECT_TRUE(ListenerSpectrum::GetSpectrumData(heard.data(), bins, 0, FftWindow::BlackmanHarris));
    EXPECT_NEAR(heard[8], 0.5f, 0.01f);
    ListenerSpectrum::SetSource(nullptr);
}
