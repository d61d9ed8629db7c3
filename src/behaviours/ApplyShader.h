#pragma once
#include <string>
#include <vector>

#include "platform/scene/Component.h"

// Binds the materials of the renderers on its object and below to the app's shaders of the same names, so
// that package materials draw with what the app has.
class ApplyShader : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(ApplyShader)
    int fromShader = 3200;
    std::vector<std::string> shaders;

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnEnable() override;
};
