/*
 * Keeps input as process-wide state that is polled during a frame. Keys are a set of this frame's
 * presses; the pointer is two levels, now and at the last BeginFrame, whose difference gives the
 * down and up edges. BeginFrame has to run before the frame's PressKey and SetPointer calls, or it
 * wipes the keys and evens out the levels, and no edge shows.
 */
#include "platform/loop/Input.h"

#include <map>
#include <set>

namespace Tovrel::Senvale::Platform {

namespace {
DeviceOrientation g_device = DeviceOrientation::Portrait;
std::set<Key> g_keysDown;
bool g_pointer = false, g_pointerWas = false;
Vector2 g_pointerPos;
} // namespace

const char* ToString(DeviceOrientation o) {
    switch (o) {
    case DeviceOrientation::Unknown:
        return "Unknown";
    case DeviceOrientation::Portrait:
        return "Portrait";
    case DeviceOrientation::PortraitUpsideDown:
        return "PortraitUpsideDown";
    case DeviceOrientation::LandscapeLeft:
        return "LandscapeLeft";
    case DeviceOrientation::LandscapeRight:
        return "LandscapeRight";
    case DeviceOrientation::FaceUp:
        return "FaceUp";
    case DeviceOrientation::FaceDown:
        return "FaceDown";
    }
    // Reached only by a value outside the enum, such as one cast from an integer.
    return "Unknown";
}

// Matches exact lower-case names, not those ToString gives: "landscape_left" parses,
// "LandscapeLeft" does not. On failure out keeps its value.
bool ParseDeviceOrientation(const std::string& text, DeviceOrientation& out) {
    static const std::map<std::string, DeviceOrientation> names = {
        {"unknown", DeviceOrientation::Unknown},
        {"portrait", DeviceOrientation::Portrait},
        {"portrait_upside_down", DeviceOrientation::PortraitUpsideDown},
        {"landscape_left", DeviceOrientation::LandscapeLeft},
        {"landscape_right", DeviceOrientation::LandscapeRight},
        {"face_up", DeviceOrientation::FaceUp},
        {"face_down", DeviceOrientation::FaceDown},
    };
    auto it = names.find(text);
    if (it == names.end())
        return false;
    out = it->second;
    return true;
}

DeviceOrientation Input::Orientation() {
    return g_device;
}
void Input::SetOrientation(DeviceOrientation o) {
    g_device = o;
}
bool Input::KeyPressed(Key key) {
    return g_keysDown.count(key) > 0;
}
void Input::PressKey(Key key) {
    g_keysDown.insert(key);
}
bool Input::PointerDown(int b) {
    return b == 0 && g_pointer && !g_pointerWas;
}
bool Input::PointerHeld(int b) {
    return b == 0 && g_pointer;
}
bool Input::PointerUp(int b) {
    return b == 0 && !g_pointer && g_pointerWas;
}
Vector2 Input::PointerPosition() {
    return g_pointerPos;
}
void Input::SetPointer(Vector2 position, bool down) {
    g_pointerPos = position;
    g_pointer = down;
}
void Input::BeginFrame() {
    g_keysDown.clear();
    g_pointerWas = g_pointer;
}
void Input::Reset() {
    g_device = DeviceOrientation::Portrait;
    g_keysDown.clear();
    // Both levels go together, so a reset while the pointer is held does not read as a release.
    g_pointer = g_pointerWas = false;
    g_pointerPos = {};
}

} // namespace Tovrel::Senvale::Platform
