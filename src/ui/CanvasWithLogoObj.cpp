/*
 * Fits the canvas to the camera's view. OnUpdate compares the screen size and field of view with
 * the values of the last layout and calls LayOut only on a difference. LayOut measures the view at
 * the canvas's depth in world units and sets position, scale and size from it.
 */
#include "ui/CanvasWithLogoObj.h"

#include <cmath>

#include "platform/scene/Require.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale {

using namespace Platform;

namespace {
float Distance(const Vector3& a, const Vector3& b) {
    const Vector3 d = a - b;
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}
} // namespace

void CanvasWithLogoObj::OnCreate() {
    if (arCamera)
        fieldOfView = arCamera->fieldOfView;
    rectTrans = Find<UiRect>();
    // No real screen has this size, so the first update sees a change.
    _screenSize = {0, 0};
}

void CanvasWithLogoObj::OnUpdate() {
    Camera& camera = Require(arCamera, "arCamera");
    if (_screenSize.x != float(Screen::Width()) || _screenSize.y != float(Screen::Height()))
        isChanged = true;
    if (camera.fieldOfView != fieldOfView) {
        isChanged = true;
        fieldOfView = camera.fieldOfView;
    }
    // The flag is public, so setting it from outside also forces a layout at the next update.
    if (!isChanged)
        return;
    isChanged = false;
    _screenSize = {float(Screen::Width()), float(Screen::Height())};
    LayOut();
}

void CanvasWithLogoObj::LayOut() {
    Camera& camera = Require(arCamera, "arCamera");
    UiRect& rect = Require(rectTrans, "rectTrans");
    const float w = _screenSize.x, h = _screenSize.y;
    // Both sizes are divisors below. The flag is already cleared, but the next real screen size
    // differs from the stored one and brings a new layout.
    if (w <= 0 || h <= 0)
        return;
    Transform& placement = rect.Placement();
    // Read before the move, because this depth decides where the canvas is placed.
    const float z = placement.positionInParent.z;
    placement.SetPosition(camera.ScreenToWorldPoint({w / 2, h / 2, z}));
    const Vector3 right = camera.ScreenToWorldPoint({w, h / 2, placement.positionInParent.z});
    const Vector3 top = camera.ScreenToWorldPoint({w / 2, h, placement.positionInParent.z});
    const Vector3 centre = camera.Placement().Position() + camera.Forward() * placement.positionInParent.z;
    const float halfWidth = Distance(centre, right), halfHeight = Distance(centre, top);
    // Scale and size cancel the pixel count: with w = 1000 and halfWidth = 2 the size is 4040 and
    // the scale 0.00101, which gives 4.0804 world units for a view 4 wide.
    placement.scaleInParent = Vector3{1 / w, 1 / h, 1} * Margin;
    rect.sizeOffset = Vector2{2 * halfWidth * w, 2 * halfHeight * h} * Margin;
    ++layouts_;
}

void CanvasWithLogoObj::VisitFields(FieldVisitor& v) {
    v.Ref("arCamera", arCamera);
    v.Ref("rectTrans", rectTrans);
    v.Value("fieldOfView", fieldOfView);
}

} // namespace Tovrel::Senvale
