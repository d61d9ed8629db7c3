#pragma once
#include <vector>

#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale {

// Fits its UI root to the screen's safe area and stretches the chosen edge elements back over the bands
// the safe area cuts off. Recomputed when it starts and whenever the screen orientation changes, never on
// other screen changes.
class SafeAreaHandler : public Platform::Component {
public:
    SENVALE_COMPONENT(SafeAreaHandler)

    std::vector<Platform::UiRect*> UITop;
    std::vector<Platform::UiRect*> UIFullWidth;
    std::vector<Platform::UiRect*> UIBottom; // may also be listed in UITop
    Platform::ScreenOrientation _lastScreenOrientation = Platform::ScreenOrientation::Portrait;
    float _maxSafeAreaOffset = 0;

    void VisitFields(Platform::FieldVisitor& v) override;

protected:
    void OnStart() override;
    void OnUpdate() override;

private:
    void UpdateLayout();
};

} // namespace Tovrel::Senvale
