/*
 * Ties a button's click to a registered operation: OnCreate subscribes, and each click passes the
 * fields to CallOperation, which looks the operation up by name at that moment.
 */
#include "platform/assets/ClickBinding.h"

#include "platform/assets/ComponentRegistry.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::Platform {

void ClickBinding::VisitFields(FieldVisitor& v) {
    v.Ref("target", target);
    v.Value("component", component);
    v.Value("operation", operation);
    v.Ref("argument", argument);
}

void ClickBinding::OnCreate() {
    auto* button = Find<Button>();
    if (!button)
        return;
    // The handler captures a bare this, so it tests the weak token before reading target.
    std::weak_ptr<const void> alive = Lifetime();
    button->Clicked.SubscribeFromScene([this, alive] {
        if (alive.expired() || !target || target->IsDestroyed())
            return;
        CallOperation(*target, component, operation, argument);
    });
}

} // namespace Tovrel::Senvale::Platform
