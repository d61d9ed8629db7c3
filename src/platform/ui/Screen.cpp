/*
 * Keeps the screen's size, orientation and device insets in file-wide variables and works out the
 * rest from them on each call. Size and insets are stored for the upright device, so turning the
 * screen changes only the orientation; width, height and safe area follow from it.
 */
#include "platform/ui/Screen.h"

#include <algorithm>

#include <map>

namespace Tovrel::Senvale::Platform {

namespace {
int g_portraitW = 720, g_portraitH = 1280;
ScreenOrientation g_orientation = ScreenOrientation::Portrait;
float g_insetL = 0, g_insetR = 0, g_insetT = 0, g_insetB = 0;

// AutoRotation counts as portrait here, like the two upright values.
bool Landscape() {
    return g_orientation == ScreenOrientation::LandscapeLeft ||
           g_orientation == ScreenOrientation::LandscapeRight;
}
} // namespace

const char* ToString(ScreenOrientation o) {
    switch (o) {
    case ScreenOrientation::Portrait:
        return "Portrait";
    case ScreenOrientation::PortraitUpsideDown:
        return "PortraitUpsideDown";
    case ScreenOrientation::LandscapeLeft:
        return "LandscapeLeft";
    case ScreenOrientation::LandscapeRight:
        return "LandscapeRight";
    case ScreenOrientation::AutoRotation:
        return "AutoRotation";
    }
    return "Portrait";
}

int Screen::Width() {
    return Landscape() ? g_portraitH : g_portraitW;
}
int Screen::Height() {
    return Landscape() ? g_portraitW : g_portraitH;
}
void Screen::SetResolution(int w, int h) {
    // Sorting the sides makes the argument order irrelevant: 1280x720 and 720x1280 are both stored
    // as 720 wide and 1280 high.
    g_portraitW = std::min(w, h);
    g_portraitH = std::max(w, h);
}
ScreenOrientation Screen::Orientation() {
    return g_orientation;
}
void Screen::SetOrientation(ScreenOrientation o) {
    g_orientation = o;
}
Rect Screen::SafeArea() {
    float w = static_cast<float>(Width()), h = static_cast<float>(Height());
    // The insets belong to the device held upright; they turn with the screen (a notch at the top of a
    // portrait screen is on the left once the device is turned to landscape left).
    float l = g_insetL, r = g_insetR, t = g_insetT, b = g_insetB;
    // With only a top inset of 80 on a 720x1280 device, LandscapeLeft gives l = 80 and the area
    // {80, 0, 1200, 720}.
    switch (g_orientation) {
    case ScreenOrientation::LandscapeLeft:
        l = g_insetT, r = g_insetB, t = g_insetR, b = g_insetL;
        break;
    case ScreenOrientation::LandscapeRight:
        l = g_insetB, r = g_insetT, t = g_insetL, b = g_insetR;
        break;
    case ScreenOrientation::PortraitUpsideDown:
        l = g_insetR, r = g_insetL, t = g_insetB, b = g_insetT;
        break;
    default:
        break;
    }
    // Left and bottom are limited first and the opposite side gets what remains, so width and
    // height cannot go negative: across 720 pixels, insets of 500 and 400 become 500 and 220,
    // leaving width 0.
    l = std::clamp(l, 0.0f, w), r = std::clamp(r, 0.0f, w - l);
    b = std::clamp(b, 0.0f, h), t = std::clamp(t, 0.0f, h - b);
    return {l, b, w - l - r, h - b - t};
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
