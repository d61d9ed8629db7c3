#pragma once
#include <string>

#include "platform/base/Errors.h"

namespace Tovrel::Senvale::Platform {

// Scene references are expected to be set; an unset one fails the operation that needs it with a clear
// error instead of a crash.
template <class T> T& Require(T* ref, const char* what) {
    if (!ref)
        throw UnsetReferenceError(std::string("The reference ") + what + " is not set");
    return *ref;
}

} // namespace Tovrel::Senvale::Platform
