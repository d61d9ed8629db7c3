#include "ui/AboutAppButton.h"

#include "platform/os/Links.h"
#include "platform/scene/Require.h"

namespace Tovrel::Senvale {

using namespace Platform;

void AboutAppButton::buttonOn(float value) {
    // A value that is not a number compares false and hides the button.
    Require(PrivacyPolicyButton, "PrivacyPolicyButton").SetActive(double(value) < ShowBelow);
}

void AboutAppButton::OpenMarkers() {
    Links::Open(MarkersLink);
}

} // namespace Tovrel::Senvale
