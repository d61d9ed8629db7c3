#pragma once
#include "platform/scene/Event.h"

namespace Tovrel::Senvale {

// What the effect controller reads of the video player beside it: the clip's length and time in seconds
// and the moment the clip reaches its end.
class IClipTimeline {
public:
    virtual ~IClipTimeline() = default;
    virtual double ClipLength() const = 0;
    virtual double CurrentClipTime() const = 0;
    virtual Platform::Event<>& ClipEndReached() = 0;
};

} // namespace Tovrel::Senvale
