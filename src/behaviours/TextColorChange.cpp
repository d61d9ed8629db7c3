#include "behaviours/TextColorChange.h"

#include "platform/assets/AssetFields.h"

using namespace Tovrel::Senvale::Platform;

void TextColorChange::VisitFields(FieldVisitor& v) {
    v.Value("count", count);
    v.Value("h", h);
    Fields::RefList(v, "text", text);
    v.Value("colorFStart", colorFStart);
    v.Value("colorFEnd", colorFEnd);
    v.Value("interval", interval);
    v.Value("color", color);
}

void TextColorChange::OnStart() {
    StartRepeatingTimer([this] { Step(); }, 0, kStepSeconds);
}

void TextColorChange::Step() {
    const int n = static_cast<int>(text.size());
    for (int i = 0; i < n; ++i) {
        if (!text[i])
            continue;
        const Vector3& c = count - interval < i && i < count + interval ? colorFEnd : colorFStart;
        text[i]->color = {c.x, c.y, c.z, 1};
    }
    count += h;
    if (count == 0 || count == n - 1)
        h = -h;
}
