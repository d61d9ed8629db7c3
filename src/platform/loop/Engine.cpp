/*
 * Runs the frame loop and the coroutine tasks that wait on it. Step advances time, then runs
 * posted actions, hooks, stage calls and waiters in a fixed order. A task suspends by registering
 * a LoopWaiter, which ResumeWaiters resumes once it is ready; stops requested while a task runs
 * are parked in stops_ until none is running. Other threads hand work in through Post, whose list
 * g_postMutex guards, while stepping and waiting belong to the thread that built the engine.
 */
#include "platform/loop/Engine.h"

#include <unordered_set>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/base/Log.h"
#include "platform/loop/Guarded.h"
#include "platform/loop/Input.h"
#include "platform/loop/Verify.h"

namespace Tovrel::Senvale::Platform {

namespace {
std::mutex g_postMutex;
Engine* g_current = nullptr;
std::vector<std::function<void()>> g_posted;

std::atomic<bool> g_mainThreadSet{false};
std::thread::id g_mainThread;
} // namespace

bool IsMainThread() {
    // Until a thread has been marked, any thread passes as the main one.
    return !g_mainThreadSet.load() || std::this_thread::get_id() == g_mainThread;
}

void MarkMainThread() {
    // The id is written before the flag, so a thread that sees the flag set also sees the id.
    g_mainThread = std::this_thread::get_id();
    g_mainThreadSet.store(true);
}

namespace detail {
void LogUnobservedFailure(std::exception_ptr e) {
    Log::Failure(e);
}

namespace {
std::unordered_set<void*> g_detached; // main thread only, like every task
}

void TrackDetached(std::coroutine_handle<> h) {
    g_detached.insert(h.address());
}
void UntrackDetached(std::coroutine_handle<> h) {
    g_detached.erase(h.address());
}

// Ends every task that still waits; ending one may end others, which then leave the set themselves.
void DestroyDetached() {
    while (!g_detached.empty()) {
        // Taken afresh each round and erased before destroy, because ending a task can change the
        // set and invalidate iterators.
        void* frame = *g_detached.begin();
        g_detached.erase(g_detached.begin());
        std::coroutine_handle<>::from_address(frame).destroy();
    }
}
} // namespace detail

Engine::Engine(EngineOptions options)
    : options_(options), time_(options.time ? options.time : &TimeSource::System()) {
    {
        std::lock_guard lock(g_postMutex);
        if (g_current)
            throw std::logic_error("only one engine may run at a time");
        g_current = this;
        g_posted.clear();
    }
    MarkMainThread();
    appStart_ = lastReal_ = time_->Seconds();
    Clock::GameSpeed = 1.0f;
}

Engine::~Engine() {
    // Tasks still waiting end first, while the scene they may refer to is still there.
    detail::DestroyDetached();
    if (stage_)
        stage_->Shutdown();
    // Shutdown may have asked for further stops, which have to run before the stage is released.
    ProcessStops();
    stage_.reset();
    for (auto* w : updateWaiters_)
        if (w)
            w->registered_ = false;
    // A waiter can outlive the engine. With registered_ cleared, its destructor does not try to
    // leave the lists of a later engine. Entries may be null where a waiter has already left.
    for (auto* w : endWaiters_)
        if (w)
            w->registered_ = false;
    updateWaiters_.clear();
    endWaiters_.clear();
    std::lock_guard lock(g_postMutex);
    g_posted.clear();
    g_current = nullptr;
}

Engine& Engine::Current() {
    if (!g_current)
        throw std::logic_error("no engine is running");
    return *g_current;
}

Engine* Engine::CurrentOrNull() {
    return g_current;
}

void Engine::Post(std::function<void()> action) {
    std::lock_guard lock(g_postMutex);
    // Without an engine the action is dropped; otherwise it runs in a coming Step.
    if (g_current)
        g_posted.push_back(std::move(action));
}

double Engine::AppSeconds() const {
    return time_->Seconds() - appStart_;
}

void Engine::SetStage(std::unique_ptr<FrameStage> stage) {
    SENVALE_VERIFY(!stage_);
    stage_ = std::move(stage);
}

void Engine::Step() {
    SENVALE_VERIFY_MAIN_THREAD();
    ++frameIndex_;
    double dt;
    if (options_.fixedStep) {
        dt = 1.0 / options_.fps;
    } else {
        double now = time_->Seconds();
        // The first real-time frame has length 0, so time spent between construction and the first
        // Step does not count as play.
        dt = frameIndex_ == 0 ? 0 : now - lastReal_;
        lastReal_ = now;
    }
    stepSeconds_ = dt * Clock::GameSpeed;
    // Frame 0 adds no game time, though in fixed-step mode it still reports a step. At 50 fps and
    // GameSpeed 2 a step is 0.04 s, so frames 1 to 3 add 0.12 s.
    if (frameIndex_ > 0)
        gameSeconds_ += stepSeconds_;

    if (stage_)
        stage_->BeginFrame();
    Input::BeginFrame();
    RunPosted();
    RunHooks(FramePhase::Input);
    RunHooks(FramePhase::Camera);
    if (stage_)
        stage_->Updates();
    ResumeWaiters(updateWaiters_, true);
    if (stage_)
        stage_->AfterUpdates();
    RunHooks(FramePhase::Render);
    ResumeWaiters(endWaiters_, false);
    if (stage_)
        stage_->EndFrame();
    ProcessStops();
}

void Engine::RunFrames(int frames) {
    for (int i = 0; i < frames; ++i)
        Step();
}

bool Engine::RunUntil(const std::function<bool()>& pred, int maxFrames) {
    // The condition is tested after each step, so at least one frame runs before success, and a
    // maxFrames of 0 returns false without testing it.
    for (int i = 0; i < maxFrames; ++i) {
        Step();
        if (pred())
            return true;
    }
    return false;
}

void Engine::RunPosted() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(g_postMutex);
        // Swapped out so actions run without the lock: an action may itself call Post, and what it
        // posts waits for the next Step.
        actions.swap(g_posted);
    }
    for (auto& a : actions)
        RunGuarded(a);
}

