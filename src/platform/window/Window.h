#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform {

class Engine;
class Compositor;

// What happened in the window since the last poll. Positions are screen pixels, origin bottom left.
struct WindowEvent {
    enum class Kind { PointerDown, PointerMove, PointerUp, Back, TurnLayout, Resized, CloseRequested };
    Kind kind;
    Vector2 position;
    int width = 0, height = 0; // Resized
};

// A desktop window (SDL2) that shows pictures and reports mouse (touches arrive as the mouse), keys and
// resizing. Escape and Backspace are the back key, F2 turns the layout, the close button asks to close. The
// window shows a screen of a given size scaled down, when it must be, to fit the display's usable area;
// pointer positions come back in the screen's pixels.
class Window {
public:
    // Opens a window for a screen of the given size; nullptr with a one-line reason when there is no display
    // (DISPLAY and WAYLAND_DISPLAY unset), the build has no SDL2, or SDL2 cannot open one.
    static std::unique_ptr<Window> Open(const std::string& title, int screenWidth, int screenHeight,
                                        std::string& error);
    // Before any work that needs a window: the one-line reason Open would give for a missing display or a
    // build without SDL2, "" when there may be a window.
    static std::string Unavailable();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::vector<WindowEvent> Poll();
    // Shows a BGR picture, scaled to the window.
    void Present(const cv::Mat& bgr);
    void SetSize(int width, int height);
    cv::Size Size() const;
    // Takes the shape of a screen of this size, scaled to fit the display (a turned screen, say).
    void ShowScreen(int screenWidth, int screenHeight);
    // Window pixels per screen pixel (1 unless the screen is larger than the display).
    float Scale() const;
    // Whether a new window size is the one ShowScreen or Open asked for (else the user resized it).
    bool IsOwnSize(int width, int height) const;

private:
    Window() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Drives the engine from a window: every frame's mouse events go through the UI as presses, moves and
// releases (UiPointer), keys become the back key and device turns; the window follows the screen's shape
// when it changes (a turn) and a resize by the user changes the screen size; every rendered frame is shown.
class WindowSession {
public:
    WindowSession(Window& window, Engine& engine, Compositor& compositor);
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Called when the window's close button is pressed (the app asks its quit pop-up).
    std::function<void()> onCloseRequested;
    long FramesShown() const { return shown_; }

private:
    void HandleEvents();
    Window& window_;
    Engine& engine_;
    Compositor& compositor_;
    int inputHook_ = 0;
    int frameListener_ = 0;
    cv::Size screen_; // the screen size the window was last shaped for
    long shown_ = 0;
};

} // namespace Tovrel::Senvale::Platform
