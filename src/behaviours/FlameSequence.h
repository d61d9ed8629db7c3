#pragma once
#include <vector>

#include "platform/scene/Component.h"

// Shows the objects of its list one by one, one every 0.25 s, and leaves them shown.
class FlameSequence : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(FlameSequence)
    std::vector<Tovrel::Senvale::Platform::SceneObject*> flame;
    int i = 0;

    static constexpr double kStepSeconds = 0.25;
    void ShowNextFlame();
    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnStart() override;

private:
    int timer_ = 0;
};
