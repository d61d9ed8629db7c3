#pragma once
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "platform/loop/Verify.h"

namespace Tovrel::Senvale::Platform {

namespace detail {
void LogUnobservedFailure(std::exception_ptr e);
// Tasks left to run on by themselves, so that the engine can end those still waiting when it goes (at exit
// nothing else would, and their frames would leak).
void TrackDetached(std::coroutine_handle<> h);
void UntrackDetached(std::coroutine_handle<> h);

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    bool detached = false;
    bool done = false;

    // Starts at once and runs until its first wait, like an async method.
    std::suspend_never initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto& p = h.promise();
            p.done = true;
            if (p.continuation)
                return p.continuation;
            if (p.detached) {
                // Nobody will look at this task again: its failure goes to the log.
                if (p.exception)
                    LogUnobservedFailure(p.exception);
                UntrackDetached(h);
                h.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T> struct Promise : PromiseBase {
    std::optional<T> value;
    template <class U> void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
};
template <> struct Promise<void> : PromiseBase {
    void return_void() noexcept {}
};
} // namespace detail

// A coroutine that runs on the main loop. Awaiting it gives its result or rethrows its failure.
// Dropping a task that is still running lets it run on by itself (its failure is then logged);
// Stop() ends it where it waits.
template <class T = void> class [[nodiscard]] Task {
public:
    struct promise_type : detail::Promise<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            Release();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Release(); }

    bool Valid() const { return static_cast<bool>(h_); }
    bool IsDone() const { return !h_ || h_.promise().done; }
    bool IsFaulted() const { return h_ && h_.promise().done && h_.promise().exception; }
    std::exception_ptr Exception() const { return h_ ? h_.promise().exception : nullptr; }

    // Lets the task run on by itself; a failure is written to the error log.
    void Forget() {
        if (!h_)
            return;
        auto& p = h_.promise();
        if (p.done) {
            if (p.exception)
                detail::LogUnobservedFailure(p.exception);
            h_.destroy();
        } else {
            p.detached = true;
            detail::TrackDetached(h_);
        }
        h_ = {};
    }

    // Ends the task where it waits, with everything it awaits.
    void Stop() {
        if (h_)
            h_.destroy();
        h_ = {};
    }

    // Result of a finished task (rethrows its failure).
    decltype(auto) Result() {
        SENVALE_VERIFY(h_ && h_.promise().done);
        auto& p = h_.promise();
        if (p.exception)
            std::rethrow_exception(p.exception);
        if constexpr (!std::is_void_v<T>)
            return std::move(*p.value);
    }

    auto operator co_await() && noexcept { return Awaiter{h_}; }
    auto operator co_await() & noexcept { return Awaiter{h_}; }

private:
    struct Awaiter {
        Handle h;
        bool await_ready() const noexcept { return !h || h.promise().done; }
        void await_suspend(std::coroutine_handle<> c) noexcept {
            SENVALE_VERIFY_MAIN_THREAD();
            h.promise().continuation = c;
        }
        T await_resume() {
            auto& p = h.promise();
            if (p.exception)
                std::rethrow_exception(p.exception);
            if constexpr (!std::is_void_v<T>)
                return std::move(*p.value);
        }
    };

    void Release() {
        if (!h_)
            return;
        auto& p = h_.promise();
        // Awaited by a coroutine that is itself being torn down: go down with it.
        if (p.done || p.continuation) {
            if (p.done && p.exception && !p.continuation)
                detail::LogUnobservedFailure(p.exception);
            h_.destroy();
        } else {
            p.detached = true;
            detail::TrackDetached(h_);
        }
        h_ = {};
    }

    Handle h_;
};

// Starts a task without awaiting it; its failure is written to the error log.
template <class T> void Forget(Task<T>&& t) {
    t.Forget();
}

// Something the loop resumes when it is ready. The awaiting coroutine may be destroyed while it waits;
// the waiter then unregisters itself and is never resumed.
class LoopWaiter {
public:
    enum class Kind { Update, EndOfFrame };
    LoopWaiter(Kind kind) : kind_(kind) {}
    LoopWaiter(const LoopWaiter&) = delete;
    LoopWaiter& operator=(const LoopWaiter&) = delete;
    virtual ~LoopWaiter();
    virtual bool Ready() = 0;

    bool await_ready() { return false; }
    void await_suspend(std::coroutine_handle<> h);
    void await_resume();

private:
    friend class Engine;
    Kind kind_;
    std::exception_ptr error_;
    std::coroutine_handle<> handle_;
    long registeredFrame_ = 0;
    bool registered_ = false;
};

// Checked once per update phase, starting with the next frame.
// GCC 12 destroys a lambda that is written inside a co_await expression twice; a lambda that captures
// anything by value must be named first: `auto ready = [p] {...}; co_await WaitUntil(ready);`.
class WaitUntil : public LoopWaiter {
public:
    explicit WaitUntil(std::function<bool()> predicate)
        : LoopWaiter(Kind::Update), predicate_(std::move(predicate)) {}
    bool Ready() override { return predicate_(); }

private:
    std::function<bool()> predicate_;
};

// Milliseconds of game time.
class Delay : public LoopWaiter {
public:
    explicit Delay(double milliseconds);
    bool Ready() override;

private:
    double until_;
};

// Resumes in the update phase of the next frame.
class NextFrame : public LoopWaiter {
public:
    NextFrame() : LoopWaiter(Kind::Update) {}
    bool Ready() override { return true; }
};

// Resumes after the frame has been rendered.
class EndOfFrame : public LoopWaiter {
public:
    EndOfFrame() : LoopWaiter(Kind::EndOfFrame) {}
    bool Ready() override { return true; }
};

} // namespace Tovrel::Senvale::Platform
