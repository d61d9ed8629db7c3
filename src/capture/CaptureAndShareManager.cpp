/*
 * Requests the microphone permission if it is not yet granted, then waits Delay(100) and logs
 * completion, whatever the user answered.
 */
#include "capture/CaptureAndShareManager.h"

#include "platform/base/Log.h"
#include "platform/os/Permissions.h"

namespace Tovrel::Senvale {

using namespace Platform;

Task<> CaptureAndShareManager::Initialize() {
    if (!Permissions::IsGranted(Permissions::Microphone))
        Permissions::Request(Permissions::Microphone);
    co_await Delay(100);
    Log::Info("Capture and share initialized.");
}

} // namespace Tovrel::Senvale
