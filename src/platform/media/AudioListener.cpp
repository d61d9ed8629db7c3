#include "platform/media/AudioListener.h"

#include <algorithm>
#include <deque>

#include "platform/base/Log.h"
#include "platform/media/AudioMixer.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Platform {

namespace {

// Collects the mix frame by frame; Read hands it on in order, silence where the mix has not come yet.
class MixFeed : public AudioFeed {
public:
    MixFeed() {
        id_ = AudioMixer::Shared().frameMixed.Add([this](const float* samples, size_t frames) {
            pending_.insert(pending_.end(), samples, samples + frames * AudioMixer::kChannels);
            // A recorder that stopped reading must not let this grow without bound: keep 10 s.
            const size_t cap = static_cast<size_t>(AudioMixer::kSampleRate) * AudioMixer::kChannels * 10;
            if (pending_.size() > cap)
                pending_.erase(pending_.begin(), pending_.end() - static_cast<long>(cap));
        });
    }
    ~MixFeed() override { AudioMixer::Shared().frameMixed.Remove(id_); }
    void Read(float* out, size_t frames) override {
        size_t want = frames * AudioMixer::kChannels;
        size_t have = std::min(want, pending_.size());
        std::copy(pending_.begin(), pending_.begin() + static_cast<long>(have), out);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(have));
        std::fill(out + have, out + want, 0.0f);
    }

private:
    int id_ = 0;
    std::deque<float> pending_;
};

} // namespace

std::unique_ptr<AudioFeed> AudioListener::OpenFeed(int sampleRate, int channels) {
    if (sampleRate != AudioMixer::kSampleRate || channels != AudioMixer::kChannels) {
        Log::Error("AudioListener: the mix is " + std::to_string(AudioMixer::kSampleRate) +
                   " Hz stereo, not " + std::to_string(sampleRate) + " Hz with " + std::to_string(channels) +
                   " channels");
        return nullptr;
    }
    return std::make_unique<MixFeed>();
}

std::string AudioListener::ListenerName() const {
    return Object().Name();
}

} // namespace Tovrel::Senvale::Platform
