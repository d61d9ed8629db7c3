#pragma once
#include <vector>

#include "platform/render/TextMesh.h"
#include "platform/scene/Component.h"

// A white window of three texts that moves back and forth over a row of reddish 3D texts, one step every
// 0.2 s.
class TextColorChange : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(TextColorChange)
    int count = 0;
    int h = 1;
    std::vector<Tovrel::Senvale::Platform::TextMesh*> text;
    Tovrel::Senvale::Platform::Vector3 colorFStart{0.98f, 0.31f, 0.31f};
    Tovrel::Senvale::Platform::Vector3 colorFEnd{1, 1, 1};
    int interval = 2;
    Tovrel::Senvale::Platform::Color color;

    static constexpr double kStepSeconds = 0.2;
    static constexpr int kMaxPosition = 1 << 20; // what a package may set count, h and interval to
    void Step();
    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnStart() override;
};
