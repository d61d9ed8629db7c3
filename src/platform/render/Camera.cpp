/*
 * Converts between screen pixels and world points with a pinhole model built from the object's
 * placement and the screen size. Enabling puts a camera into a shared list and disabling takes it
 * out; Main and All read that list. Both conversions use the same three axes and FocalLength,
 * which is worked out anew on each call, so a changed screen height takes effect at once.
 */
#include "platform/render/Camera.h"

#include <algorithm>
#include <cmath>

#include "platform/scene/SceneObject.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale::Platform {

namespace {
std::vector<Camera*>& Registry() {
    static std::vector<Camera*> cameras;
    return cameras;
}

Vector3 Normalized(Vector3 v) {
    float n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0 ? v * (1.0f / n) : v;
}

float Dot(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A column of the world matrix is a local axis in world space; normalizing it removes the object's
// scale.
Vector3 Axis(const Transform& t, int column) {
    Matrix4x4 m = t.LocalToWorld();
    return Normalized({m.At(0, column), m.At(1, column), m.At(2, column)});
}
} // namespace

Camera* Camera::Main() {
    for (Camera* c : Registry())
        if (c->isMain)
            return c;
    return nullptr;
}

const std::vector<Camera*>& Camera::All() {
    return Registry();
}

void Camera::OnEnable() {
    auto& all = Registry();
    if (std::find(all.begin(), all.end(), this) == all.end())
        all.push_back(this);
}

void Camera::OnDisable() {
    std::erase(Registry(), this);
}

Vector3 Camera::Forward() const {
    return Axis(Placement(), 2);
}
Vector3 Camera::Up() const {
    return Axis(Placement(), 1);
}
Vector3 Camera::Right() const {
    return Axis(Placement(), 0);
}

float Camera::FocalLength() const {
    // Dividing by 360 halves the angle while turning it into radians: 60 degrees on a screen 1000
    // high gives 500 / tan(30 degrees), about 866 pixels.
    const float halfFov = fieldOfView * static_cast<float>(M_PI) / 360.0f;
    return 0.5f * static_cast<float>(Screen::Height()) / std::tan(halfFov);
}

Vector3 Camera::ScreenToWorldPoint(const Vector3& p) const {
    const float f = FocalLength();
    const float x = (p.x - 0.5f * Screen::Width()) * p.z / f;
    const float y = (p.y - 0.5f * Screen::Height()) * p.z / f;
    return Placement().Position() + Right() * x + Up() * y + Forward() * p.z;
}

Vector3 Camera::WorldToScreenPoint(const Vector3& world) const {
    const Vector3 d = world - Placement().Position();
    const float x = Dot(d, Right()), y = Dot(d, Up()), z = Dot(d, Forward());
    // A point in the camera's own plane has no projection; the centre with depth 0 avoids dividing
    // by zero.
    if (z == 0)
        return {0.5f * Screen::Width(), 0.5f * Screen::Height(), 0};
    const float f = FocalLength();
    return {0.5f * Screen::Width() + f * x / z, 0.5f * Screen::Height() + f * y / z, z};
}

void Camera::VisitFields(FieldVisitor& v) {
    v.Value("fieldOfView", fieldOfView);
    v.Value("nearPlane", nearPlane);
    v.Value("farPlane", farPlane);
    v.Value("depth", depth);
    v.Value("isMain", isMain);
}

} // namespace Tovrel::Senvale::Platform
