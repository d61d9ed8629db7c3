#pragma once
#include <vector>

#include "core/Effect.h"
#include "platform/scene/Component.h"
#include "platform/scene/Handle.h"

namespace Tovrel::Senvale::Platform {
class SceneObject;
class Animator;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Senvale::Managers {
class ContentManager;
}

namespace Tovrel::Senvale {

class IClipTimeline;

// Shows a video's timeline effects at their times, on the target or on the screen root. Sits beside the
// video player on the augmentation object; the player fills Effects() and asks it to spawn them. Each
// frame while the video plays: an effect shows from the first frame at or after its start (unless the clip
// ends within 0.2 s of it, or playback resumed past its end), its animation jumps to the video's time, and
// it hides from the first frame at or after its end and when the clip reaches its end.
class EffectController : public Platform::Component {
public:
    SENVALE_COMPONENT(EffectController)
    EffectController() = default;
    EffectController(const EffectController& o) : Component(o) {}

    // An effect whose start lies this close to the clip's end never shows.
    static constexpr float kLastShowSeconds = 0.2f;

    std::vector<Effect>& Effects() { return effects; }
    void SetEffects(std::vector<Effect> list) { effects = std::move(list); }

    // Opens each effect's cached package, in one go on the main thread, and creates its object hidden.
    void SpawnEffect();
    bool EndTimelineCheck(float endTimeline) const;
    void HideEffects();

    // The spawned objects and their animators; an entry is empty once its object has gone.
    const std::vector<Platform::Handle<Platform::SceneObject>>& EffectsInScene() const {
        return effectsInScene;
    }
    const std::vector<Platform::Handle<Platform::Animator>>& EffAnimators() const { return effAnimators; }

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

private:
    void Check(size_t i, Platform::SceneObject& o, const Managers::ContentManager& cm);
    void JumpToClipTime(Platform::Animator& a, float start);
    // Tells the event log when an effect's object came on or went off (or went away) since it was told last.
    void ReportChange(size_t i);
    void Report(size_t i, bool shown);
    // The player beside this controller, or nullptr once it has gone.
    IClipTimeline* Clip() const { return videoOwner_ ? videoContr : nullptr; }

    std::vector<Effect> effects;
    std::vector<Platform::Handle<Platform::Animator>> effAnimators;
    std::vector<Platform::Handle<Platform::SceneObject>> effectsInScene;
    std::vector<bool> onOverlay_;  // per spawned object: placed under the screen root
    std::vector<bool> shownInLog_; // per spawned object: effect_shown told and effect_hidden not yet
    IClipTimeline* videoContr = nullptr;
    Platform::Handle<Platform::Component> videoOwner_;
    bool videoIsReachEnd = false;
    int hideId_ = 0;
};

} // namespace Tovrel::Senvale
