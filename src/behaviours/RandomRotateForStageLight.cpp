/*
 * Draws a random phase at start, then sets the rotation from the app's running time on each
 * update, so no error builds up between frames.
 */
#include "behaviours/RandomRotateForStageLight.h"

#include <algorithm>
#include <cmath>

#include "platform/assets/AssetFields.h"
#include "platform/assets/Random.h"
#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

void RandomRotateForStageLight::VisitFields(FieldVisitor& v) {
    Fields::Curve(v, "_mainAnim", _mainAnim);
    v.Value("speed", speed);
    v.Value("rotateStart", rotateStart);
    v.Value("rotateEnd", rotateEnd);
    v.Value("offsetAdd", offsetAdd);
}

void RandomRotateForStageLight::OnStart() {
    offsetAdd = Random::Range(0.0f, 1.0f);
}

void RandomRotateForStageLight::OnUpdate() {
    // The remainder loops the time over 0 to 1: phase 0.3, speed 0.5 and 3 seconds give 1.8, hence
    // 0.8.
    const float t = std::fmod(offsetAdd + speed * static_cast<float>(Clock::AppSeconds()), 1.0f);
    // Linear interpolation takes the curve's value clamped to 0..1.
    const float s = std::clamp(_mainAnim.Evaluate(t), 0.0f, 1.0f);
    const Vector3 e = rotateStart + (rotateEnd - rotateStart) * s;
    Placement().rotationInParent = Quaternion::Euler(e.x, e.y, e.z);
}
