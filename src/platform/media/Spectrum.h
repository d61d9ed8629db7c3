#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

struct AVTXContext;

namespace Tovrel::Senvale::Platform {

enum class FftWindow { Rectangular, Triangle, Hamming, Hanning, Blackman, BlackmanHarris };

// Something whose sound can be looked at as a spectrum.
class SpectrumSource {
public:
    virtual ~SpectrumSource() = default;
    // Fills out[0..count) with the magnitudes of the newest sound of channel: bin k covers k x (rate / 2 /
    // count) Hz. count is a power of two from 64 to 8192; otherwise, or for a channel it does not have,
    // the spectrum is all zeros and false is given.
    virtual bool GetSpectrumData(float* out, int count, int channel, FftWindow window) = 0;
};

// Keeps the newest samples of a sound and gives their spectrum: an FFT of 2 x count samples through
// libavutil, windowed, scaled so that a full-scale sine at a bin's frequency reads 1 there. Fed from the
// thread that makes the sound; read on the main thread.
class SpectrumAnalyzer : public SpectrumSource {
public:
    static constexpr int kMaxBins = 8192;
    explicit SpectrumAnalyzer(int channels = 2);
    ~SpectrumAnalyzer() override;
    SpectrumAnalyzer(const SpectrumAnalyzer&) = delete;
    SpectrumAnalyzer& operator=(const SpectrumAnalyzer&) = delete;

    // Interleaved float samples; channels beyond the analyzer's own are left out.
    void Push(const float* interleaved, size_t frames, int channels);
    void Clear();
    bool GetSpectrumData(float* out, int count, int channel, FftWindow window) override;

private:
    struct Transform;
    int channels_;
    std::mutex mutex_;
    std::vector<std::vector<float>> history_; // per channel, ring of 2 x kMaxBins
    size_t written_ = 0;
    std::vector<std::unique_ptr<Transform>> transforms_;
};

// What the scene's listener hears: the scene's audio mix (AudioMixer::Shared()), frame by frame as it is
// done, unless a source is set in its place (nullptr goes back to the mix).
class ListenerSpectrum {
public:
    static void SetSource(std::shared_ptr<SpectrumSource> source);
    static std::shared_ptr<SpectrumSource> Source();
    static std::shared_ptr<SpectrumSource> SceneMix();
    static bool GetSpectrumData(float* out, int count, int channel, FftWindow window);
};

} // namespace Tovrel::Senvale::Platform
