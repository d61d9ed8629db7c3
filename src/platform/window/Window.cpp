/*
 * Shows the rendered frames in a desktop window and feeds the window's input back to the engine.
 * In the input phase the session polls the window, which turns SDL events into its own kinds with
 * positions in screen pixels, and passes them to the pointer, the keys or the screen size. Each
 * rendered frame comes back through the compositor's listener and is stretched over the window.
 * The window remembers the size it last asked for, which tells its own resizing from the user's.
 * Without SDL2 the same methods exist, but opening fails with a message.
 */
#include "platform/window/Window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifdef SENVALE_HAVE_SDL2
#include <SDL.h>
#endif

#include "platform/loop/Engine.h"
#include "platform/loop/Input.h"
#include "platform/render/Compositor.h"
#include "platform/ui/ClickableText.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale::Platform {

namespace {
// A variable that is set but empty counts as no display.
bool HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}
} // namespace

// An empty result means only that a display is named and SDL2 is built in; Open can still fail
// when it creates the window or the renderer.
std::string Window::Unavailable() {
    std::string error;
    if (!HasDisplay())
        error = "no display: DISPLAY is not set (--window needs an X11 or Wayland display; try xvfb-run)";
#ifndef SENVALE_HAVE_SDL2
    else
        error = "this build has no window support (SDL2 was not found when it was built)";
#endif
    return error;
}

#ifdef SENVALE_HAVE_SDL2

struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    cv::Size textureSize;
    float scale = 1;
    cv::Size asked;
    // The order matters: the texture belongs to the renderer and the renderer draws in the window,
    // so each goes before what it depends on. An Impl is created only after the video subsystem
    // was started, so the quit here balances exactly that one start, also when Open gives up
    // halfway.
    ~Impl() {
        if (texture)
            SDL_DestroyTexture(texture);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

namespace {
// The largest scale, at most 1, at which a screen fits the usable area of the display (without the task
// bars).
float FitScale(int display, int width, int height) {
    SDL_Rect area;
    // Falls back to full size when the display cannot be asked. A negative display index, which
    // SDL returns on failure, is taken as the first display.
    if (width <= 0 || height <= 0 || SDL_GetDisplayUsableBounds(std::max(0, display), &area) != 0 ||
        area.w <= 0 || area.h <= 0)
        return 1;
    // A 720x1280 screen on a usable area of 1920x1040 gets min(1, 2.67, 0.8125) = 0.8125, which
    // Scaled turns into a window of 585x1040.
    return std::min({1.0f, float(area.w) / float(width), float(area.h) / float(height)});
}
cv::Size Scaled(int width, int height, float scale) {
    return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}
} // namespace

std::unique_ptr<Window> Window::Open(const std::string& title, int width, int height, std::string& error) {
    if (!HasDisplay()) {
        error = "no display: DISPLAY is not set (--window needs an X11 or Wayland display; try xvfb-run)";
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<Window> w(new Window());
    // From here on each early return destroys the Window, and Impl's destructor releases whatever
    // was created so far.
    w->impl_ = std::make_unique<Impl>();
    auto& i = *w->impl_;
    i.scale = FitScale(0, width, height);
    i.asked = Scaled(width, height, i.scale);
    i.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, i.asked.width,
                                i.asked.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!i.window) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    i.renderer = SDL_CreateRenderer(i.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!i.renderer) // no GPU (a virtual display): the software renderer shows the same
        i.renderer = SDL_CreateRenderer(i.window, -1, SDL_RENDERER_SOFTWARE);
    if (!i.renderer) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return nullptr;
    }
    return w;
}

// Defined here because Impl must be a complete type where its owner deletes it.
Window::~Window() = default;

