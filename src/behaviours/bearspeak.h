#pragma once
#include "platform/scene/Component.h"

// Fills and empties the UI image on its own object back and forth, a fixed step per frame.
class bearspeak : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(bearspeak)
    float h = 0.01f;
    float value = 0;

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnUpdate() override;
};
