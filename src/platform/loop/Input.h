#pragma once
#include <string>

#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform {

enum class DeviceOrientation {
    Unknown,
    Portrait,
    PortraitUpsideDown,
    LandscapeLeft,
    LandscapeRight,
    FaceUp,
    FaceDown
};

const char* ToString(DeviceOrientation o);
bool ParseDeviceOrientation(const std::string& text, DeviceOrientation& out);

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
