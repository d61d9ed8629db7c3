/*
 * Turns the newest sound into magnitudes per frequency. Push writes samples into one ring per
 * channel under a mutex; GetSpectrumData windows the newest of them into an FFT's input under the
 * same mutex, then transforms and scales with it free. The static functions at the end choose
 * whose sound is read: the source that was set, or else one analyzer fed by the shared mixer. The
 * cached transforms have no lock, so an analyzer's spectra must be read from one thread at a time.
 */
#include "platform/media/Spectrum.h"

#include <algorithm>
#include <cmath>

#include "platform/media/AudioMixer.h"

extern "C" {
#include <libavutil/tx.h>
}

namespace Tovrel::Senvale::Platform {

namespace {

// The bit test leaves just powers of two: 96 & 95 is 64, so 96 is refused, while 128 & 127 is 0.
bool ValidCount(int count) {
    return count >= 64 && count <= SpectrumAnalyzer::kMaxBins && (count & (count - 1)) == 0;
}

// The window is symmetric: x runs from 0 at i = 0 to 2 pi at i = n - 1, so n must be above 1.
double WindowAt(FftWindow w, int i, int n) {
    const double x = 2 * M_PI * i / (n - 1);
    switch (w) {
    case FftWindow::Rectangular:
        return 1;
    case FftWindow::Triangle:
        return 1 - std::fabs((i - (n - 1) / 2.0) / ((n - 1) / 2.0));
    case FftWindow::Hamming:
        return 0.54 - 0.46 * std::cos(x);
    case FftWindow::Hanning:
        return 0.5 - 0.5 * std::cos(x);
    case FftWindow::Blackman:
        return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x);
    case FftWindow::BlackmanHarris:
        return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return 1;
}

} // namespace

// One FFT size with its context and buffers.
struct SpectrumAnalyzer::Transform {
    int size = 0;
    AVTXContext* ctx = nullptr;
    av_tx_fn fn = nullptr;
    std::vector<AVComplexFloat> in, out;
    ~Transform() {
        if (ctx)
            av_tx_uninit(&ctx);
    }
};

SpectrumAnalyzer::SpectrumAnalyzer(int channels) : channels_(std::max(1, channels)) {
    history_.assign(channels_, std::vector<float>(2 * kMaxBins, 0.0f));
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

void SpectrumAnalyzer::Push(const float* interleaved, size_t frames, int channels) {
    if (!interleaved || channels <= 0)
        return;
    std::lock_guard lock(mutex_);
    const size_t ring = 2 * kMaxBins;
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels_ && c < channels; ++c)
            history_[c][written_ % ring] = interleaved[f * channels + c];
        ++written_;
    }
}

void SpectrumAnalyzer::Clear() {
    std::lock_guard lock(mutex_);
    for (auto& h : history_)
        std::fill(h.begin(), h.end(), 0.0f);
    written_ = 0;
}

bool SpectrumAnalyzer::GetSpectrumData(float* out, int count, int channel, FftWindow window) {
    if (!out || count <= 0)
        return false;
    std::fill(out, out + count, 0.0f);
    if (!ValidCount(count) || channel < 0 || channel >= channels_)
        return false;
    const int n = 2 * count;
    Transform* t = nullptr;
    for (auto& x : transforms_)
        if (x->size == n)
            t = x.get();
    if (!t) {
        auto made = std::make_unique<Transform>();
        made->size = n;
        float scale = 1.0f;
        // The vectors promise no SIMD alignment, hence AV_TX_UNALIGNED.
        if (av_tx_init(&made->ctx, &made->fn, AV_TX_FLOAT_FFT, 0, n, &scale, AV_TX_UNALIGNED) < 0)
            return false;
        made->in.resize(n);
        made->out.resize(n);
        t = made.get();
        transforms_.push_back(std::move(made));
    }
    double windowSum = 0;
    {
        std::lock_guard lock(mutex_);
        const size_t ring = 2 * kMaxBins;
        // The newest n samples, oldest first.
        for (int i = 0; i < n; ++i) {
            const size_t back = size_t(n - i);
            // Until enough was pushed, the older part is silence: with n = 128 and written_ = 100,
            // the first 28 inputs are 0 and i = 28 reads slot 0.
            float s = written_ >= back ? history_[channel][(written_ - back) % ring] : 0.0f;
            const double w = WindowAt(window, i, n);
            windowSum += w;
            t->in[i] = {float(s * w), 0.0f};
        }
    }
    t->fn(t->ctx, t->out.data(), t->in.data(), sizeof(AVComplexFloat));
    // A sine splits evenly between bin k and its mirror. With 128 rectangular points a full-scale
    // one gives 64 in each, and 64 x 2 / 128 is 1.
    const double norm = windowSum > 0 ? 2.0 / windowSum : 0;
    for (int k = 0; k < count; ++k)
        out[k] = float(std::hypot(t->out[k].re, t->out[k].im) * norm);
    return true;
}

namespace {
std::mutex g_listenerMutex;
std::shared_ptr<SpectrumSource> g_listener;
} // namespace

void ListenerSpectrum::SetSource(std::shared_ptr<SpectrumSource> source) {
    std::lock_guard lock(g_listenerMutex);
    g_listener = std::move(source);
}

// The scene's mix, as each frame of it is done.
std::shared_ptr<SpectrumSource> ListenerSpectrum::SceneMix() {
    static const std::shared_ptr<SpectrumAnalyzer> mix = [] {
        auto analyzer = std::make_shared<SpectrumAnalyzer>(AudioMixer::kChannels);
        // Held weakly, so the mixer's handler does not keep the analyzer alive and does nothing
        // once it is gone.
        std::weak_ptr<SpectrumAnalyzer> weak = analyzer;
        AudioMixer::Shared().frameMixed.Add([weak](const float* samples, size_t frames) {
            if (auto a = weak.lock())
                a->Push(samples, frames, AudioMixer::kChannels);
        });
        return analyzer;
    }();
    return mix;
}

// Hands out a shared copy, so a source replaced meanwhile lives on until its reader is done.
std::shared_ptr<SpectrumSource> ListenerSpectrum::Source() {
    std::lock_guard lock(g_listenerMutex);
    return g_listener;
}

bool ListenerSpectrum::GetSpectrumData(float* out, int count, int channel, FftWindow window) {
    if (auto source = Source())
        return source->GetSpectrumData(out, count, channel, window);
    // Comes before FrameSamples: the first call subscribes the analyzer, and a frame mixed earlier
    // would not reach it.
    auto mix = SceneMix();
    // Moves the mix on to this frame, which hands over the last one's sound if nobody else took it yet.
    AudioMixer::Shared().FrameSamples();
    return mix->GetSpectrumData(out, count, channel, window);
}

} // namespace Tovrel::Senvale::Platform
