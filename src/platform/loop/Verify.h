#pragma once
#include <cstdio>
#include <cstdlib>

namespace Tovrel::Senvale::Platform {

// Whether the calling thread is the one the engine runs on. Before any engine starts every thread counts,
// so code used outside a loop (tools, benchmarks) needs no set-up.
bool IsMainThread();
// Called by the engine on the thread that runs it.
void MarkMainThread();

[[noreturn]] inline void VerifyFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "VERIFY failed: %s at %s:%d\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace Tovrel::Senvale::Platform

// An invariant that must hold in every build; a broken one stops the program where it broke, instead of
// letting it run on into memory that is no longer what it was.
#define SENVALE_VERIFY(cond)                                                                                 \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            ::Tovrel::Senvale::Platform::VerifyFailed(#cond, __FILE__, __LINE__);                            \
    } while (0)

// Scene objects, tasks and requests belong to the main thread; worker threads only post to it.
#define SENVALE_VERIFY_MAIN_THREAD() SENVALE_VERIFY(::Tovrel::Senvale::Platform::IsMainThread())
