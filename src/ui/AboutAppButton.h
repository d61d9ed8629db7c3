#pragma once
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale {

// Behind the About panel's controls: shows the privacy-policy button only near the start of a control's
// range, and opens the markers link (where users fetch the printed targets the app recognises).
class AboutAppButton : public Platform::Component {
public:
    SENVALE_COMPONENT(AboutAppButton)
    static constexpr double ShowBelow = 0.05;
    static constexpr const char* MarkersLink = "https://markers.senvale.example/";

    Platform::SceneObject* PrivacyPolicyButton = nullptr;

    void buttonOn(float value);
    void OpenMarkers();
    void VisitFields(Platform::FieldVisitor& v) override {
        v.Ref("PrivacyPolicyButton", PrivacyPolicyButton);
    }
};

// Held for the scene: its inputs, labels and buttons; it does nothing when it starts or in any frame.
class QuestionnairePanel : public Platform::Component {
public:
    SENVALE_COMPONENT(QuestionnairePanel)
    Platform::Text* nameText = nullptr;
    Platform::Text* numberText = nullptr;
    Platform::Text* countryCode = nullptr;
    Platform::Button* sendValidationBtn = nullptr;
    Platform::Text* numberLayout = nullptr;
    std::vector<Platform::Text*> codeInputs;
    Platform::Text* timeTimer = nullptr;
    Platform::Button* confirmCodeBtn = nullptr;
};

} // namespace Tovrel::Senvale
