#pragma once
#include "platform/loop/Task.h"

namespace Tovrel::Senvale {

class ICaptureAndShareManager {
public:
    virtual ~ICaptureAndShareManager() = default;
    virtual Platform::Task<> Initialize() = 0;
};

// The capture module's initialiser: asks for the microphone permission.
class CaptureAndShareManager : public ICaptureAndShareManager {
public:
    Platform::Task<> Initialize() override;
};

} // namespace Tovrel::Senvale
