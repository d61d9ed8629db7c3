/*
 * Finds the main camera on enable, then on each update counts the lifetime down, moves the object
 * in two steps and grows it. When the lifetime runs out, the object is set inactive and nothing
 * more is moved.
 */
#include "behaviours/MoveToCamera.h"

#include <cmath>

#include "platform/loop/Engine.h"
#include "platform/render/Camera.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

namespace {

Vector3 Normalized(const Vector3& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A vector of almost no length has no usable direction; zero is returned so that the division
    // cannot blow up.
    return len > 1e-5f ? v * (1.0f / len) : Vector3::Zero();
}

Quaternion WorldRotation(const Transform& t) {
    Quaternion q = t.rotationInParent;
    // Each parent's rotation is multiplied on the left, from the nearest parent up to the root,
    // because a child's rotation applies inside its parent's.
    for (Transform* p = t.Parent(); p; p = p->Parent())
        q = p->rotationInParent * q;
    return q;
}

} // namespace

void MoveToCamera::VisitFields(FieldVisitor& v) {
    v.Value("_speed", _speed);
    v.Value("_scalespeed", _scalespeed);
    v.Value("_lifeTime", _lifeTime);
    v.Value("_elapsedTime", _elapsedTime);
    v.Value("_direction", _direction);
}

void MoveToCamera::OnEnable() {
    Camera* camera = Camera::Main();
    _arCamera = camera ? &camera->Object() : nullptr;
    if (_arCamera)
        _direction = Normalized(_arCamera->Placement().Position() - Placement().Position());
}

void MoveToCamera::OnUpdate() {
    const float dt = static_cast<float>(Clock::StepSeconds());
    _lifeTime -= dt;
    if (_lifeTime <= 0) {
        Object().SetActive(false);
        return;
    }
    Transform& t = Placement();
    Vector3 forward{0, 0, 1};
    // Without a live camera the last _direction stays in use and forward remains the world's +Z.
    if (_arCamera && !_arCamera->IsDestroyed()) {
        _direction = Normalized(_arCamera->Placement().Position() - t.Position());
        if (auto* camera = _arCamera->Find<Camera>())
            forward = camera->Forward();
    }
    // The first move is in the object's own axes, the second in the world's.
    const Vector3 local = (_direction * (dt * _speed)) * -1.0f;
    t.SetPosition(t.Position() + WorldRotation(t) * local);
    t.SetPosition(t.Position() - forward * (_speed * dt));
    t.scaleInParent = t.scaleInParent + _scalespeed;
}
