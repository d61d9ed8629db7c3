/*
 * Passes a press or release to the pointer targets on one object, skipping components that are not
 * running, and reports whether a target was called.
 */
#include "platform/ui/PointerEvents.h"

namespace Tovrel::Senvale::Platform {

namespace {
template <class F> bool Deliver(SceneObject& object, F&& call) {
    bool any = false;
    for (auto* target : object.FindAll<PointerTarget>()) {
        // A target that is not a Component has no running state to ask for, so it is called.
        auto* c = dynamic_cast<Component*>(target);
        if (c && !c->IsRunning())
            continue;
        call(*target);
        any = true;
    }
    return any;
}
} // namespace

bool PressObject(SceneObject& object) {
    return Deliver(object, [](PointerTarget& t) { t.OnPointerPress(); });
}
bool ReleaseObject(SceneObject& object) {
    return Deliver(object, [](PointerTarget& t) { t.OnPointerRelease(); });
}

} // namespace Tovrel::Senvale::Platform
