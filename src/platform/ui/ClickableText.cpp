#include "platform/ui/ClickableText.h"

#include <algorithm>

#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"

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

// The last graphic drawn under the point in this subtree, or nullptr.
const Graphic* TopGraphic(const SceneObject& go, Vector2 p, const Graphic* found) {
    if (go.IsDestroyed() || !go.IsActive())
        return found;
    for (auto* g : go.FindAll<GroupOpacity>())
        if (g->IsEnabled() && (!g->blocksPointer || !g->interactable))
            return found;
    if (const auto* rt = go.Find<UiRect>(); rt && Inside(rt->ScreenRect(), p))
        for (auto* g : go.FindAll<Graphic>())
            if (g->IsEnabled() && g->takesPointer)
                found = g;
    for (const auto& child : go.Children())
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
            bool nested = false; // a canvas inside another is reached through the outer one
            for (const Transform* t = c->Placement().Parent(); t && !nested; t = t->Parent())
                nested = t->Object().Find<Canvas>() != nullptr;
            if (!nested && c->renderMode == Canvas::RenderMode::ScreenOverlay && c->IsEnabled())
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
        if (auto* b = t->Object().Find<Button>(); b && b->interactable && b->IsRunning())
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

Component* UiPointer::Tap(Vector2 p) {
    Component* hit = Hit(p);
    if (auto* text = dynamic_cast<ClickableText*>(hit)) {
        // A tap beside the text's ranges goes on to a button the text sits on.
        if (!text->Tap(p))
            if (Button* b = ButtonOf(text))
                b->Click();
    } else if (auto* b = dynamic_cast<Button*>(hit)) {
        b->Click();
    }
    return hit;
}

} // namespace Tovrel::Senvale::Platform
