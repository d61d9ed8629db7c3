#pragma once
#include "capture/CaptureSettings.h"

namespace Tovrel::Senvale::App {

// The capture controls of the main scene, as a root canvas of their own: the record button, the saved
// text, the preview template and the share button. Call it last when building the scene: it adds a
// main camera only when the scene has none.
void BuildCaptureUi(const Utils::CaptureAndShare::SettingsData& settings);

} // namespace Tovrel::Senvale::App
