#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/Task.h"
#include "platform/scene/Handle.h"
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

    // Full-screen effects on the screen root. A sighting's own are its own while it lasts: clearing the
    // overlay leaves them alone. What an ended sighting left there (shown through the grace) goes when the
    // overlay is cleared or when the next video starts, and one that was shown is then reported hidden.
    void HoldOnOverlay(Platform::SceneObject& effect, const Platform::Component& sighting);
    void LeaveOnOverlay(Platform::SceneObject& effect, std::string description, bool shown, double clipTime);
    void ClearLeftEffects();
    // The loss handling's last step: destroys the image objects under the screen root, except those of a
    // sighting that is still on, and what ended sightings left there.
    void ClearOverlay();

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
    bool HeldBySighting(const Platform::SceneObject& object) const;

    struct OverlayEffect {
        Platform::Handle<Platform::SceneObject> object;
        Platform::Handle<const Platform::Component> sighting; // empty once the sighting has ended
        std::string description;
        bool shown = false;  // effect_shown told and effect_hidden not yet
        double clipTime = 0; // where its clip was when the sighting ended
    };
    std::vector<OverlayEffect> overlayEffects;

    Platform::Handle<VideoContentController> videoContr;
    std::string currentMarkerName;
    bool isFirstStart = true;
    bool isContentLoaded = false;
    bool isMarkerLost = false;
};

} // namespace Tovrel::Senvale::Managers
