#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loop/Task.h"

namespace Tovrel::Senvale::Platform {

class Component;
class SceneObject;
class Scenes;

struct EngineOptions {
    bool fixedStep = true; // fixed: one step of 1/fps per frame; otherwise real time
    double fps = 30;
};

enum class FramePhase { Input, Camera, Render };

// The frame loop. One frame: posted actions and input; camera and tracker; Start and Update; tasks
// waiting in the update phase; LateUpdate; render; end-of-frame tasks; destroyed objects go away.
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

    int AddHook(FramePhase phase, std::function<void()> hook);
    void RemoveHook(int id);

    Scenes& AllScenes() { return *scenes_; }
    const EngineOptions& Options() const { return options_; }

    void Quit() { quitRequested_ = true; }
    bool QuitRequested() const { return quitRequested_; }

    // Internal to the platform.
    void RegisterComponent(Component* c);
    void UnregisterComponent(Component* c);
    void RegisterWaiter(LoopWaiter* w);
    void UnregisterWaiter(LoopWaiter* w);
    void ScheduleDestroy(SceneObject* go);
    void ScheduleDestroy(Component* c);
    void StopLater(Task<>&& routine);
    long FrameIndex() const { return frameCount_; }
    double GameSeconds() const { return gameTime_; }
    double StepSeconds() const { return stepSeconds_; }
    double AppSeconds() const;
    void DestroyPendingNow();

private:
    void RunPosted();
    void RunHooks(FramePhase phase);
    void RunUpdates();
    void RunLateUpdates();
    void ResumeWaiters(std::vector<LoopWaiter*>& list, bool onlyOlder);
    void ProcessStops();

    EngineOptions options_;
    std::unique_ptr<Scenes> scenes_;
    long frameCount_ = -1;
    double gameTime_ = 0;
    double stepSeconds_ = 0;
    double realStart_ = 0;
    double lastReal_ = 0;
    bool quitRequested_ = false;

    std::vector<Component*> components_;
    std::vector<LoopWaiter*> updateWaiters_;
    std::vector<LoopWaiter*> endWaiters_;
    std::vector<SceneObject*> destroyObjects_;
    std::vector<Component*> destroyComponents_;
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
