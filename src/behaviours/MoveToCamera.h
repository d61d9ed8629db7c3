#pragma once
#include "platform/scene/Component.h"

// Drifts toward the camera and grows for a while, then hides its object.
class MoveToCamera : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(MoveToCamera)
    float _speed = 0.001f;
    Tovrel::Senvale::Platform::Vector3 _scalespeed{0.1f, 0.1f, 0.1f};
    float _lifeTime = 5;
    float _elapsedTime = 0;
    Tovrel::Senvale::Platform::Vector3 _direction;
    Tovrel::Senvale::Platform::SceneObject* _arCamera = nullptr;

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnUpdate() override;
};
