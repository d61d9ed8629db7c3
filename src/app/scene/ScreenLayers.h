#pragma once

namespace Tovrel::Senvale::App {

// The screen's layers, back to front, as the canvases' paint orders (docs/architecture.md lists them). Under
// all of them: the camera picture and what lies on tracked targets.
namespace ScreenLayer {
constexpr int Shell = 0; // the main layouts (top bar, buttons, scan frame), the loading and downloading pills
constexpr int Effects = 1;   // full-screen effects of the timeline
constexpr int Capture = 2;   // shutter, share button, saved text, previews; hidden while a modal panel shows
constexpr int Messages = 10; // camera errors, and what went wrong with a target's video
constexpr int Modal =
    100; // tutorial, About, download, no-internet and quit: over everything, take the pointer
} // namespace ScreenLayer

} // namespace Tovrel::Senvale::App
