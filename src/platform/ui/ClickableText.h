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

// Routes the pointer to the topmost UI element under it, as a finger on a screen would: screen-space
// canvases from the front (paintOrder, then scene order, the last drawn first; a canvas that is a layer of
// its own counts as an outermost one), within each the last drawn element first. The first graphic that takes
// the pointer (and is not behind a group that blocks it) takes it: a press goes to the nearest component on
// it or above it that takes presses (PointerTarget), and the release to the same one wherever the finger is
// then; a press and release on the same clickable text or pressable button, without wandering past
// TapSlop, clicks it (a text by its ranges). A graphic without either still swallows the pointer (a panel
// over the screen). A tap that lands on no graphic at all is a tap on the background. Main thread only, in
// the input phase; one finger.
class UiPointer {
public:
    static constexpr float TapSlop = 16; // pixels a press may wander and still be a tap

    // The finger goes down: what took the press (the PointerTarget component, else what a tap would reach),
    // or nullptr on nothing.
    static Component* Press(Vector2 screenPoint);
    static void Move(Vector2 screenPoint);
    // The finger lifts: what was clicked, or nullptr.
    static Component* Release(Vector2 screenPoint);
    static bool IsDown();
    // Press and release at one point: what was clicked, or nullptr (a tap on the background among them).
    static Component* Tap(Vector2 screenPoint);
    // The element a tap would reach, without tapping.
    static Component* Hit(Vector2 screenPoint);
    // A tap that began and ended on no UI at all, with its point.
    static Event<Vector2>& BackgroundTapped();
    // Forgets a finger that is down (tests, a new run).
    static void Reset();
};

} // namespace Tovrel::Senvale::Platform
