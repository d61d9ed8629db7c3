/*
 * Multiplies a turn built from the three amounts, the common speed and the frame's time onto the
 * current rotation, so the turn adds up from frame to frame.
 */
#include "behaviours/RotateAroundAxis.h"

#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

void RotateAroundAxis::VisitFields(FieldVisitor& v) {
    v.Value("_zAmount", _zAmount);
    v.Value("_xAmount", _xAmount);
    v.Value("_yAmount", _yAmount);
    v.Value("_rotationSpeed", _rotationSpeed);
}

void RotateAroundAxis::OnUpdate() {
    const float k = static_cast<float>(Clock::StepSeconds()) * _rotationSpeed;
    Placement().rotationInParent =
        Placement().rotationInParent * Quaternion::Euler(_zAmount * k, _xAmount * k, _yAmount * k);
}
