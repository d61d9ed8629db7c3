#pragma once
#include <string>
#include <vector>

#include "platform/ar/ARCamera.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

class Text;

// What the AR scene's own controller builds on: the camera-error report, written to the error log and to an
// on-screen console. A derived controller may replace OnCameraError to decide which errors are worth it.
class ARSceneControllerBase : public Component {
public:
    static constexpr size_t kConsoleLines = 4;

    // Where the report shows on screen; nullptr: the log only.
    Text* errorConsole = nullptr;

    virtual void OnCameraError(const CameraError& error) { ReportCameraError(error); }
    // "Camera Error!" with the error's code, domain and message.
    void ReportCameraError(const CameraError& error);
    int ReportedErrors() const { return reported_; }

    void VisitFields(FieldVisitor& v) override;

private:
    std::vector<std::string> lines_;
    int reported_ = 0;
};

} // namespace Tovrel::Senvale::Platform
