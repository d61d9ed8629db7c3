#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Texture.h"
#include "platform/scene/Event.h"
#include "platform/scene/SceneObject.h"
#include "platform/text/TextDrawing.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale::Platform {

// Layout box of a UI element: anchors as fractions of the parent's rectangle, size delta added to the
// anchored area, anchored position offset from the anchor point (pixels of the canvas).
class UiRect : public Component {
public:
    SENVALE_COMPONENT(UiRect)
    Vector2 anchorLow{0.5f, 0.5f};
    Vector2 anchorHigh{0.5f, 0.5f};
    Vector2 sizeOffset{100, 100};
    Vector2 anchorOffset{0, 0};
    Vector2 pivotPoint{0.5f, 0.5f};

    // The rectangle in screen pixels (origin bottom left), laid out from the parent's rectangle.
    Rect ScreenRect() const;
    void VisitFields(FieldVisitor& v) override;
};

// Marks a UI root. Screen-space roots are drawn over the camera image; world-space ones are placed in
// the scene.
class Canvas : public Component {
public:
    SENVALE_COMPONENT(Canvas)
    enum class RenderMode { ScreenOverlay, InScene };
    RenderMode renderMode = RenderMode::ScreenOverlay;
    int paintOrder = 0;
    // A canvas inside another is painted and hit with it, in tree order, unless it keeps its own paintOrder:
    // then it takes its place among the outermost canvases (a panel that must lie over everything).
    bool ownPaintOrder = false;
    // Inside another canvas: painted and hit as a layer of its own.
    bool IsLayer() const { return IsEnabled() && ownPaintOrder; }
};

class Graphic : public Component {
public:
    Color color = Color::White();
    bool takesPointer = true;
    void VisitFields(FieldVisitor& v) override { v.Value("color", color); }
};

class Image : public Graphic {
public:
    SENVALE_COMPONENT(Image)
    std::shared_ptr<Texture> sprite;
    std::string spriteName; // for data-defined images: a picture of the package by name
    float fill = 1;         // share of the image shown, filled left to right
    void VisitFields(FieldVisitor& v) override {
        Graphic::VisitFields(v);
        v.Value("fill", fill);
        v.Value("sprite", spriteName);
    }
};

class RawImage : public Graphic {
public:
    SENVALE_COMPONENT(RawImage)
    std::shared_ptr<Texture> texture;
};

// A UI text: shaped and drawn with the text engine (any UTF-8, mark-up tags as styles), kept laid out
// between frames.
class Text : public Graphic {
public:
    SENVALE_COMPONENT(Text)
    std::string text;
    int fontSize = 24;
    TypeStyle typeStyle = TypeStyle::Normal;
    TextPlacement alignment = TextPlacement::TopLeft;
    float lineSpacing = 1;
    bool markup = true;
    bool wrap = true;

    TextSettings Settings(float width, float height) const;
    // The text laid out in its rectangle as it is now (laid out again only after a change).
    const TextLayout& CurrentLayout() const;
    // The text drawn for a box of the given size: BGRA, in its own colours (opacity is the painter's).
    const cv::Mat& Picture(float width, float height) const;
    long Layouts() const { return drawing_.Layouts(); }
    void VisitFields(FieldVisitor& v) override {
        Graphic::VisitFields(v);
        v.Value("text", text);
        v.Value("fontSize", fontSize);
        v.Value("lineSpacing", lineSpacing);
        v.Value("markup", markup);
    }

protected:
    // Called with the text's own copy of each new layout, before it is drawn.
    virtual void LayoutRebuilt(TextLayout&) {}
    // The next drawing lays the text out again (and calls LayoutRebuilt) even when nothing changed.
    void InvalidateLayout() { drawing_.Invalidate(); }
    const TextLayout& LayoutFor(float width, float height) const;

private:
    mutable TextDrawing drawing_;
};

// Opacity of a whole UI subtree.
class GroupOpacity : public Component {
public:
    SENVALE_COMPONENT(GroupOpacity)
    float alpha = 1;
    bool pressable = true;
    bool blocksPointer = true;
    void VisitFields(FieldVisitor& v) override { v.Value("alpha", alpha); }
};

// Click listeners come in two kinds: the ones the scene bound (persistent) and the ones code added, which
// UnsubscribeAll takes away again.
class ClickEvent {
public:
    int Subscribe(std::function<void()> fn) { return runtime_.Add(std::move(fn)); }
    void Unsubscribe(int id) { runtime_.Remove(id); }
    void UnsubscribeAll() { runtime_.Clear(); }
    int SubscribeFromScene(std::function<void()> fn) { return persistent_.Add(std::move(fn)); }
    void Invoke() {
        persistent_.Invoke();
        runtime_.Invoke();
    }
    bool HasCodeSubscribers() const { return !runtime_.Empty(); }

private:
    Event<> persistent_;
    Event<> runtime_;
};

class Button : public Component {
public:
    SENVALE_COMPONENT(Button)
    ClickEvent Clicked;
    bool pressable = true;
    // A tap on the button: ignored while not pressable or not active.
    void Click() {
        if (pressable && IsRunning())
            Clicked.Invoke();
    }
    void VisitFields(FieldVisitor& v) override { v.Value("pressable", pressable); }
};

} // namespace Tovrel::Senvale::Platform
