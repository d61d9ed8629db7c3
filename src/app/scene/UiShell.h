#pragma once
#include <vector>

#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Managers {
class UIManager;
}

namespace Tovrel::Senvale::App {

// Builds the screen-level UI (layouts, tutorial, panels, pop-ups) under parent and returns its manager,
// wired as the main scene has it.
Managers::UIManager* BuildUiShell(Platform::Transform& parent);
// The shell's dialogs, which lie over everything and take the pointer while one is shown: the tutorial, the
// About panel, the download dialog, the no-internet and the quit pop-ups.
std::vector<Platform::SceneObject*> ModalPanels(const Managers::UIManager& ui);

} // namespace Tovrel::Senvale::App
