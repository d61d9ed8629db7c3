#include "platform/ui/Screen.h"

#include <map>

namespace Tovrel::Senvale::Platform {

namespace {
int g_portraitW = 720, g_portraitH = 1280;
ScreenOrientation g_orientation = ScreenOrientation::Portrait;
float g_insetL = 0, g_insetR = 0, g_insetT = 0, g_insetB = 0;

bool Landscape() {
    return g_orientation == ScreenOrientation::LandscapeLeft || g_orientation == ScreenOrientation::LandscapeRight;
}
} // namespace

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

} // namespace Tovrel::Senvale::Platform
