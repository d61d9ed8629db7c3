/*
 * Declares a gradient-driven colour component whose settings and running time are both public,
 * visited fields.
 */
#pragma once
#include "platform/assets/Curves.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {
class Image;
}

namespace Managers::Modules {

// Cycles a screen image's colour along a gradient, once every _timeForGradient seconds.
class RockerEffect : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(RockerEffect)
    Tovrel::Senvale::Platform::Image* _image = nullptr;
    Tovrel::Senvale::Platform::Gradient _gradient;
    float _timeForGradient = 1;
    // Seconds into the current cycle. The update takes it back to 0 once it exceeds
    // _timeForGradient, so the fraction passed to the gradient does not go above 1.
    float _timeLocal = 0;
    bool _isStartedAnim = false;

    void Open();
    void Close();
    void Init(Tovrel::Senvale::Platform::SceneObject* targetForEffect);

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnUpdate() override;
};

} // namespace Managers::Modules
