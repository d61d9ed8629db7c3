#pragma once
#include <vector>

#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

// A scene camera: a pinhole at its object's world position looking along the object's +z, +y up, showing
// the whole screen (Screen::Width() x Screen::Height()). Screen points are pixels with the origin at the
// bottom left; their z is the distance in front of the camera along its forward direction. The object's
// scale does not change the view.
class Camera : public Component {
public:
    SENVALE_COMPONENT(Camera)

    float fieldOfView = 60; // vertical, degrees
    float nearPlane = 0.3f;
    float farPlane = 1000;
    float depth = 0;
    // Stands in for the editor's "MainCamera" tag: Main() is the first enabled camera marked so.
    bool isMain = false;

    static Camera* Main();
    // Enabled cameras, in the order they were enabled.
    static const std::vector<Camera*>& All();

    Vector3 Forward() const;
    Vector3 Up() const;
    Vector3 Right() const;
    // Pixels per unit at distance 1: the focal length of the pinhole, from the screen height and the fov.
    float FocalLength() const;
    Vector3 ScreenToWorldPoint(const Vector3& screenPointWithDepth) const;
    // The inverse: z is the distance along forward (negative behind the camera).
    Vector3 WorldToScreenPoint(const Vector3& world) const;

    void VisitFields(FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnDisable() override;
};

} // namespace Tovrel::Senvale::Platform
