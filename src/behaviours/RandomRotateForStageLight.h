#pragma once
#include "platform/assets/Curves.h"
#include "platform/scene/Component.h"

// Swings between two rotations along a curve, each light at a phase of its own.
class RandomRotateForStageLight : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(RandomRotateForStageLight)
    Tovrel::Senvale::Platform::AnimationCurve _mainAnim;
    float speed = 0;
    Tovrel::Senvale::Platform::Vector3 rotateStart;
    Tovrel::Senvale::Platform::Vector3 rotateEnd;
    float offsetAdd = 0;

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnStart() override;
    void OnUpdate() override;
};
