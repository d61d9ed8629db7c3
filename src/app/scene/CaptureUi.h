#pragma once
#include <vector>

#include "capture/CaptureSettings.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::App {

// The capture controls of the main scene, as a root canvas of their own: the record button, the saved
// text, the preview template and the share button. Call it last when building the scene: it adds a
// main camera only when the scene has none. While one of coveringPanels is shown, the capture UI is hidden
// and takes no pointer.
void BuildCaptureUi(const Utils::CaptureAndShare::SettingsData& settings,
                    std::vector<Platform::SceneObject*> coveringPanels = {});

} // namespace Tovrel::Senvale::App
