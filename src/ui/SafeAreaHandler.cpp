/*
 * Anchors a UI root at fractions of the screen size that match the safe area, then resizes the
 * listed edge elements by the size of the cut. Both OnStart and OnUpdate lead to UpdateLayout, and
 * OnUpdate polls the orientation against the remembered one to decide whether to call it. Null
 * entries in the lists are skipped.
 */
#include "ui/SafeAreaHandler.h"

#include <algorithm>
#include <cmath>

#include "platform/scene/Require.h"

namespace Tovrel::Senvale {

using namespace Platform;

void SafeAreaHandler::OnStart() {
    _lastScreenOrientation = Screen::Orientation();
    UpdateLayout();
}

void SafeAreaHandler::OnUpdate() {
    if (Screen::Orientation() == _lastScreenOrientation)
        return;
    _lastScreenOrientation = Screen::Orientation();
    UpdateLayout();
}

void SafeAreaHandler::UpdateLayout() {
    const float w = float(Screen::Width()), h = float(Screen::Height());
    const Rect s = Screen::SafeArea();
    if (s == Rect{0, 0, w, h} || w <= 0 || h <= 0) // no cut-outs (or no screen yet): nothing to fit
        return;
    // One amount serves all three lists: a 1080x2400 screen with a 1080x2280 safe area gives
    // max(0, 120) = 120.
    _maxSafeAreaOffset = std::max(std::fabs(s.width - w), std::fabs(s.height - h));
    const float d = _maxSafeAreaOffset;
    UiRect& root = Require(Find<UiRect>(), "SafeAreaHandler's UiRect");
    root.anchorLow = {s.x / w, s.y / h};
    root.anchorHigh = {(s.x + s.width) / w, (s.y + s.height) / h};
    if (s.height != h) {
        for (UiRect* top : UITop) {
            if (!top)
                continue;
            top->sizeOffset = {top->sizeOffset.x, d};
            top->anchorOffset = {top->anchorOffset.x, d};
        }
        for (UiRect* bottom : UIBottom) {
            if (!bottom)
                continue;
            // An element in both lists was already set by the top loop. This pass overwrites it
            // with twice the height and no offset, so it has to run second.
            const bool alsoTop = std::find(UITop.begin(), UITop.end(), bottom) != UITop.end();
            bottom->sizeOffset = {bottom->sizeOffset.x, alsoTop ? 2 * d : d};
            bottom->anchorOffset = {bottom->anchorOffset.x, alsoTop ? 0 : -d};
        }
    }
    if (s.width != w)
        for (UiRect* full : UIFullWidth)
            if (full)
                full->sizeOffset = {2 * d, full->sizeOffset.y};
}

void SafeAreaHandler::VisitFields(FieldVisitor& v) {
    v.Refs("UITop", UITop);
    v.Refs("UIFullWidth", UIFullWidth);
    v.Refs("UIBottom", UIBottom);
    v.Value("_maxSafeAreaOffset", _maxSafeAreaOffset);
}

} // namespace Tovrel::Senvale
