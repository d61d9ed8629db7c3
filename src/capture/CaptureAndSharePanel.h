#pragma once
#include <string>

#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {
class Button;
class Text;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Utils::CaptureAndShare {

class CaptureControl;
class CaptureAndShareUIContentLogic;

// The user's side of capture: forwards the record button's requests to the capture control, saves every
// result to the gallery at once, says so, and shows a preview that flies to a corner.
class CaptureAndSharePanel : public Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(CaptureAndSharePanel)

    CaptureControl* _captureControl = nullptr;
    Senvale::Platform::SceneObject* contentTemplate = nullptr;
    Senvale::Platform::Text* saveText = nullptr;
    Senvale::Platform::Button* BackButton = nullptr;
    Senvale::Platform::SceneObject* _bottomPanel = nullptr;
    Senvale::Platform::SceneObject* parentTrf = nullptr;
    std::string contentPath;
    float animDelay = 0;
    // The saved text's one animation, "SaveAnim": shown at full strength, then faded out.
    struct SaveTextAnimation {
        std::string state;
        float time = -1; // < 0: not playing
        float showSeconds = 1.0f, fadeSeconds = 0.5f;
        void Play(const std::string& name) {
            state = name;
            time = 0;
        }
    } saveTextAnim;
    CaptureAndShareUIContentLogic* logic = nullptr;

    void Screenshot();
    void StartRecord();
    void StopRecord();
    void Share();
    void ShowHideShareButton(bool value);
    void Hide();
    void Show();
    float AnimDelay();
    void SetAnimDelay(float value) { animDelay = value; }

    void VisitFields(Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnCreate() override;
    void OnStart() override;
    void OnUpdate() override;
    void OnDestroy() override;

private:
    void OnPhoto(const std::string& path);
    void OnVideo();
    int photoId_ = 0, videoEndId_ = 0, coreVideoId_ = 0;
};

} // namespace Tovrel::Utils::CaptureAndShare
