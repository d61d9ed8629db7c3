/*
 * Turns tracking events into visibility for two groups of objects. Found shows both groups, while
 * lost hides the visual group and leaves the other to a delayed routine. pendingOff_ holds that
 * routine's id, 0 when none waits, so that a new event can cancel it.
 */
#include "presentation/TargetLogic.h"

#include "platform/scene/SceneObject.h"

namespace Helpers {

using namespace Tovrel::Senvale::Platform;

void TargetLogic::VisitFields(FieldVisitor& v) {
    v.Refs("_visualContents", _visualContents);
    v.Refs("_otherContents", _otherContents);
    v.Value("_timeForWaitTarget", _timeForWaitTarget);
    v.Value("_blockSetOffVisualContent", _blockSetOffVisualContent);
}

// The flag holds the group in both directions: while it is set, neither found, lost nor HardOff
// changes the visual objects.
void TargetLogic::SetActiveVisualContent(bool state) {
    if (_blockSetOffVisualContent)
        return;
    for (SceneObject* o : _visualContents)
        if (o)
            o->SetActive(state);
}

void TargetLogic::SetActiveOtherContent(bool state) {
    for (SceneObject* o : _otherContents)
        if (o)
            o->SetActive(state);
}

void TargetLogic::CancelPendingOff() {
    if (pendingOff_)
        StopRoutine(pendingOff_);
    pendingOff_ = 0;
}

Task<> TargetLogic::SwitchOtherOffLater() {
    // The field is in seconds and the delay in milliseconds: 3 becomes 3000.
    co_await Delay(_timeForWaitTarget * 1000.0);
    pendingOff_ = 0;
    SetActiveOtherContent(false);
}

void TargetLogic::OnTrackingFound() {
    // Without this, the routine left by an earlier loss would hide the other contents shortly
    // after they came back.
    CancelPendingOff();
    _targetActiveNow = true;
    SetActiveVisualContent(true);
    SetActiveOtherContent(true);
}

void TargetLogic::OnTrackingLost() {
    _targetActiveNow = false;
    SetActiveVisualContent(false);
    CancelPendingOff();
    if (Object().IsActive() && Object().IsActiveInTree()) {
        pendingOff_ = StartRoutine(SwitchOtherOffLater());
        if (pendingOff_)
            return;
    }
    // Reached when this object is inactive or the routine did not start: with nothing left to do
    // the hiding later, it happens at once.
    SetActiveOtherContent(false);
}

void TargetLogic::HardOff(SceneObject*) {
    CancelPendingOff();
    _targetActiveNow = false;
    SetActiveVisualContent(false);
    SetActiveOtherContent(false);
}

} // namespace Helpers
