/*
 * Multiplies a turn scaled by the frame's time onto the object's current rotation, keeping its
 * speed independent of frame rate.
 */
#include "behaviours/RatatingBeams.h"

#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

void RatatingBeams::OnUpdate() {
    const float d = kDegreesPerSecond * static_cast<float>(Clock::StepSeconds());
    Placement().rotationInParent = Placement().rotationInParent * Quaternion::Euler(d, d, 0);
}
