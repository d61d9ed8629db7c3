#pragma once
#include <set>
#include <string>

#include "platform/scene/Math.h"

namespace Tovrel::Senvale::Platform {

enum class DeviceOrientation { Unknown, Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, FaceUp, FaceDown };
enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight, AutoRotation };

const char* ToString(DeviceOrientation o);
const char* ToString(ScreenOrientation o);
bool ParseDeviceOrientation(const std::string& text, DeviceOrientation& out);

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
    // Safe area in pixels, origin bottom left; the whole screen unless a device inset is set.
    static Rect SafeArea();
    static void SetSafeAreaInsets(float left, float right, float top, float bottom);
    static void Reset();
};

class DisplaySettings {
public:
    static inline int antiAliasing = 0;
};

enum class Key { None, Escape, Space, Return };

// Per-frame input state, fed by the window or a scripted input file at the start of each frame.
class Input {
public:
    static DeviceOrientation Orientation();
    static void SetOrientation(DeviceOrientation o);
    // True in the frame in which the key went down.
    static bool KeyPressed(Key key);
    static void PressKey(Key key); // the key goes down in the current frame
    // Pointer (mouse or touch), in screen pixels, origin bottom left.
    static bool PointerDown(int button);
    static bool PointerHeld(int button);
    static bool PointerUp(int button);
    static Vector2 PointerPosition();
    static void SetPointer(Vector2 position, bool down);
    // Called by the loop at the start of each frame: what happened in the last frame is forgotten.
    static void BeginFrame();
    static void Reset();
};

} // namespace Tovrel::Senvale::Platform
