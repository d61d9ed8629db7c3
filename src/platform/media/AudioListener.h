#pragma once
#include <memory>
#include <string>

#include "platform/media/AudioFeed.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

// What the scene's listener hears: the shared audio mix. A recording in listener mode opens a feed on it,
// which keeps each frame's mix from the moment it opens until the recorder takes it.
class AudioListener : public Component, public ListenerSound {
public:
    SENVALE_COMPONENT(AudioListener)
    std::unique_ptr<AudioFeed> OpenFeed(int sampleRate, int channels) override;
    std::string ListenerName() const override;
};

} // namespace Tovrel::Senvale::Platform
