#pragma once
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Managers {
class UIManager;
}

namespace Tovrel::Senvale::App {

// Builds the screen-level UI (layouts, tutorial, panels, pop-ups) under parent and returns its manager,
// wired as the main scene has it.
Managers::UIManager* BuildUiShell(Platform::Transform& parent);

} // namespace Tovrel::Senvale::App
