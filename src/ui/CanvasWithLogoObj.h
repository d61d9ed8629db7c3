#pragma once
#include "platform/render/Camera.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale {

// Keeps a world-space canvas in front of the AR camera (a child of it) sized and placed so that it just
// covers the camera's view at its depth: laid out again whenever the screen size or the camera's field
// of view changes, and in the first frame.
class CanvasWithLogoObj : public Platform::Component {
public:
    SENVALE_COMPONENT(CanvasWithLogoObj)
    static constexpr float Margin = 1.01f; // applied to the scale and to the size: 1.01² in all

    Platform::Camera* arCamera = nullptr;
    Platform::UiRect* rectTrans = nullptr;
    float fieldOfView = 0;
    bool isChanged = true;
    Platform::Vector2 _screenSize{0, 0};
    long Layouts() const { return layouts_; }

    void VisitFields(Platform::FieldVisitor& v) override;

protected:
    void OnCreate() override;
    void OnUpdate() override;

private:
    // The layout runs after a wait of 0 frame ends, that is in the same frame.
    void LayOut();
    long layouts_ = 0;
};

} // namespace Tovrel::Senvale
