#pragma once
#include <memory>
#include <string>

#include "platform/loop/Task.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale {
class VideoInfo;
class EffectInfo;
class VideoContentController;
} // namespace Tovrel::Senvale

namespace Tovrel::Senvale::Managers {

// Creates the two catalogues once the configuration is loaded, turns the tracker's found and lost reports
// into presentation (the target's video plane, its video in the cache, the player), and holds the state
// that the player, the effects and the camera controls share. The handlers run on over frames and share
// the fields below; they interleave only at their waits.
class ContentManager : public Platform::Component {
public:
    SENVALE_COMPONENT(ContentManager)
    ContentManager() = default;
    ContentManager(const ContentManager& o);
    ~ContentManager() override;

    static constexpr double kLostGraceMilliseconds = 3000;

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

    // Both return at their first wait; the handling runs on over frames.
    void TargetRecognized(Platform::SceneObject* targetContent, const std::string& name);
    void TargetLost(Platform::SceneObject* targetContent, const std::string& name);

    // "m:s:ms" to seconds; 0 unless there are exactly three pieces. A piece that is not a whole number is a
    // format error.
    static float TimeLineConvert(const std::string& timeline);

    // Seconds rounded to two decimals, halves to the even neighbour (how clip lengths are kept).
    static double RoundSeconds(double seconds);

    // Read by tests and the event log.
    const std::string& CurrentMarkerName() const { return currentMarkerName; }
    bool IsFirstStart() const { return isFirstStart; }
    bool IsContentLoaded() const { return isContentLoaded; }
    bool IsMarkerLost() const { return isMarkerLost; }

protected:
    void OnCreate() override;

private:
    Platform::Task<> CreateCatalogues();
    Platform::Task<> HandleRecognized(Platform::SceneObject* targetContent, std::string name);
    Platform::Task<> HandleLost();
    // The player of the target recognised last; fails when there is none or it went away with its target.
    VideoContentController& Player() const;
    void ClearOverlay();

    VideoContentController* videoContr = nullptr;
    std::weak_ptr<const void> videoContrAlive;
    std::string currentMarkerName;
    bool isFirstStart = true;
    bool isContentLoaded = false;
    bool isMarkerLost = false;
};

} // namespace Tovrel::Senvale::Managers
