#pragma once
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale {

class CameraSettingsController;

// One of the two copies of the main screen (portrait, landscape): wires its info and flash buttons and
// colours the flash icon by the flash state.
class UIOrientationController : public Platform::Component {
public:
    SENVALE_COMPONENT(UIOrientationController)

    static constexpr Platform::Color FlashOnColor{0.9529f, 0.5882f, 0.4862f, 1};
    static constexpr Platform::Color FlashOffColor{0.8274f, 0.8274f, 0.8274f, 1};

    Platform::SceneObject* frameImageObj = nullptr;
    Platform::Button* infoBtn = nullptr;
    Platform::Button* flashBtn = nullptr;
    Platform::Image* flashImg = nullptr;
    CameraSettingsController* arCameraController = nullptr;
    Platform::SceneObject* questionnairePnl = nullptr;
    Platform::SceneObject* screenSharePnl = nullptr;

    void FlashBtnChange();
    void ScanPanelShowHide(bool status);
    void VisitFields(Platform::FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    int infoListener_ = 0;
    int flashListener_ = 0;
};

} // namespace Tovrel::Senvale
