#pragma once
#include <memory>
#include <string>

#include "platform/loop/Task.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale {
class VideoInfo;
class EffectInfo;
} // namespace Tovrel::Senvale

namespace Tovrel::Senvale::Managers {

// Creates the two catalogues once the configuration is loaded, and holds the presentation state that the
// player, the effects and the camera controls share.
class ContentManager : public Platform::Component {
public:
    SENVALE_COMPONENT(ContentManager)
    ContentManager() = default;
    ContentManager(const ContentManager& o);
    ~ContentManager() override;

    Platform::Transform* parentScreenObj = nullptr;
    bool isLostMarkerDelay = false;

    Platform::Transform* ParentScreenObj() const { return parentScreenObj; }
    void SetParentScreenObj(Platform::Transform* t) { parentScreenObj = t; }

    bool IsLoadAllContent = false;
    std::shared_ptr<VideoInfo> VideosContentInfo;
    std::shared_ptr<EffectInfo> EffectsContentInfo;
    bool IsVideoContentPlay = false;
    double CurrentVideoStopTime = 0;
    double CurrentVideoClipLength = 0;
    bool IsFrontCameraOn = false;

    // Whether the catalogues have been made (the configuration has been loaded).
    bool HasCatalogues() const { return VideosContentInfo && EffectsContentInfo; }

protected:
    void OnCreate() override;

private:
    Platform::Task<> CreateCatalogues();
};

} // namespace Tovrel::Senvale::Managers
