#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/Log.h"

namespace Tovrel::Senvale::Fuzzing {

// The parsers log what they read; a fuzzer run would spend its time printing.
inline void Quiet() {
    static bool done = [] {
        Platform::LogSinks::SetConsole(false);
        return true;
    }();
    (void)done;
}

inline std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace Tovrel::Senvale::Fuzzing
