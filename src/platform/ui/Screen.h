#pragma once
#include <set>
#include <string>

#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform {

enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, AutoRotation };

const char* ToString(ScreenOrientation o);

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

class ScreenSleep {
public:
    static constexpr int Never = -1;
    static constexpr int System = -2;
};

// The screen the app draws on. Width and height follow the orientation: a portrait screen of 720x1280
// turned to landscape is 1280x720.
class Screen {
public:
    static int Width();
    static int Height();
    static void SetResolution(int portraitWidth, int portraitHeight);
    static ScreenOrientation Orientation();
    static void SetOrientation(ScreenOrientation o);
    static inline int SleepSetting = ScreenSleep::System;
    // Safe area in pixels, origin bottom left; the whole screen unless a device inset is set. The insets
    // are the upright (portrait) device's and turn with the screen orientation.
    static Rect SafeArea();
    static void SetSafeAreaInsets(float left, float right, float top, float bottom);
    static void Reset();
};

class DisplaySettings {
public:
    static inline int antiAliasing = 0;
};

} // namespace Tovrel::Senvale::Platform
