/*
 * Shows the current value as the image's fill, then steps it, clamping at 0 and 1 and flipping the
 * step's sign there.
 */
#include "behaviours/bearspeak.h"

#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;

void bearspeak::VisitFields(FieldVisitor& v) {
    v.Value("h", h);
    v.Value("value", value);
}

void bearspeak::OnUpdate() {
    if (auto* image = Find<Image>())
        image->fill = value;
    value += h;
    if (value >= 1) {
        value = 1;
        h = -h;
    } else if (value <= 0) {
        value = 0;
        h = -h;
    }
}
