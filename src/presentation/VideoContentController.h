#pragma once
#include <optional>

#include "core/VideoData.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"
#include "presentation/IClipTimeline.h"

namespace Tovrel::Senvale::Platform {
class VideoPlayer;
class SceneObject;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Senvale {

// Marks the components that present a target's content.
class IContentController {
public:
    virtual ~IContentController() = default;
};

// Plays a target's video on its augmentation object for one sighting: resumes at the coordinator's kept
// position, hands the timeline to the effect controller, reports start and end, and keeps the position
// when it goes away with its target.
class VideoContentController : public Platform::Component, public IContentController, public IClipTimeline {
public:
    SENVALE_COMPONENT(VideoContentController)
    VideoContentController();
    VideoContentController(const VideoContentController& o);

    static constexpr const char* kDoubleSizeName = "AR_VOLMER";

    Platform::VideoPlayer* videoPlayer = nullptr;
    Platform::SceneObject* planeObj = nullptr;
    std::optional<VideoData> currentVideoData;

    Platform::Event<> OnVideoStatusChange;
    Platform::Event<> OnVideoEndIsReached;

    double ClipLength() const override;
    double CurrentClipTime() const override;
    Platform::Event<>& ClipEndReached() override { return OnVideoEndIsReached; }

    void Init(std::optional<VideoData> videoData);
    void ClearVideoTexture();

    void VisitFields(Platform::FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    void VideoIsPrepared(Platform::VideoPlayer* player);
    void AfterTheEnd(Platform::VideoPlayer* player);

    int startedId_ = 0;
    int endId_ = 0;
};

} // namespace Tovrel::Senvale
