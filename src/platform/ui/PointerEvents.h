#pragma once
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Platform {

// A component that takes the pointer going down and up on its own object (a touch, a mouse button).
class PointerTarget {
public:
    virtual ~PointerTarget() = default;
    virtual void OnPointerPress() = 0;
    virtual void OnPointerRelease() = 0;
};

// Hand a press or release to every running component of the object that takes them; false when none does.
bool PressObject(SceneObject& object);
bool ReleaseObject(SceneObject& object);

} // namespace Tovrel::Senvale::Platform
