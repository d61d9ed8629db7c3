#pragma once

namespace Tovrel::Senvale::Platform {
class Engine;
}

namespace Tovrel::Senvale::App {

// The run's one frame count: frames from the main scene's first frame, which is frame 0 of the events, of
// input scripts, of --frames and --seconds and of --out and --frames-out. The loading scene's frames before
// it are start-up, counted apart.
class MainFrames {
public:
    // Watches engine from its next frame on. Made before any other input hook of the run, so that those see
    // the count of the frame they run in.
    explicit MainFrames(Platform::Engine& engine);
    ~MainFrames();
    MainFrames(const MainFrames&) = delete;
    MainFrames& operator=(const MainFrames&) = delete;

    bool Started() const { return first_ >= 0; }
    // The current frame's index from the main scene's first frame, -1 during start-up.
    long Index() const;
    // Main-scene frames run so far, the current one included.
    long Count() const { return Started() ? Index() + 1 : 0; }
    // Game seconds since the main scene's first frame began, 0 during start-up.
    double Seconds() const;
    // The start-up: frames and game seconds before the main scene (all of the run's while it lasts).
    long StartupFrames() const;
    double StartupSeconds() const;

private:
    Platform::Engine& engine_;
    int hook_ = 0;
    long first_ = -1;
    double firstSeconds_ = 0;
};

} // namespace Tovrel::Senvale::App
