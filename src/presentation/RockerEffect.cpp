/*
 * Runs a repeating colour animation on an image and switches the image and the component on and
 * off together.
 */
#include "presentation/RockerEffect.h"

#include "platform/assets/AssetFields.h"
#include "platform/loop/Engine.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;

namespace Managers::Modules {

void RockerEffect::VisitFields(FieldVisitor& v) {
    v.Ref("_image", _image);
    Fields::ColorGradient(v, "_gradient", _gradient);
    v.Value("_timeForGradient", _timeForGradient);
    v.Value("_timeLocal", _timeLocal);
    v.Value("_isStartedAnim", _isStartedAnim);
}

void RockerEffect::Open() {
    if (_image)
        _image->SetEnabled(true);
    SetEnabled(true);
}

void RockerEffect::Close() {
    if (_image)
        _image->SetEnabled(false);
    SetEnabled(false);
}

void RockerEffect::Init(SceneObject*) {}

void RockerEffect::OnUpdate() {
    float t = _timeLocal + static_cast<float>(Clock::StepSeconds());
    if (t > _timeForGradient)
        t = 0;
    _timeLocal = t;
    if (_image)
        _image->color = _gradient.Evaluate(t / _timeForGradient);
}

} // namespace Managers::Modules