std::vector<WindowEvent> Window::Poll() {
    std::vector<WindowEvent> out;
    int w = 0, h = 0;
    // The size is read once and used for all positions of this poll.
    SDL_GetWindowSize(impl_->window, &w, &h);
    // SDL counts rows downwards from the top; the screen counts from the bottom.
    auto at = [&](int x, int y) {
        // Window units become screen pixels: in a 585x1040 window showing a 720x1280 screen, a
        // click at (117, 260) becomes (144, 960).
        const float sx = w > 0 ? float(Screen::Width()) / float(w) : 1,
                    sy = h > 0 ? float(Screen::Height()) / float(h) : 1;
        return Vector2{float(x) * sx, float(h - y) * sy};
    };
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            out.push_back({WindowEvent::Kind::CloseRequested, {}});
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT)
                out.push_back({WindowEvent::Kind::PointerDown, at(e.button.x, e.button.y)});
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT)
                out.push_back({WindowEvent::Kind::PointerUp, at(e.button.x, e.button.y)});
            break;
        case SDL_MOUSEMOTION:
            out.push_back({WindowEvent::Kind::PointerMove, at(e.motion.x, e.motion.y)});
            break;
        case SDL_KEYDOWN:
            // A key held down counts once, so one long press does not go back several times.
            if (e.key.repeat)
                break;
            if (e.key.keysym.sym == SDLK_ESCAPE || e.key.keysym.sym == SDLK_BACKSPACE ||
                e.key.keysym.sym == SDLK_AC_BACK)
                out.push_back({WindowEvent::Kind::Back, {}});
            else if (e.key.keysym.sym == SDLK_F2)
                out.push_back({WindowEvent::Kind::TurnLayout, {}});
            break;
        case SDL_WINDOWEVENT:
            // SDL sends this for sizes set by the program too, not only by the user; HandleEvents
            // sorts them out with IsOwnSize.
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                out.push_back({WindowEvent::Kind::Resized, {}, e.window.data1, e.window.data2});
            break;
        default:
            break;
        }
    }
    return out;
}

void Window::Present(const cv::Mat& bgr) {
    auto& i = *impl_;
    // The texture format below is three bytes per pixel in blue, green, red order, so frames of
    // another type are skipped.
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return;
    // The texture is kept between frames and made anew only when the frame size changes. If that
    // fails it stays null, and the next frame tries again.
    if (!i.texture || i.textureSize != bgr.size()) {
        if (i.texture)
            SDL_DestroyTexture(i.texture);
        i.texture = SDL_CreateTexture(i.renderer, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STREAMING,
                                      bgr.cols, bgr.rows);
        i.textureSize = bgr.size();
        if (!i.texture)
            return;
    }
    // The row length comes from the matrix, since its rows may be longer than cols * 3 bytes.
    SDL_UpdateTexture(i.texture, nullptr, bgr.data, int(bgr.step[0]));
    SDL_RenderClear(i.renderer);
    // Without rectangles the whole texture is stretched over the whole window, whatever the scale.
    SDL_RenderCopy(i.renderer, i.texture, nullptr, nullptr);
    SDL_RenderPresent(i.renderer);
}

// Unlike ShowScreen this leaves asked alone, so a size set here is treated like one chosen by the
// user and changes the screen's resolution.
void Window::SetSize(int width, int height) {
    SDL_SetWindowSize(impl_->window, width, height);
}

cv::Size Window::Size() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(impl_->window, &w, &h);
    return {w, h};
}

void Window::ShowScreen(int width, int height) {
    auto& i = *impl_;
    i.scale = FitScale(SDL_GetWindowDisplayIndex(i.window), width, height);
    // Remembered so that the size event this call causes is recognised and does not change the
    // resolution.
    i.asked = Scaled(width, height, i.scale);
    SDL_SetWindowSize(i.window, i.asked.width, i.asked.height);
}

float Window::Scale() const {
    return impl_->scale;
}

bool Window::IsOwnSize(int width, int height) const {
    return impl_->asked == cv::Size(width, height);
}

#else

struct Window::Impl {};

