#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/loop/Task.h"
#include "platform/loop/TimeSource.h"

namespace Tovrel::Senvale::Platform {

struct EngineOptions {
    bool fixedStep = true; // fixed: one step of 1/fps per frame; otherwise real time
    double fps = 30;
    TimeSource* time = nullptr; // app time and real-time steps; the system clock when null
};

enum class FramePhase { Input, Camera, Render };

// The scene tree's share of a frame. The loop calls it at fixed points without knowing what a scene is;
// the scene layer installs itself as the stage the first time it is used.
class FrameStage {
public:
    virtual ~FrameStage() = default;
    virtual void BeginFrame() = 0;   // a scene load asked for in the last frame
    virtual void Updates() = 0;      // starts, then per-frame updates
    virtual void AfterUpdates() = 0; // after the update-phase tasks
    virtual void EndFrame() = 0;     // destroyed objects go away
    virtual void Shutdown() = 0;     // the engine stops: everything goes away
};

// The frame loop. One frame: a pending scene load; posted actions and input; camera and tracker; starts and
// updates; tasks waiting in the update phase; after-updates; render; end-of-frame tasks; destroyed objects
// go away. Main thread only, except Post.
class Engine {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static Engine& Current();
    static Engine* CurrentOrNull();

    void Step();
    void RunFrames(int frames);
    // Steps until pred holds (checked after each frame); false when maxFrames ran out first.
    bool RunUntil(const std::function<bool()>& pred, int maxFrames);

    // Thread-safe: runs action on the main thread at the start of the next frame.
    static void Post(std::function<void()> action);
    // Runs what was posted without a frame: for results that arrive once the last frame has run.
    void RunPosted();

    int AddHook(FramePhase phase, std::function<void()> hook);
    void RemoveHook(int id);

    const EngineOptions& Options() const { return options_; }
    TimeSource& Time() const { return *time_; }

    void Quit() { quitRequested_ = true; }
    bool QuitRequested() const { return quitRequested_; }

    long FrameIndex() const { return frameIndex_; }
    double GameSeconds() const { return gameSeconds_; }
    double StepSeconds() const { return stepSeconds_; }
    double AppSeconds() const;

    // Runs a callback of the app's code: a failure is logged and contained, and routines stopped meanwhile
    // are torn down once no callback or resumed task is running any more (one may be stopping itself).
    template <class F> void RunGuarded(F&& f);

    // Internal to the platform.
    FrameStage* Stage() const { return stage_.get(); }
    void SetStage(std::unique_ptr<FrameStage> stage);
    void RegisterWaiter(LoopWaiter* w);
    void UnregisterWaiter(LoopWaiter* w);
    // A routine may be stopping itself: it is torn down once the running callback is back (at once when
    // none runs).
    void StopLater(Task<>&& routine);
    void ProcessStops();

private:
    void RunHooks(FramePhase phase);
    void ResumeWaiters(std::vector<LoopWaiter*>& list, bool onlyOlder);

    EngineOptions options_;
    TimeSource* time_;
    std::unique_ptr<FrameStage> stage_;
    long frameIndex_ = -1;
    double gameSeconds_ = 0;
    double stepSeconds_ = 0;
    double appStart_ = 0;
    double lastReal_ = 0;
    bool quitRequested_ = false;
    int running_ = 0; // callbacks and resumed tasks under way, nested

    std::vector<LoopWaiter*> updateWaiters_;
    std::vector<LoopWaiter*> endWaiters_;
    std::vector<Task<>> stops_;
    struct Hook {
        int id;
        FramePhase phase;
        std::function<void()> fn;
    };
    std::vector<Hook> hooks_;
    int nextHook_ = 1;
};

// Clocks of the current engine.
class Clock {
public:
    static double GameSeconds(); // scaled by GameSpeed
    static double StepSeconds(); // game seconds of the current frame
    static long FrameIndex();    // index of the current frame, from 0
    static double AppSeconds();  // real seconds since the engine started
    static inline float GameSpeed = 1.0f;
};

} // namespace Tovrel::Senvale::Platform

#include "platform/loop/Guarded.h"

namespace Tovrel::Senvale::Platform {
template <class F> void Engine::RunGuarded(F&& f) {
    ++running_;
    Guarded(std::forward<F>(f));
    if (--running_ == 0)
        ProcessStops();
}
} // namespace Tovrel::Senvale::Platform
