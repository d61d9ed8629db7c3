#include "platform/ar/ARSceneControllerBase.h"

#include "platform/base/Log.h"

namespace Tovrel::Senvale::Platform {

void ARSceneControllerBase::ReportCameraError(const CameraError& error) {
    ++reported_;
    std::string line = "Camera Error! Code: " + std::to_string(error.code) + ", Domain: " + error.domain +
                       ", Message: " + error.message;
    Log::Error(line);
    // The newest lines stay; a camera that keeps failing must not grow the console without end.
    lines_.push_back(line);
    if (lines_.size() > kConsoleLines)
        lines_.erase(lines_.begin());
    std::string text;
    for (const auto& l : lines_)
        text += (text.empty() ? "" : "\n") + l;
    consoleChanged.Invoke(text);
}

} // namespace Tovrel::Senvale::Platform
