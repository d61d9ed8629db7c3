#include "platform/ui/ClickableText.h"

#include <algorithm>
#include <cmath>

#include "platform/loop/Engine.h"
#include "platform/loop/Input.h"
#include "platform/scene/Scene.h"
#include "platform/ui/PointerEvents.h"

namespace Tovrel::Senvale::Platform {

void ClickableText::AddClickable(size_t startIndex, size_t length, Color color,
                                 std::function<void(const std::string&)> onClick) {
    ranges_.Add(startIndex, length, color, std::move(onClick));
    if (!building_)
        ClickablesChanged();
}

void ClickableText::RemoveClickable() {
    ranges_.Clear();
    if (!building_)
        ClickablesChanged();
}

const TextLayout& ClickableText::ShownLayout() const {
    return building_ ? *building_ : CurrentLayout();
}

void ClickableText::LayoutRebuilt(TextLayout& layout) {
    building_ = &layout;
    ranges_.Clear(); // the ranges only: what a derived text keeps to register them stays
    RegisterClickable();
    building_ = nullptr;
    ranges_.Colour(layout);
}

bool ClickableText::Tap(Vector2 p) {
    const auto* rt = Find<UiRect>();
    if (!rt)
        return false;
    const Rect r = rt->ScreenRect();
    const TextLayout& layout = CurrentLayout();
    return ranges_.Tap(layout, p.x - r.x, (r.y + r.height) - p.y) > 0;
}

namespace {

bool Inside(const Rect& r, Vector2 p) {
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

// A group that keeps the pointer from the subtree it is on.
bool BlocksPointer(const SceneObject& go) {
    for (auto* g : go.FindAll<GroupOpacity>())
        if (g->IsEnabled() && (!g->blocksPointer || !g->pressable))
            return true;
    return false;
}

// A canvas inside another that is a layer of its own: reached as its own canvas, not through the outer one.
bool IsOwnLayer(const SceneObject& go) {
    const auto* c = go.Find<Canvas>();
    return c && c->IsLayer();
}

// The last graphic drawn under the point in this subtree, or nullptr.
const Graphic* TopGraphic(const SceneObject& go, Vector2 p, const Graphic* found) {
    if (go.IsDestroyed() || !go.IsActive() || BlocksPointer(go))
        return found;
    if (const auto* rt = go.Find<UiRect>(); rt && Inside(rt->ScreenRect(), p))
        for (auto* g : go.FindAll<Graphic>())
            if (g->IsEnabled() && g->takesPointer)
                found = g;
    for (const auto& child : go.Children())
        if (!IsOwnLayer(*child))
            found = TopGraphic(*child, p, found);
    return found;
}

const Graphic* TopGraphicOnScreen(Vector2 p) {
    Scene* scene = Scenes::Active();
    if (!scene)
        return nullptr;
    std::vector<const Canvas*> canvases;
    for (auto& root : scene->Roots())
        for (auto* c : root->FindAllBelow<Canvas>()) {
            if (c->renderMode != Canvas::RenderMode::ScreenOverlay || !c->IsEnabled())
                continue;
            // A canvas inside another is reached through the outer one, unless it is a layer of its own; then
            // what keeps the pointer from the outer tree keeps it from this one too.
            bool nested = false, blocked = false;
            for (const Transform* t = c->Placement().Parent(); t; t = t->Parent()) {
                nested = nested || t->Object().Find<Canvas>() != nullptr;
                blocked = blocked || BlocksPointer(t->Object());
            }
            if (!nested || (c->IsLayer() && !blocked))
                canvases.push_back(c);
        }
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](const Canvas* a, const Canvas* b) { return a->paintOrder < b->paintOrder; });
    for (auto it = canvases.rbegin(); it != canvases.rend(); ++it)
        if (const Graphic* g = TopGraphic((*it)->Object(), p, nullptr))
            return g;
    return nullptr;
}

Button* ButtonOf(const Graphic* g) {
    for (const Transform* t = &g->Placement(); t; t = t->Parent())
        if (auto* b = t->Object().Find<Button>(); b && b->pressable && b->IsRunning())
            return b;
    return nullptr;
}

} // namespace

