#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace Tovrel::Senvale::Platform {

// Sound that a recording takes, at the recorder's rate and channel count.
class AudioFeed {
public:
    virtual ~AudioFeed() = default;
    // Fills `frames` interleaved sample frames of what was heard next (silence where there was nothing).
    virtual void Read(float* out, size_t frames) = 0;
};

// The audio output's format: the mix that listeners hear and recordings take.
struct AudioOutputFormat {
    static constexpr int SampleRate = 48000;
    static constexpr int Channels = 2;
};

// What a listener hears, offered by the component that mixes the scene's sound. A recording in listener
// mode opens a feed on the listener it was given.
class ListenerSound {
public:
    virtual ~ListenerSound() = default;
    virtual std::unique_ptr<AudioFeed> OpenFeed(int sampleRate, int channels) = 0;
    virtual std::string ListenerName() const = 0;
};

} // namespace Tovrel::Senvale::Platform
