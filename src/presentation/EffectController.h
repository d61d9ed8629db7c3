#pragma once
#include <vector>

#include "core/Effect.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {
class SceneObject;
class Animator;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Senvale {

class VideoContentController;

// Shows a video's timeline effects at their times, on the target or on the screen root. Sits beside the
// video player on the augmentation object; the player fills Effects() and asks it to spawn them.
class EffectController : public Platform::Component {
public:
    SENVALE_COMPONENT(EffectController)
    EffectController() = default;
    EffectController(const EffectController& o) : Component(o) {}

    std::vector<Effect>& Effects() { return effects; }
    void SetEffects(std::vector<Effect> list) { effects = std::move(list); }

    void SpawnEffect();
    bool EndTimelineCheck(float endTimeline) const;
    void HideEffects();

    const std::vector<Platform::SceneObject*>& EffectsInScene() const { return effectsInScene; }

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;

private:
    std::vector<Effect> effects;
    std::vector<Platform::Animator*> effAnimators;
    std::vector<Platform::SceneObject*> effectsInScene;
    VideoContentController* videoContr = nullptr;
    bool videoIsReachEnd = false;
    int hideId_ = 0;
};

} // namespace Tovrel::Senvale
