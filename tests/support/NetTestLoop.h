#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "platform/loop/Engine.h"

namespace Tovrel::Senvale::Testing {

// Steps the engine until pred holds or the wall-clock time runs out. Transfers take real time, so the
// loop sleeps a little between frames instead of counting frames.
inline bool PumpUntil(Platform::Engine& engine, const std::function<bool()>& pred,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        engine.Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Tovrel::Senvale::Testing
