#pragma once
#include <exception>

#include "platform/os/Log.h"

namespace Tovrel::Senvale::Platform {

// Runs f; a failure is logged and the frame goes on, as a failing component callback must not stop the
// other components.
template <class F>
void Guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Log::Failure(e);
    }
}

} // namespace Tovrel::Senvale::Platform
