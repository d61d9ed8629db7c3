#pragma once
#include <exception>

#include "platform/base/Log.h"

namespace Tovrel::Senvale::Platform {

// Runs f; whatever it throws is logged and the frame goes on, as a failing callback must not stop the
// other components or the loop.
template <class F> void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Log::Failure(e);
    } catch (...) {
        Log::Error("A callback failed with an exception that is not a std::exception");
    }
}

} // namespace Tovrel::Senvale::Platform
