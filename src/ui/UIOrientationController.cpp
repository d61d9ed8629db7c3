/*
 * Connects one layout's buttons while it is enabled and colours its flash icon. The flash state
 * lives in the shared UIManager as IsFlashOn, so both layouts read the same flag.
 */
#include "ui/UIOrientationController.h"

#include "core/Manager.h"
#include "platform/scene/Require.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale {

using namespace Platform;
using Managers::Manager;

void UIOrientationController::OnEnable() {
    infoListener_ = Require(infoBtn, "infoBtn").Clicked.Subscribe([] {
        Require(Manager::UIManager, "Manager.UIManager").ShowHideTutorial();
    });
    flashListener_ = Require(flashBtn, "flashBtn").Clicked.Subscribe([this] { FlashBtnChange(); });
    // A layout that was disabled missed the clicks made meanwhile, so the icon is recoloured from
    // the shared flag here.
    FlashBtnChange();
}

// The handles kept by OnEnable remove just this object's listeners and leave others on the same
// buttons.
void UIOrientationController::OnDisable() {
    if (infoBtn)
        infoBtn->Clicked.Unsubscribe(infoListener_);
    if (flashBtn)
        flashBtn->Clicked.Unsubscribe(flashListener_);
}

// Only reads the flag; the icon shows whatever state it holds at the time of the call.
void UIOrientationController::FlashBtnChange() {
    bool on = Require(Manager::UIManager, "Manager.UIManager").IsFlashOn;
    Require(flashImg, "flashImg").color = on ? FlashOnColor : FlashOffColor;
}

void UIOrientationController::ScanPanelShowHide(bool status) {
    Require(frameImageObj, "frameImageObj").SetActive(status);
}

void UIOrientationController::VisitFields(FieldVisitor& v) {
    v.Ref("frameImageObj", frameImageObj);
    v.Ref("infoBtn", infoBtn);
    v.Ref("flashBtn", flashBtn);
    v.Ref("flashImg", flashImg);
    v.Ref("questionnairePnl", questionnairePnl);
    v.Ref("screenSharePnl", screenSharePnl);
}

} // namespace Tovrel::Senvale