int Engine::AddHook(FramePhase phase, std::function<void()> hook) {
    hooks_.push_back({nextHook_, phase, std::move(hook)});
    return nextHook_++;
}

void Engine::RemoveHook(int id) {
    for (auto& h : hooks_)
        if (h.id == id)
            h.fn = nullptr;
}

void Engine::RunHooks(FramePhase phase) {
    // The size is read again each round, so a hook added for this phase during the pass still runs
    // in it.
    for (size_t i = 0; i < hooks_.size(); ++i) {
        if (hooks_[i].phase != phase || !hooks_[i].fn)
            continue;
        auto fn = hooks_[i].fn; // the hook may add or remove hooks
        RunGuarded(fn);
    }
    std::erase_if(hooks_, [](const Hook& h) { return !h.fn; });
}

void Engine::RegisterWaiter(LoopWaiter* w) {
    SENVALE_VERIFY_MAIN_THREAD();
    w->registered_ = true;
    w->registeredFrame_ = frameIndex_;
    (w->kind_ == LoopWaiter::Kind::Update ? updateWaiters_ : endWaiters_).push_back(w);
}

void Engine::UnregisterWaiter(LoopWaiter* w) {
    if (!w->registered_)
        return;
    w->registered_ = false;
    // Blanked rather than erased, as ResumeWaiters may be in the middle of this list.
    for (auto& p : (w->kind_ == LoopWaiter::Kind::Update ? updateWaiters_ : endWaiters_))
        if (p == w)
            p = nullptr;
}

void Engine::ResumeWaiters(std::vector<LoopWaiter*>& list, bool onlyOlder) {
    // Fixed at entry: tasks that wait again while being resumed are appended beyond n and left for
    // a later pass.
    size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        LoopWaiter* w = list[i];
        if (!w)
            continue;
        // A waiter registered in frame 7 is passed over in frame 7 and resumed in frame 8 at the
        // earliest, so one update pass cannot resume it twice.
        if (onlyOlder && w->registeredFrame_ >= frameIndex_)
            continue;
        bool ready = false;
        try {
            ready = w->Ready();
        } catch (...) {
            // The condition itself failed: the waiting task fails with that error.
            w->error_ = std::current_exception();
            ready = true;
        }
        if (!ready)
            continue;
        // Cleared before resuming, because the task may destroy this waiter or register it again;
        // w must not be used after resume.
        list[i] = nullptr;
        w->registered_ = false;
        ++running_;
        w->handle_.resume();
        // Only the outermost resume gets here with 0, when no resumed task is left on the stack
        // that a stop could pull away.
        if (--running_ == 0)
            ProcessStops();
    }
    std::erase(list, nullptr);
}

void Engine::StopLater(Task<>&& routine) {
    // With no callback or task under way nothing can be stopping itself, and a routine left waiting until
    // the next callback would still be resumed once more.
    if (running_ == 0) {
        routine.Stop();
        return;
    }
    stops_.push_back(std::move(routine));
}

void Engine::ProcessStops() {
    // Stopping while a task is running could end the very routine that is executing.
    SENVALE_VERIFY(running_ == 0);
    while (!stops_.empty()) {
        auto list = std::move(stops_);
        stops_.clear();
        for (auto& t : list)
            t.Stop();
    }
}

// ---- waiters ----

LoopWaiter::~LoopWaiter() {
    // Takes the waiter off its list when its task is destroyed while waiting, so no dangling
    // pointer is resumed.
    if (registered_)
        if (auto* e = Engine::CurrentOrNull())
            e->UnregisterWaiter(this);
}

void LoopWaiter::await_suspend(std::coroutine_handle<> h) {
    handle_ = h;
    Engine::Current().RegisterWaiter(this);
}

void LoopWaiter::await_resume() {
    // Rethrown inside the waiting task, which can catch it around its co_await.
    if (error_)
        std::rethrow_exception(error_);
}

Delay::Delay(double milliseconds) : LoopWaiter(Kind::Update) {
    // Measured in game time, so GameSpeed stretches or shortens it: 500 ms begun at game second
    // 2.0 ends at 2.5.
    until_ = Engine::Current().GameSeconds() + milliseconds / 1000.0;
}

bool Delay::Ready() {
    // The tolerance absorbs rounding in the summed steps: ten steps of 0.1 add up to just under
    // 1.0, and a 1000 ms delay would otherwise take an extra frame.
    return Engine::Current().GameSeconds() + 1e-9 >= until_;
}

// ---- Time ----

double Clock::GameSeconds() {
    // Like the other Clock functions here, throws when no engine is running.
    return Engine::Current().GameSeconds();
}
double Clock::StepSeconds() {
    return Engine::Current().StepSeconds();
}
long Clock::FrameIndex() {
    return Engine::Current().FrameIndex();
}
double Clock::AppSeconds() {
    return Engine::Current().AppSeconds();
}

} // namespace Tovrel::Senvale::Platform
