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

class SleepTimeout {
public:
    static constexpr int NeverSleep = -1;
    static constexpr int SystemSetting = -2;
};

// The screen the app draws on. Width and height follow the orientation: a portrait screen of 720x1280
// turned to landscape is 1280x720.
class Screen {
public:
    static int width();
    static int height();
    static void SetResolution(int portraitWidth, int portraitHeight);
    static ScreenOrientation orientation();
    static void SetOrientation(ScreenOrientation o);
    static inline int sleepTimeout = SleepTimeout::SystemSetting;
    // Safe area in pixels, origin bottom left; the whole screen unless a device inset is set.
    static Rect safeArea();
    static void SetSafeAreaInsets(float left, float right, float top, float bottom);
    static void Reset();
};

class QualitySettings {
public:
    static inline int antiAliasing = 0;
};

enum class KeyCode { None, Escape, Space, Return };

// Per-frame input state, fed by the window or a scripted input file at the start of each frame.
class Input {
public:
    static DeviceOrientation deviceOrientation();
    static void SetDeviceOrientation(DeviceOrientation o);
    // True in the frame in which the key went down.
    static bool GetKeyDown(KeyCode key);
    static void PressKey(KeyCode key); // the key goes down in the current frame
    // Pointer (mouse or touch), in screen pixels, origin bottom left.
    static bool GetMouseButtonDown(int button);
    static bool GetMouseButton(int button);
    static bool GetMouseButtonUp(int button);
    static Vector2 mousePosition();
    static void SetPointer(Vector2 position, bool down);
    // Called by the loop at the start of each frame: what happened in the last frame is forgotten.
    static void BeginFrame();
    static void Reset();
};

} // namespace Tovrel::Senvale::Platform
