#pragma once
#include <optional>
#include <string>

#include "core/VideoTimeline.h"

namespace Tovrel::Senvale {

// The runtime form of one timeline entry, built by the video player and driven by the effect controller.
class Effect {
public:
    // Reads the entry's times; a bad time text fails here, with the error of Duration::Parse.
    explicit Effect(const VideoTimeline& entry);

    std::optional<std::string> effectDescription; // package descriptor
    float timeline = 0;                           // start, milliseconds
    float endtimeline = 0;                        // end, milliseconds; 0 means no end
    bool isPersistent = false;
    bool isFullScreen = false;
    std::string effectPath; // local path of the cached package, "" when it is not cached
};

} // namespace Tovrel::Senvale
