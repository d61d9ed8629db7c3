#pragma once
#include <string>
#include <vector>

#include "platform/ar/ARCamera.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

// What the AR scene's own controller builds on: the camera-error report, written to the error log and handed
// as the console's last lines to whoever shows them on screen (the scene's error console). A derived
// controller may replace OnCameraError to decide which errors are worth it.
class ARSceneControllerBase : public Component {
public:
    static constexpr size_t kConsoleLines = 4;

    // After each report: the newest kConsoleLines report lines, joined by newlines.
    Event<const std::string&> consoleChanged;

    virtual void OnCameraError(const CameraError& error) { ReportCameraError(error); }
    // "Camera Error!" with the error's code, domain and message.
    void ReportCameraError(const CameraError& error);
    int ReportedErrors() const { return reported_; }

private:
    std::vector<std::string> lines_;
    int reported_ = 0;
};

} // namespace Tovrel::Senvale::Platform
