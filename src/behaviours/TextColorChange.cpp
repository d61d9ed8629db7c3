#include "behaviours/TextColorChange.h"

#include <cstdint>
#include <limits>

#include "platform/assets/AssetFields.h"

using namespace Tovrel::Senvale::Platform;

void TextColorChange::VisitFields(FieldVisitor& v) {
    // Bounded so that the window's edges and its steps stay far from overflowing.
    v.Value("count", count, -kMaxPosition, kMaxPosition);
    v.Value("h", h, -kMaxPosition, kMaxPosition);
    Fields::RefList(v, "text", text);
    v.Value("colorFStart", colorFStart);
    v.Value("colorFEnd", colorFEnd);
    v.Value("interval", interval, -kMaxPosition, kMaxPosition);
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
        const long long at = count, half = interval;
        const Vector3& c = at - half < i && i < at + half ? colorFEnd : colorFStart;
        text[i]->color = {c.x, c.y, c.z, 1};
    }
    // A step that never meets either end (h of 3 over five texts) runs on; it wraps around as a 32-bit
    // count does rather than overflow.
    count = static_cast<int>(static_cast<uint32_t>(count) + static_cast<uint32_t>(h));
    if (count == 0 || count == n - 1)
        h = h == std::numeric_limits<int>::min() ? h : -h;
}