Component* UiPointer::Hit(Vector2 p) {
    const Graphic* g = TopGraphicOnScreen(p);
    if (!g)
        return nullptr;
    if (auto* text = dynamic_cast<const ClickableText*>(g))
        return const_cast<ClickableText*>(text);
    if (Button* b = ButtonOf(g))
        return b;
    return const_cast<Graphic*>(g);
}

namespace {

// The finger that is down: where it went down, what it went down on, and whether it has wandered off.
struct Press {
    bool down = false;
    bool wandered = false;
    Vector2 at;
    bool onNothing = false;
    Component* hit = nullptr;
    std::weak_ptr<const void> hitAlive;
    SceneObject* target = nullptr; // the object whose PointerTarget took the press
    std::weak_ptr<const void> targetAlive;
};
Press g_press;

Event<Vector2>& BackgroundEvent() {
    static Event<Vector2> e;
    return e;
}

// The nearest object on the graphic or above it with a running component that takes presses.
SceneObject* PressTargetOf(const Graphic* g, std::weak_ptr<const void>& alive) {
    for (const Transform* t = &g->Placement(); t; t = t->Parent())
        for (auto* target : t->Object().FindAll<PointerTarget>())
            if (auto* c = dynamic_cast<Component*>(target); c && c->IsRunning()) {
                alive = c->Lifetime();
                return &t->Object();
            }
    return nullptr;
}

void Click(Component* hit, Vector2 p) {
    if (auto* text = dynamic_cast<ClickableText*>(hit)) {
        // A tap beside the text's ranges goes on to a button the text sits on.
        if (!text->Tap(p))
            if (Button* b = ButtonOf(text))
                b->Click();
    } else if (auto* b = dynamic_cast<Button*>(hit)) {
        b->Click();
    }
}

} // namespace

Component* UiPointer::Press(Vector2 p) {
    if (g_press.down)
        Release(g_press.at); // one finger: a press that was never lifted ends here
    Input::SetPointer(p, true);
    g_press = {};
    g_press.down = true;
    g_press.at = p;
    const Graphic* g = TopGraphicOnScreen(p);
    if (!g) {
        g_press.onNothing = true;
        return nullptr;
    }
    g_press.hit = Hit(p);
    g_press.hitAlive = g_press.hit->Lifetime();
    g_press.target = PressTargetOf(g, g_press.targetAlive);
    if (g_press.target) {
        SceneObject* target = g_press.target;
        PressObject(*target);
        for (auto* t : target->FindAll<PointerTarget>())
            if (auto* c = dynamic_cast<Component*>(t))
                return c;
    }
    return g_press.hit;
}

void UiPointer::Move(Vector2 p) {
    Input::SetPointer(p, g_press.down);
    if (!g_press.down)
        return;
    const Vector2 d = p - g_press.at;
    if (std::hypot(d.x, d.y) > TapSlop)
        g_press.wandered = true;
}

Component* UiPointer::Release(Vector2 p) {
    Input::SetPointer(p, false);
    if (!g_press.down)
        return nullptr;
    Move(p);
    const struct Press press = g_press;
    g_press = {};
    // The release belongs to what took the press, wherever the finger is now.
    if (press.target && !press.targetAlive.expired())
        ReleaseObject(*press.target);
    if (press.wandered)
        return nullptr;
    const Graphic* g = TopGraphicOnScreen(p);
    if (!g) {
        if (press.onNothing)
            BackgroundEvent().Invoke(p);
        return nullptr;
    }
    Component* hit = Hit(p);
    if (press.hitAlive.expired() || hit != press.hit)
        return nullptr;
    Click(hit, p);
    return hit;
}

Component* UiPointer::Tap(Vector2 p) {
    Press(p);
    return Release(p);
}

bool UiPointer::IsDown() {
    return g_press.down;
}

Event<Vector2>& UiPointer::BackgroundTapped() {
    return BackgroundEvent();
}

void UiPointer::Reset() {
    g_press = {};
}

} // namespace Tovrel::Senvale::Platform
