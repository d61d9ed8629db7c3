/*
 * Computes UI boxes in screen pixels and hands texts to the drawing that lays them out. Boxes are
 * worked out afresh through the parents on each call. A text's layout and its picture go through
 * the same drawing_ with settings built the same way, and both pass LayoutRebuilt along for new
 * layouts.
 */
#include "platform/ui/Widgets.h"

#include "platform/ui/Screen.h"

#include <algorithm>
#include <cmath>

namespace Tovrel::Senvale::Platform {

Rect UiRect::ScreenRect() const {
    // Stays the whole screen for a root, and also when the direct parent has no UiRect.
    Rect parentRect{0, 0, static_cast<float>(Screen::Width()), static_cast<float>(Screen::Height())};
    if (auto* p = Placement().Parent())
        if (auto* prt = p->Object().Find<UiRect>())
            parentRect = prt->ScreenRect();
    float minX = parentRect.x + anchorLow.x * parentRect.width;
    float minY = parentRect.y + anchorLow.y * parentRect.height;
    float maxX = parentRect.x + anchorHigh.x * parentRect.width;
    float maxY = parentRect.y + anchorHigh.y * parentRect.height;
    // With the default fields on a 720x1280 screen both anchors fall on (360, 640), the box is
    // 100x100 and its lower left corner is (310, 590).
    float w = (maxX - minX) + sizeOffset.x;
    float h = (maxY - minY) + sizeOffset.y;
    float anchorX = minX + (maxX - minX) * pivotPoint.x + anchorOffset.x;
    float anchorY = minY + (maxY - minY) * pivotPoint.y + anchorOffset.y;
    return {anchorX - w * pivotPoint.x, anchorY - h * pivotPoint.y, w, h};
}

void UiRect::VisitFields(FieldVisitor& v) {
    v.Value("anchorLow", anchorLow);
    v.Value("anchorHigh", anchorHigh);
    v.Value("sizeOffset", sizeOffset);
    v.Value("anchorOffset", anchorOffset);
    v.Value("pivotPoint", pivotPoint);
}

TextSettings Text::Settings(float width, float height) const {
    TextSettings s;
    s.fontSize = float(fontSize);
    s.typeStyle = typeStyle;
    s.color = {color.r, color.g, color.b, 1}; // the colour's alpha fades the whole text as opacity does
    s.alignment = alignment;
    s.wrap = wrap;
    s.markup = markup;
    s.lineSpacing = lineSpacing;
    // A negative sizeOffset can make a box empty or negative; the text then gets one pixel.
    s.width = std::max(1.0f, width);
    s.height = std::max(1.0f, height);
    return s;
}

const TextLayout& Text::LayoutFor(float width, float height) const {
    auto* self = const_cast<Text*>(this);
    return drawing_.Layout(text, Settings(width, height), [self](TextLayout& l) { self->LayoutRebuilt(l); });
}

const TextLayout& Text::CurrentLayout() const {
    Rect r{0, 0, 1, 1};
    if (auto* rt = Find<UiRect>())
        r = rt->ScreenRect();
    // Rounding keeps a shift by a fraction of a pixel from counting as a new size.
    return LayoutFor(std::round(r.width), std::round(r.height));
}

const cv::Mat& Text::Picture(float width, float height) const {
    auto* self = const_cast<Text*>(this);
    return drawing_.Picture(text, Settings(width, height), [self](TextLayout& l) { self->LayoutRebuilt(l); });
}

} // namespace Tovrel::Senvale::Platform
