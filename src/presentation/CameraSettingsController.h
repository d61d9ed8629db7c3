#pragma once
#include "platform/ar/ARCamera.h"
#include "platform/ar/ARSceneControllerBase.h"

namespace Tovrel::Senvale::Platform {
class Button;
class ImageTarget;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Senvale {

// Stands between the AR tracker and the rest of the app: passes found and lost targets to the coordinator
// and carries the camera controls (switch, flash, zoom, focus, background tap). Camera errors are kept
// quiet for the frame of a camera opening or a background tap.
class CameraSettingsController : public Platform::ARSceneControllerBase {
public:
    SENVALE_COMPONENT(CameraSettingsController)

    static constexpr double kFocusDelaySeconds = 1.5;

    Platform::ARCamera* Camera = nullptr;
    Platform::Button* FlashModeBtn = nullptr;
    bool _suppressErrors = false;

    void OnTargetFound(Platform::ImageTarget* target);
    void OnTargetLost(Platform::ImageTarget* target);
    void OnCameraOpened();
    void OnCameraError(const Platform::CameraError& error) override;
    void OnPositionChanged();
    void OnFlashModeChanged();
    void OnZoomLevelChanged(float v);
    void OnManualFocusChanged(float distance);
    void OnAutoFocusChanged(int restriction);
    void OnBackgroundClicked();

    void VisitFields(Platform::FieldVisitor& v) override;

protected:
    void OnStart() override;

private:
    void SuppressErrorsForAFrame();
    Platform::ARCamera& Cam() const;
};

} // namespace Tovrel::Senvale
