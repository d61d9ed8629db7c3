#pragma once
#include <vector>

#include "platform/scene/Component.h"

// A row of bars that the sound the scene's listener hears scales, in a colour that cycles between red and
// yellow (or magenta).
class skeletonMusik : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(skeletonMusik)
    using SceneObject = Tovrel::Senvale::Platform::SceneObject;

    SceneObject* barTemplate = nullptr;
    int scaler = 8;
    float width = 0.007f;
    bool isRaise = true;
    bool isG = true;
    bool isB = false;
    float B = 0;
    float G = 0;
    int numSamples = 64;
    int rateUpdate = 4;
    std::vector<float> number = std::vector<float>(64, 0.0f);
    std::vector<SceneObject*> bars;
    float spacing = 0;
    Tovrel::Senvale::Platform::Color color{1, 0, 0, 1};

    static constexpr int kMaxBars = 8192;

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnStart() override;
    void OnUpdate() override;

private:
    void CycleColour();
    void UpdateBars();
};
