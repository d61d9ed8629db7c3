#pragma once
#include "platform/scene/Component.h"

// Turns about its own axes at set rates: _zAmount drives the X axis, _xAmount the Y axis and _yAmount
// the Z axis.
class RotateAroundAxis : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(RotateAroundAxis)
    float _zAmount = 0;
    float _xAmount = 0;
    float _yAmount = 0;
    float _rotationSpeed = 0;

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnUpdate() override;
};
