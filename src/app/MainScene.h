#pragma once
#include "app/AppSettings.h"

namespace Tovrel::Senvale::App {

// Registers the loading scene (build index 0) and the main scene (build index 1) with the engine.
// settings must outlive the engine: the scene refers to its assets.
void RegisterScenes(AppSettings& settings);

} // namespace Tovrel::Senvale::App
