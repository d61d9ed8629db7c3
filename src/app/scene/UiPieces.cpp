/*
 * Makes the basic widgets that screens are composed of: Child creates an object, Place gives it
 * its rectangle, and Picture and IconButton chain these and return the widget for the caller to
 * adjust.
 */
#include "app/scene/UiPieces.h"

#include "app/scene/UiArt.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

UiRect* Place(SceneObject* go, Vector2 anchorLow, Vector2 anchorHigh, Vector2 sizeOffset, Vector2 position,
              Vector2 pivotPoint) {
    auto* rt = go->Add<UiRect>();
    rt->anchorLow = anchorLow;
    rt->anchorHigh = anchorHigh;
    rt->sizeOffset = sizeOffset;
    rt->anchorOffset = position;
    rt->pivotPoint = pivotPoint;
    return rt;
}

SceneObject* Child(Transform& parent, const char* name) {
    return SceneObject::Create(name, &parent);
}

Image* Picture(Transform& parent, const char* name, std::shared_ptr<Texture> sprite, Color color,
               Vector2 anchor, Vector2 size, Vector2 position) {
    auto* go = Child(parent, name);
    // Low and high anchor are the same point, so the image does not stretch with its parent.
    Place(go, anchor, anchor, size, position);
    auto* img = go->Add<Image>();
    img->sprite = std::move(sprite);
    img->color = color;
    return img;
}

Button* IconButton(Transform& parent, const char* name, std::shared_ptr<Texture> icon, Vector2 anchor,
                   Vector2 position, Image** iconImage) {
    auto* disc = Picture(parent, name, UiArt::Circle(88), {0, 0, 0, 0.38f}, anchor, {88, 88}, position);
    auto* img = Picture(disc->Placement(), "Icon", std::move(icon), {1, 1, 1, 1}, {0.5f, 0.5f}, {48, 48});
    if (iconImage)
        *iconImage = img;
    // The button sits on the disc, not on the icon, so the whole 88-unit disc belongs to it.
    return disc->Object().Add<Button>();
}

} // namespace Tovrel::Senvale::App
