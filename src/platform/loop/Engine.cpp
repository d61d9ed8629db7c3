#include "platform/loop/Engine.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/loop/Guarded.h"
#include "platform/os/Log.h"
#include "platform/scene/Scene.h"
#include "platform/loop/Input.h"

namespace Tovrel::Senvale::Platform {

namespace {
std::mutex g_postMutex;
Engine* g_current = nullptr;
std::vector<std::function<void()>> g_posted;

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

namespace detail {
void LogUnobservedFailure(std::exception_ptr e) { Log::Failure(e); }
} // namespace detail

Engine::Engine(EngineOptions options) : options_(options), scenes_(std::make_unique<Scenes>()) {
    {
        std::lock_guard lock(g_postMutex);
        if (g_current) throw std::logic_error("only one engine may run at a time");
        g_current = this;
        g_posted.clear();
    }
    realStart_ = lastReal_ = Now();
    Clock::GameSpeed = 1.0f;
}

Engine::~Engine() {
    scenes_->Shutdown();
    ProcessStops();
    for (auto* w : updateWaiters_)
        if (w) w->registered_ = false;
    for (auto* w : endWaiters_)
        if (w) w->registered_ = false;
    updateWaiters_.clear();
    endWaiters_.clear();
    std::lock_guard lock(g_postMutex);
    g_posted.clear();
    g_current = nullptr;
}

Engine& Engine::Current() {
    if (!g_current) throw std::logic_error("no engine is running");
    return *g_current;
}

Engine* Engine::CurrentOrNull() { return g_current; }

void Engine::Post(std::function<void()> action) {
    std::lock_guard lock(g_postMutex);
    if (g_current) g_posted.push_back(std::move(action));
}

double Engine::AppSeconds() const { return Now() - realStart_; }

void Engine::Step() {
    ++frameCount_;
    double dt;
    if (options_.fixedStep) {
        dt = 1.0 / options_.fps;
    } else {
        double now = Now();
        dt = frameCount_ == 0 ? 0 : now - lastReal_;
        lastReal_ = now;
    }
    stepSeconds_ = dt * Clock::GameSpeed;
    if (frameCount_ > 0) gameTime_ += stepSeconds_;

    scenes_->ApplyPendingLoad();
    Input::BeginFrame();
    RunPosted();
    RunHooks(FramePhase::Input);
    RunHooks(FramePhase::Camera);
    RunUpdates();
    ResumeWaiters(updateWaiters_, true);
    RunLateUpdates();
    RunHooks(FramePhase::Render);
    ResumeWaiters(endWaiters_, false);
    DestroyPendingNow();
    ProcessStops();
}

void Engine::RunFrames(int frames) {
    for (int i = 0; i < frames; ++i) Step();
}

bool Engine::RunUntil(const std::function<bool()>& pred, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        Step();
        if (pred()) return true;
    }
    return false;
}

void Engine::RunPosted() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(g_postMutex);
        actions.swap(g_posted);
    }
    for (auto& a : actions) {
        Guarded(a);
        ProcessStops();
    }
}

int Engine::AddHook(FramePhase phase, std::function<void()> hook) {
    hooks_.push_back({nextHook_, phase, std::move(hook)});
    return nextHook_++;
}

void Engine::RemoveHook(int id) {
    for (auto& h : hooks_)
        if (h.id == id) h.fn = nullptr;
}

void Engine::RunHooks(FramePhase phase) {
    for (size_t i = 0; i < hooks_.size(); ++i) {
        if (hooks_[i].phase != phase || !hooks_[i].fn) continue;
        auto fn = hooks_[i].fn; // the hook may add or remove hooks
        Guarded(fn);
        ProcessStops();
    }
    std::erase_if(hooks_, [](const Hook& h) { return !h.fn; });
}

void Engine::RegisterComponent(Component* c) { components_.push_back(c); }

void Engine::UnregisterComponent(Component* c) {
    for (auto& p : components_)
        if (p == c) p = nullptr;
}

void Engine::RunUpdates() {
    size_t n = components_.size();
    for (size_t i = 0; i < n; ++i) {
        Component* c = components_[i];
        if (c && c->IsRunning() && !c->started_) c->CallStart();
    }
    ProcessStops();
    for (size_t i = 0; i < n && i < components_.size(); ++i) {
        Component* c = components_[i];
        if (c && c->IsRunning() && c->started_) Guarded([&] { c->OnUpdate(); });
    }
    ProcessStops();
}

void Engine::RunLateUpdates() {
    size_t n = components_.size();
    for (size_t i = 0; i < n && i < components_.size(); ++i) {
        Component* c = components_[i];
        if (c && c->IsRunning() && c->started_) Guarded([&] { c->OnAfterUpdate(); });
    }
    ProcessStops();
    std::erase(components_, nullptr);
}

void Engine::RegisterWaiter(LoopWaiter* w) {
    w->registered_ = true;
    w->registeredFrame_ = frameCount_;
    (w->kind_ == LoopWaiter::Kind::Update ? updateWaiters_ : endWaiters_).push_back(w);
}

