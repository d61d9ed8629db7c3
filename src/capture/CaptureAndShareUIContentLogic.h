#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/base/Texture.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {
class RawImage;
class Image;
class VideoPlayer;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Utils::CaptureAndShare {

// One preview of a capture: shows the photo or plays the video silently, flies to a corner, waits, flies
// out and destroys itself.
class CaptureAndShareUIContentLogic : public Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(CaptureAndShareUIContentLogic)
    using Vector3 = Senvale::Platform::Vector3;
    using Vector2 = Senvale::Platform::Vector2;

    Senvale::Platform::RawImage* ContentImage = nullptr;
    Senvale::Platform::Image* WhiteImage = nullptr;
    Vector3 EndCornerPos;
    Vector3 EndOutPos;
    Vector3 EndSize{0.3f, 0.3f, 1};
    Senvale::Platform::SceneObject* ShareButton = nullptr;
    float timeToCornerAnim = 0.5f;
    float timeForWaitAnim = 1.5f;
    float timeForOutAnim = 0.5f;
    Senvale::Platform::VideoPlayer* mainVideoPlayer = nullptr;
    // Progress 0..1 of a phase to an interpolation factor (ease in and out by default).
    std::function<float(float)> smoothCurve = [](float t) { return t * t * (3 - 2 * t); };
    std::string tempFilePath;
    float animTime = 0;
    bool isVideo = false;
    Vector2 scaleCan;

    float TimeToCornerAnim() const { return timeToCornerAnim; }
    void SetTimeToCornerAnim(float v) { timeToCornerAnim = v; }
    float TimeForWaitAnim() const { return timeForWaitAnim; }
    void SetTimeForWaitAnim(float v) { timeForWaitAnim = v; }
    float TimeForOutAnim() const { return timeForOutAnim; }
    void SetTimeForOutAnim(float v) { timeForOutAnim = v; }

    void Init(bool isVideo, const std::string& tempFilePath,
              std::shared_ptr<Senvale::Platform::Texture> screenShot);
    void DeInit();
    void VisitFields(Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnUpdate() override;
    void OnDisable() override;

private:
    // The UI is laid out from its rectangle, so the flight moves and shrinks that, from where it began.
    void Place(const Senvale::Platform::Vector3& offset, const Senvale::Platform::Vector3& scale);

    std::shared_ptr<Senvale::Platform::Texture> videoFrame_;
    bool placed_ = false;
    Senvale::Platform::Vector2 startPosition_, startSize_;
};

} // namespace Tovrel::Utils::CaptureAndShare
