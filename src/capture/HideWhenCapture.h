#pragma once
#include "platform/scene/Component.h"

namespace Tovrel::Utils::CaptureAndShare {

// Makes its UI element invisible in the frame a photo is read from: opacity 0 when a photo starts, 1 when
// it ends. Needs a GroupOpacity on its own object.
class HideWhenCapture : public Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(HideWhenCapture)
    static constexpr int CodeVersion = 102;

protected:
    void OnCreate() override;
    void OnDestroy() override;

private:
    void SetOpacity(float alpha);
    int startId_ = 0, endId_ = 0;
};

} // namespace Tovrel::Utils::CaptureAndShare
