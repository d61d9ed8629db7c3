#pragma once
#include <memory>

#include "platform/base/Texture.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::App {

// The pieces the shell's and the capture UI's screens are built from.
Platform::UiRect* Place(Platform::SceneObject* go, Platform::Vector2 anchorLow, Platform::Vector2 anchorHigh,
                        Platform::Vector2 sizeOffset = {0, 0}, Platform::Vector2 position = {0, 0},
                        Platform::Vector2 pivotPoint = {0.5f, 0.5f});
Platform::SceneObject* Child(Platform::Transform& parent, const char* name);
// An image of sprite tinted by color, anchored at one point with a fixed size.
Platform::Image* Picture(Platform::Transform& parent, const char* name,
                         std::shared_ptr<Platform::Texture> sprite, Platform::Color color,
                         Platform::Vector2 anchor, Platform::Vector2 size,
                         Platform::Vector2 position = {0, 0});
// A round icon button: a dark translucent disc with a white icon.
Platform::Button* IconButton(Platform::Transform& parent, const char* name,
                             std::shared_ptr<Platform::Texture> icon, Platform::Vector2 anchor,
                             Platform::Vector2 position, Platform::Image** iconImage = nullptr);

} // namespace Tovrel::Senvale::App