std::unique_ptr<Window> Window::Open(const std::string&, int, int, std::string& error) {
    error = HasDisplay() ? "this build has no window support (SDL2 was not found when it was built)"
                         : "no display: DISPLAY is not set (--window needs an X11 or Wayland display)";
    return nullptr;
}
Window::~Window() = default;
std::vector<WindowEvent> Window::Poll() {
    return {};
}
void Window::Present(const cv::Mat&) {}
void Window::SetSize(int, int) {}
cv::Size Window::Size() const {
    return {};
}
void Window::ShowScreen(int, int) {}
float Window::Scale() const {
    return 1;
}
bool Window::IsOwnSize(int, int) const {
    return true;
}

#endif

WindowSession::WindowSession(Window& window, Engine& engine, Compositor& compositor)
    : window_(window), engine_(engine), compositor_(compositor), screen_(Screen::Width(), Screen::Height()) {
    // Both callbacks hold this session's address, so the destructor has to remove them, and engine
    // and compositor must still exist then.
    inputHook_ = engine_.AddHook(FramePhase::Input, [this] { HandleEvents(); });
    frameListener_ = compositor_.frameRendered.Add([this](const cv::Mat& frame) {
        // The screen turned (or the tutorial put it upright): the window takes its new shape.
        if (frame.size() != screen_) {
            // Noted at once, so the window is reshaped once per change and not again for each
            // following frame.
            screen_ = frame.size();
            window_.ShowScreen(screen_.width, screen_.height);
        }
        window_.Present(frame);
        ++shown_;
    });
}

WindowSession::~WindowSession() {
    engine_.RemoveHook(inputHook_);
    compositor_.frameRendered.Remove(frameListener_);
    // The press is kept outside the session and would outlive it; it is dropped without a release
    // being delivered.
    UiPointer::Reset();
}

void WindowSession::HandleEvents() {
    for (const WindowEvent& e : window_.Poll()) {
        switch (e.kind) {
        case WindowEvent::Kind::PointerDown:
            UiPointer::Press(e.position);
            break;
        case WindowEvent::Kind::PointerMove:
            UiPointer::Move(e.position);
            break;
        case WindowEvent::Kind::PointerUp:
            UiPointer::Release(e.position);
            break;
        case WindowEvent::Kind::Back:
            Input::PressKey(Key::Escape);
            break;
        case WindowEvent::Kind::TurnLayout: {
            // The device turns; the UI turns the screen if it follows, and the window then takes its shape.
            const DeviceOrientation now = Input::Orientation();
            // Either landscape turns back to portrait; any other orientation turns to landscape
            // left.
            const bool landscape =
                now == DeviceOrientation::LandscapeLeft || now == DeviceOrientation::LandscapeRight;
            Input::SetOrientation(landscape ? DeviceOrientation::Portrait : DeviceOrientation::LandscapeLeft);
            break;
        }
        case WindowEvent::Kind::Resized: {
            if (e.width <= 0 || e.height <= 0 || window_.IsOwnSize(e.width, e.height))
                break;
            // The user resized the window: the screen keeps its orientation and takes the window's size (at
            // the window's scale, so that a window fitted to a small display stays a screen of the same
            // pixels).
            const float scale = window_.Scale() > 0 ? window_.Scale() : 1;
            // At scale 0.8125 a window dragged to 468x832 gives a screen of 576x1024.
            const int w = std::max(1, int(std::lround(e.width / scale))),
                      h = std::max(1, int(std::lround(e.height / scale)));
            const bool landscape = Screen::Orientation() == ScreenOrientation::LandscapeLeft ||
                                   Screen::Orientation() == ScreenOrientation::LandscapeRight;
            if (landscape)
                Screen::SetResolution(h, w);
            else
                Screen::SetResolution(w, h);
            // Frames of the new size then match screen_, so the listener does not resize the
            // window the user has just shaped.
            screen_ = {Screen::Width(), Screen::Height()};
            break;
        }
        case WindowEvent::Kind::CloseRequested:
            // A handler replaces quitting altogether; it has to end the engine itself if that is
            // wanted.
            if (onCloseRequested)
                onCloseRequested();
            else
                engine_.Quit();
            break;
        }
    }
}

} // namespace Tovrel::Senvale::Platform
