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

// A desktop window (SDL2) that shows pictures and reports mouse, keys and resizing. Escape and Backspace
// are the back key, F2 turns the layout, the close button asks to close.
class Window {
public:
    // Opens a window of the given size; nullptr with a one-line reason when there is no display (DISPLAY
    // and WAYLAND_DISPLAY unset), the build has no SDL2, or SDL2 cannot open one.
    static std::unique_ptr<Window> Open(const std::string& title, int width, int height, std::string& error);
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

private:
    Window() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Drives the engine from a window: every frame's events become pointer state, taps on the UI (a press
// and release close together), the back key and layout turns; resizing changes the screen size; every
// rendered frame is shown.
class WindowSession {
public:
    static constexpr float TapSlop = 16; // pixels a press may wander and still be a tap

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
    bool pressed_ = false;
    Vector2 pressAt_;
    long shown_ = 0;
};

} // namespace Tovrel::Senvale::Platform
