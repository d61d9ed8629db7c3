#include "platform/scene/Component.h"

#include "platform/loop/Engine.h"
#include "platform/loop/Guarded.h"
#include "platform/os/Log.h"
#include "platform/scene/GameObject.h"

namespace Tovrel::Senvale::Platform {

namespace {
// Owns the routine so that a failure is logged when it happens, not when the routine is cleaned up.
Task<> RunRoutine(Task<> inner) {
    try {
        co_await std::move(inner);
    } catch (const std::exception& e) {
        Debug::LogException(e);
    }
}
} // namespace

Component::~Component() {
    for (auto& r : routines_) r.Stop();
    if (auto* e = Engine::CurrentOrNull()) e->UnregisterComponent(this);
}

Transform& Component::transform() const { return gameObject_->transform(); }

bool Component::isActiveAndEnabled() const { return on_ && !destroyed_; }

void Component::SetEnabled(bool value) {
    if (enabled_ == value) return;
    enabled_ = value;
    if (!gameObject_ || !gameObject_->activeInHierarchy() || destroyed_) return;
    if (value) {
        CallAwake();
        CallEnable();
    } else {
        CallDisable();
    }
}

void Component::CallAwake() {
    if (awoken_) return;
    awoken_ = true;
    Guarded([&] { Awake(); });
}

void Component::CallEnable() {
    if (on_ || !enabled_) return;
    on_ = true;
    Guarded([&] { OnEnable(); });
}

void Component::CallDisable() {
    if (!on_) return;
    on_ = false;
    StopAllCoroutines();
    Guarded([&] { OnDisable(); });
}

void Component::CallStart() {
    if (started_) return;
    started_ = true;
    Guarded([&] { Start(); });
}

void Component::StartCoroutine(Task<>&& routine) {
    std::erase_if(routines_, [](const Task<>& t) { return t.IsDone(); });
    if (routine.IsDone()) {
        if (routine.IsFaulted()) Debug::LogException(routine.Exception());
        return;
    }
    if (!gameObject_ || !gameObject_->activeInHierarchy() || !enabled_ || destroyed_) {
        Debug::LogError(std::string("Coroutine couldn't be started because the component ") + TypeName() +
                        " is inactive");
        routine.Stop();
        return;
    }
    routines_.push_back(RunRoutine(std::move(routine)));
}

void Component::StopAllCoroutines() {
    auto* e = Engine::CurrentOrNull();
    for (auto& r : routines_) {
        if (r.IsDone()) continue;
        // A routine may be stopping itself: it is torn down once it is back at a wait.
        if (e)
            e->StopLater(std::move(r));
        else
            r.Stop();
    }
    routines_.clear();
}

size_t Component::RunningCoroutines() const {
    size_t n = 0;
    for (auto& r : routines_)
        if (!r.IsDone()) ++n;
    return n;
}

} // namespace Tovrel::Senvale::Platform
