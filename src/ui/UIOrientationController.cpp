#include "ui/UIOrientationController.h"

#include "core/Manager.h"
#include "platform/scene/Require.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale {

using namespace Platform;
using Managers::Manager;

void UIOrientationController::OnEnable() {
    infoListener_ = Require(infoBtn, "infoBtn").Clicked.AddListener([] {
        Require(Manager::UIManager, "Manager.UIManager").ShowHideTutorial();
    });
    flashListener_ = Require(flashBtn, "flashBtn").Clicked.AddListener([this] { FlashBtnChange(); });
    FlashBtnChange();
}

void UIOrientationController::OnDisable() {
    if (infoBtn)
        infoBtn->Clicked.RemoveListener(infoListener_);
    if (flashBtn)
        flashBtn->Clicked.RemoveListener(flashListener_);
}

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
