#pragma once
#include <functional>
#include <string>

#include "platform/text/ClickableRanges.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::Platform {

// A UI text with stretches that react to taps. Whenever the text is laid out anew (its text, size or
// settings changed) every range is removed and RegisterClickable() is called, so the ranges always match
// the text that is shown; the base then colours them and hit-tests taps against the characters' boxes.
class ClickableText : public Text {
public:
    SENVALE_COMPONENT(ClickableText)
    ClickableText() = default;
    // A copy registers its own ranges (callbacks of the original would reach the original).
    ClickableText(const ClickableText& o) : Text(o) { InvalidateLayout(); }

    // A range by start and length in UTF-16 units of the shown text (mark-up tags left out).
    void AddClickable(size_t startIndex, size_t length, Color color,
                      std::function<void(const std::string&)> onClick);
    virtual void RemoveClickable();
    const ClickableRanges& Clickables() const { return ranges_; }
    // The shown text the ranges refer to: while ranges are registered, the new layout's.
    const std::string& ShownText() const { return ShownLayout().shownUtf8; }
    const TextLayout& ShownLayout() const;

    // A tap at a screen point (pixels, origin bottom left): calls every range under it; false when none.
    bool Tap(Vector2 screenPoint);

protected:
    virtual void RegisterClickable() {}
    // Ranges changed outside a rebuild: lay out and register again at the next drawing.
    void ClickablesChanged() { InvalidateLayout(); }
    void LayoutRebuilt(TextLayout& layout) override;

private:
    ClickableRanges ranges_;
    const TextLayout* building_ = nullptr;
};

// Routes a tap to the topmost UI element under it, as a finger on a screen would: screen-space canvases
// from the front (paintOrder, then scene order, the last drawn first), within each the last drawn
// element first. The first graphic that takes the pointer (and is not behind a group that blocks it)
// takes the tap: a clickable text by its ranges, otherwise the nearest interactable button on it or above
// it. A graphic without either still swallows the tap (a panel over the screen).
class UiPointer {
public:
    // What took the tap, or nullptr when nothing is there.
    static Component* Tap(Vector2 screenPoint);
    // The element a tap would reach, without tapping (for presses that become holds).
    static Component* Hit(Vector2 screenPoint);
};

} // namespace Tovrel::Senvale::Platform
