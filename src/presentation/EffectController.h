#pragma once
#include <vector>

#include "core/Effect.h"
#include "platform/scene/Component.h"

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

    const std::vector<Platform::SceneObject*>& EffectsInScene() const { return effectsInScene; }
    const std::vector<Platform::Animator*>& EffAnimators() const { return effAnimators; }

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

private:
    void Check(size_t i, const Managers::ContentManager& cm);
    void JumpToClipTime(Platform::Animator& a, float start);
    void Report(size_t i, bool shown);

    std::vector<Effect> effects;
    std::vector<Platform::Animator*> effAnimators;
    std::vector<Platform::SceneObject*> effectsInScene;
    IClipTimeline* videoContr = nullptr;
    bool videoIsReachEnd = false;
    int hideId_ = 0;
};

} // namespace Tovrel::Senvale
