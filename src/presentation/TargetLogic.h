#pragma once
#include <vector>

#include "platform/loop/Task.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {
class SceneObject;
}

namespace Helpers {

// Switches two groups of objects with a target's tracking: the visual ones on found and off at once on
// lost, the others on found and off a while after the loss.
class TargetLogic : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(TargetLogic)

    std::vector<Tovrel::Senvale::Platform::SceneObject*> _visualContents;
    std::vector<Tovrel::Senvale::Platform::SceneObject*> _otherContents;
    float _timeForWaitTarget = 3;
    bool _blockSetOffVisualContent = false;
    bool _targetActiveNow = false;

    virtual void OnTrackingFound();
    virtual void OnTrackingLost();
    void HardOff(Tovrel::Senvale::Platform::SceneObject* targetObj);
    void SetActiveVisualContent(bool state);
    void SetActiveOtherContent(bool state);

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

private:
    void CancelPendingOff();
    // A routine, not a timer: like the other contents' switch, it stops when this object is hidden.
    Tovrel::Senvale::Platform::Task<> SwitchOtherOffLater();
    int pendingOff_ = 0;
};

} // namespace Helpers
