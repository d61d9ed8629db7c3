/*
 * Runs the routines and timers of a component. Both sit in one list and share one run of ids; a
 * flag tells them apart. Starting goes through Launch, which refuses work while the object is
 * inactive, and the stop and cancel calls go through StopWhere, which picks entries by a
 * condition. Finished entries stay in the list until the next start or stop sweeps them out.
 */
#include "platform/scene/Component.h"

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/loop/Guarded.h"
#include "platform/scene/Lifecycle.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Platform {

namespace {
// Owns the routine so that a failure is logged when it happens, not when the routine is cleaned up.
Task<> RunRoutine(Task<> inner) {
    try {
        co_await std::move(inner);
    } catch (const std::exception& e) {
        Log::Failure(e);
    } catch (...) {
        Log::Error("A routine failed with an exception that is not a std::exception");
    }
}
} // namespace

Component::~Component() {
    for (auto& r : routines_)
        r.task.Stop();
    // The world keeps plain pointers to components, so this one must leave its lists before the
    // memory goes. There may be no world left by now.
    if (auto* world = SceneWorld::CurrentOrNull())
        world->Forget(this);
}

Transform& Component::Placement() const {
    return object_->Placement();
}

int Component::StartRoutine(Task<>&& routine) {
    return Launch(std::move(routine), false);
}

// object_ is null until the component is attached, so a constructor cannot start routines.
bool Component::CanStartRoutines() const {
    return object_ && object_->IsActiveInTree() && !destroyed_;
}

int Component::NotStarted() const {
    Log::Error(std::string("Routine not started: the object of component ") + TypeName() + " is not active");
    return 0;
}

int Component::Launch(Task<>&& routine, bool timer) {
    std::erase_if(routines_, [](const Routine& r) { return r.task.IsDone(); });
    // A routine can end before its first wait. RunRoutine never wraps it then, so its failure is
    // logged here.
    if (routine.IsDone()) {
        if (routine.IsFaulted())
            Log::Failure(routine.Exception());
        return 0;
    }
    if (!CanStartRoutines()) {
        routine.Stop();
        return NotStarted();
    }
    int id = nextRoutine_++;
    routines_.push_back({id, timer, RunRoutine(std::move(routine))});
    return id;
}

void Component::StopWhere(const std::function<bool(const Routine&)>& which) {
    auto* e = Engine::CurrentOrNull();
    for (auto& r : routines_) {
        if (r.task.IsDone() || !which(r))
            continue;
        // A routine may be stopping itself: it is torn down once it is back at a wait.
        if (e)
            e->StopLater(std::move(r.task));
        else
            r.task.Stop();
    }
    // A task handed to StopLater is no longer valid here, so its entry goes now even though the
    // routine is torn down later.
    std::erase_if(routines_, [](const Routine& r) { return !r.task.Valid() || r.task.IsDone(); });
}

void Component::StopRoutine(int id) {
    StopWhere([id](const Routine& r) { return r.id == id; });
}

void Component::StopRoutines() {
    StopWhere([](const Routine& r) { return !r.timer; });
}

size_t Component::RunningRoutines() const {
    size_t n = 0;
    for (auto& r : routines_)
        if (!r.task.IsDone())
            ++n;
    return n;
}

namespace {
Task<> TimerRoutine(std::function<void()> fn, double delaySeconds, double repeatSeconds, bool repeat) {
    // A wait of 0 would still end in the next frame.
    if (delaySeconds > 0)
        co_await Delay(delaySeconds * 1000);
    for (;;) {
        // An exception from fn leaves the loop: it is logged, and a repeating timer does not fire
        // again.
        fn();
        if (!repeat)
            co_return;
        // Delay takes milliseconds. With a delay of 2 and a repeat of 0.5, fn runs after about 2,
        // 2.5 and 3 seconds.
        co_await Delay(repeatSeconds * 1000);
    }
}
} // namespace

int Component::StartTimer(std::function<void()> fn, double delaySeconds) {
    // Checked before the timer is made: with no delay it calls fn as it is made.
    if (!CanStartRoutines())
        return NotStarted();
    return Launch(TimerRoutine(std::move(fn), delaySeconds, 0, false), true);
}

int Component::StartRepeatingTimer(std::function<void()> fn, double delaySeconds, double repeatSeconds) {
    // A wait of 0 ends in the next frame, so a repeat of 0 would call fn every frame.
    if (repeatSeconds <= 0) {
        Log::Error("StartRepeatingTimer needs a repeat rate above 0");
        return 0;
    }
    if (!CanStartRoutines())
        return NotStarted();
    return Launch(TimerRoutine(std::move(fn), delaySeconds, repeatSeconds, true), true);
}

void Component::CancelTimer(int id) {
    StopWhere([id](const Routine& r) { return r.timer && r.id == id; });
}

void Component::CancelTimers() {
    StopWhere([](const Routine& r) { return r.timer; });
}

} // namespace Tovrel::Senvale::Platform
