#include "platform/ui/Screen.h"

#include <map>

namespace Tovrel::Senvale::Platform {

namespace {
int g_portraitW = 720, g_portraitH = 1280;
ScreenOrientation g_orientation = ScreenOrientation::Portrait;
float g_insetL = 0, g_insetR = 0, g_insetT = 0, g_insetB = 0;
DeviceOrientation g_device = DeviceOrientation::Portrait;
std::set<Key> g_keysDown;
bool g_pointer = false, g_pointerWas = false;
Vector2 g_pointerPos;

bool Landscape() {
    return g_orientation == ScreenOrientation::LandscapeLeft || g_orientation == ScreenOrientation::LandscapeRight;
}
} // namespace

const char* ToString(DeviceOrientation o) {
    switch (o) {
    case DeviceOrientation::Unknown: return "Unknown";
    case DeviceOrientation::Portrait: return "Portrait";
    case DeviceOrientation::PortraitUpsideDown: return "PortraitUpsideDown";
    case DeviceOrientation::LandscapeLeft: return "LandscapeLeft";
    case DeviceOrientation::LandscapeRight: return "LandscapeRight";
    case DeviceOrientation::FaceUp: return "FaceUp";
    case DeviceOrientation::FaceDown: return "FaceDown";
    }
    return "Unknown";
}

const char* ToString(ScreenOrientation o) {
    switch (o) {
    case ScreenOrientation::Portrait: return "Portrait";
    case ScreenOrientation::PortraitUpsideDown: return "PortraitUpsideDown";
    case ScreenOrientation::LandscapeLeft: return "LandscapeLeft";
    case ScreenOrientation::LandscapeRight: return "LandscapeRight";
    case ScreenOrientation::AutoRotation: return "AutoRotation";
    }
    return "Portrait";
}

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
    if (it == names.end()) return false;
    out = it->second;
    return true;
}

int Screen::Width() { return Landscape() ? g_portraitH : g_portraitW; }
int Screen::Height() { return Landscape() ? g_portraitW : g_portraitH; }
void Screen::SetResolution(int w, int h) {
    g_portraitW = std::min(w, h);
    g_portraitH = std::max(w, h);
}
ScreenOrientation Screen::Orientation() { return g_orientation; }
void Screen::SetOrientation(ScreenOrientation o) { g_orientation = o; }
Rect Screen::SafeArea() {
    float w = static_cast<float>(Width()), h = static_cast<float>(Height());
    return {g_insetL, g_insetB, w - g_insetL - g_insetR, h - g_insetB - g_insetT};
}
void Screen::SetSafeAreaInsets(float l, float r, float t, float b) {
    g_insetL = l;
    g_insetR = r;
    g_insetT = t;
    g_insetB = b;
}
void Screen::Reset() {
    g_portraitW = 720;
    g_portraitH = 1280;
    g_orientation = ScreenOrientation::Portrait;
    g_insetL = g_insetR = g_insetT = g_insetB = 0;
    SleepSetting = ScreenSleep::System;
}

DeviceOrientation Input::Orientation() { return g_device; }
void Input::SetOrientation(DeviceOrientation o) { g_device = o; }
bool Input::KeyPressed(Key key) { return g_keysDown.count(key) > 0; }
void Input::PressKey(Key key) { g_keysDown.insert(key); }
bool Input::PointerDown(int b) { return b == 0 && g_pointer && !g_pointerWas; }
bool Input::PointerHeld(int b) { return b == 0 && g_pointer; }
bool Input::PointerUp(int b) { return b == 0 && !g_pointer && g_pointerWas; }
Vector2 Input::PointerPosition() { return g_pointerPos; }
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
    g_pointer = g_pointerWas = false;
    g_pointerPos = {};
}

} // namespace Tovrel::Senvale::Platform
