#pragma once
#include "platform/scene/Component.h"
#include "platform/ui/PointerEvents.h"

namespace Tovrel::Senvale::Platform {
class Image;
}

namespace Tovrel::Utils::CaptureAndShare {

class CaptureAndSharePanel;

// The record button: a short press takes a photo, a hold past buttonHoldForRecordVideo records until the
// release or maxRecordTime. After a release it refuses presses until the preview is halfway out.
class RecBtnScript : public Senvale::Platform::Component, public Senvale::Platform::PointerTarget {
public:
    SENVALE_COMPONENT(RecBtnScript)

    Senvale::Platform::Image* fillImage = nullptr;
    Senvale::Platform::Image* upImage = nullptr;
    CaptureAndSharePanel* captureObj = nullptr;
    float maxRecordTime = 15;
    float buttonHoldForRecordVideo = 0.5f;
    float delayTime = 0;
    bool isRecAllow = true;
    bool record = false;
    bool buttonHold = false;
    bool isVideoEx = false;
    float animDelay = 0;
    float timer = 0;

    void OnPointerPress() override;
    void OnPointerRelease() override;
    void VisitFields(Senvale::Platform::FieldVisitor& v) override;

    // The app's running time: stepped in fixed-step runs, so that a scripted run is reproducible.
    static float Now();

protected:
    void OnStart() override;
    void OnUpdate() override;
    void OnDisable() override;

private:
    void EndRecordingFromButton();
    void SetFill(float amount);
    void SetFace(float r, float g, float b);
};

} // namespace Tovrel::Utils::CaptureAndShare
