#pragma once
#include <memory>

#include "platform/base/Texture.h"

namespace Tovrel::Senvale::App {

// The shell's own pictures, drawn here at start-up (no outside art): white shapes on a clear ground that
// the images tint, or coloured marks. Sizes in pixels.
namespace UiArt {
std::shared_ptr<Platform::Texture> RoundedRect(int width, int height, int radius);
std::shared_ptr<Platform::Texture> Circle(int diameter);
std::shared_ptr<Platform::Texture> Ring(int diameter, int thickness, double fromDegrees, double toDegrees);
std::shared_ptr<Platform::Texture> FlashIcon(int size);
std::shared_ptr<Platform::Texture> InfoIcon(int size);
std::shared_ptr<Platform::Texture> AboutIcon(int size);
std::shared_ptr<Platform::Texture> NoSignalIcon(int size);
std::shared_ptr<Platform::Texture> ShareIcon(int size); // a tray with an arrow out of it
std::shared_ptr<Platform::Texture> ScanCorners(int width, int height, int thickness, int arm);
std::shared_ptr<Platform::Texture> Logo(int size);                         // in colour
std::shared_ptr<Platform::Texture> PhoneAndPicture(int width, int height); // the tutorial's drawing
std::shared_ptr<Platform::Texture> TopShade(int width, int height);        // dark at the top, clear below
} // namespace UiArt

} // namespace Tovrel::Senvale::App
