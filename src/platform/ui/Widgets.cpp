#include "platform/ui/Widgets.h"

#include "platform/ui/Screen.h"

namespace Tovrel::Senvale::Platform {

Rect UiRect::ScreenRect() const {
    Rect parentRect{0, 0, static_cast<float>(Screen::Width()), static_cast<float>(Screen::Height())};
    if (auto* p = Placement().Parent())
        if (auto* prt = p->Object().Find<UiRect>()) parentRect = prt->ScreenRect();
    float minX = parentRect.x + anchorMin.x * parentRect.width;
    float minY = parentRect.y + anchorMin.y * parentRect.height;
    float maxX = parentRect.x + anchorMax.x * parentRect.width;
    float maxY = parentRect.y + anchorMax.y * parentRect.height;
    float w = (maxX - minX) + sizeDelta.x;
    float h = (maxY - minY) + sizeDelta.y;
    float anchorX = minX + (maxX - minX) * pivot.x + anchoredPosition.x;
    float anchorY = minY + (maxY - minY) * pivot.y + anchoredPosition.y;
    return {anchorX - w * pivot.x, anchorY - h * pivot.y, w, h};
}

void UiRect::VisitFields(FieldVisitor& v) {
    v.Value("anchorMin", anchorMin);
    v.Value("anchorMax", anchorMax);
    v.Value("sizeDelta", sizeDelta);
    v.Value("anchoredPosition", anchoredPosition);
    v.Value("pivot", pivot);
}

} // namespace Tovrel::Senvale::Platform