void Engine::UnregisterWaiter(LoopWaiter* w) {
    if (!w->registered_) return;
    w->registered_ = false;
    for (auto& p : (w->kind_ == LoopWaiter::Kind::Update ? updateWaiters_ : endWaiters_))
        if (p == w) p = nullptr;
}

void Engine::ResumeWaiters(std::vector<LoopWaiter*>& list, bool onlyOlder) {
    size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        LoopWaiter* w = list[i];
        if (!w) continue;
        if (onlyOlder && w->registeredFrame_ >= frameCount_) continue;
        bool ready = false;
        try {
            ready = w->Ready();
        } catch (...) {
            // The condition itself failed: the waiting task fails with that error.
            w->error_ = std::current_exception();
            ready = true;
        }
        if (!ready) continue;
        list[i] = nullptr;
        w->registered_ = false;
        w->handle_.resume();
        ProcessStops();
    }
    std::erase(list, nullptr);
}

void Engine::ScheduleDestroy(SceneObject* go) {
    if (std::find(destroyObjects_.begin(), destroyObjects_.end(), go) == destroyObjects_.end())
        destroyObjects_.push_back(go);
}

void Engine::ScheduleDestroy(Component* c) {
    if (std::find(destroyComponents_.begin(), destroyComponents_.end(), c) == destroyComponents_.end())
        destroyComponents_.push_back(c);
}

namespace {
void CallDestroyCallbacks(SceneObject& go, std::vector<Component*>& awoken) {
    for (auto& c : go.Components()) awoken.push_back(c.get());
    for (auto& ch : go.Children()) CallDestroyCallbacks(*ch, awoken);
}
} // namespace

void Engine::DestroyPendingNow() {
    // OnDestroy may destroy more; bounded so a cycle of re-creation cannot hang the frame.
    for (int round = 0; round < 16 && (!destroyObjects_.empty() || !destroyComponents_.empty()); ++round) {
        auto objects = std::move(destroyObjects_);
        auto comps = std::move(destroyComponents_);
        destroyObjects_.clear();
        destroyComponents_.clear();

        auto scheduled = [&](SceneObject* g) { return std::find(objects.begin(), objects.end(), g) != objects.end(); };
        auto underScheduled = [&](SceneObject* g) {
            for (Transform* p = g->Placement().Parent(); p; p = p->Parent())
                if (scheduled(&p->Object())) return true;
            return false;
        };
        std::vector<SceneObject*> tops;
        for (auto* g : objects)
            if (!g->IsDestroyed() && !underScheduled(g)) tops.push_back(g);

        for (auto* c : comps) {
            if (c->IsDestroyed()) continue;
            bool objectGoes = false;
            for (auto* g : tops)
                for (SceneObject* o = &c->Object(); o; o = o->Placement().Parent() ? &o->Placement().Parent()->Object() : nullptr)
                    if (o == g) objectGoes = true;
            if (objectGoes) continue;
            c->CallDisable();
            if (c->awoken_) Guarded([&] { c->OnDestroy(); });
            c->destroyed_ = true;
            UnregisterComponent(c);
            c->Object().RemoveDestroyedComponents();
        }

        for (auto* g : tops) {
            if (g->IsActiveInTree()) g->PropagateActivation(false);
            std::vector<Component*> all;
            CallDestroyCallbacks(*g, all);
            for (auto* c : all) {
                c->CallDisable();
                if (c->awoken_ && !c->destroyed_) Guarded([&] { c->OnDestroy(); });
            }
            g->MarkDestroyed();
        }
        ProcessStops();
        for (auto* g : tops) {
            if (auto* p = g->Placement().Parent())
                p->Object().ReleaseChild(g).reset();
            else if (g->OwningScene())
                g->OwningScene()->ReleaseRoot(g).reset();
        }
    }
}

void Engine::StopLater(Task<>&& routine) { stops_.push_back(std::move(routine)); }

void Engine::ProcessStops() {
    while (!stops_.empty()) {
        auto list = std::move(stops_);
        stops_.clear();
        for (auto& t : list) t.Stop();
    }
}

// ---- waiters ----

LoopWaiter::~LoopWaiter() {
    if (registered_)
        if (auto* e = Engine::CurrentOrNull()) e->UnregisterWaiter(this);
}

void LoopWaiter::await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    Engine::Current().RegisterWaiter(this);
}

void LoopWaiter::await_resume() {
    if (error_) std::rethrow_exception(error_);
}

Delay::Delay(double milliseconds) : LoopWaiter(Kind::Update) {
    until_ = Engine::Current().GameSeconds() + milliseconds / 1000.0;
}

bool Delay::Ready() { return Engine::Current().GameSeconds() + 1e-9 >= until_; }

// ---- Time ----

double Clock::GameSeconds() { return Engine::Current().GameSeconds(); }
double Clock::StepSeconds() { return Engine::Current().StepSeconds(); }
long Clock::FrameIndex() { return Engine::Current().FrameIndex(); }
double Clock::AppSeconds() { return Engine::Current().AppSeconds(); }

} // namespace Tovrel::Senvale::Platform
