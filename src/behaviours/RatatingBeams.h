#pragma once
#include "platform/scene/Component.h"

// Turns at 11 degrees per second about its own X and Y axes.
class RatatingBeams : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(RatatingBeams)
    static constexpr float kDegreesPerSecond = 11;

protected:
    void OnUpdate() override;
};
