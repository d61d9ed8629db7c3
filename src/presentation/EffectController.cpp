#include "presentation/EffectController.h"

#include "core/Manager.h"
#include "platform/os/Log.h"
#include "platform/scene/SceneObject.h"
#include "presentation/ContentManager.h"
#include "presentation/VideoContentController.h"

namespace Tovrel::Senvale {

using namespace Platform;

void EffectController::OnEnable() {
    videoContr = Object().Find<VideoContentController>();
    effectsInScene.clear();
    effects.clear();
    effAnimators.clear();
    if (videoContr)
        hideId_ = videoContr->OnVideoEndIsReached.Add([this] { HideEffects(); });
}

void EffectController::OnDisable() {
    if (videoContr && !videoContr->IsDestroyed())
        videoContr->OnVideoEndIsReached.Remove(hideId_);
    hideId_ = 0;
}

void EffectController::SpawnEffect() {
    // Effect packages are not opened by this controller yet: an effect without its object never shows,
    // as the per-frame check needs one object per effect.
    if (!effects.empty())
        Log::Warning("EffectController: " + std::to_string(effects.size()) +
                     " timeline effects are not shown (effect packages are not loaded in this build)");
}

bool EffectController::EndTimelineCheck(float endTimeline) const {
    if (endTimeline == 0)
        return false;
    return videoContr && videoContr->CurrentClipTime() >= endTimeline / 1000.0f;
}

void EffectController::HideEffects() {
    for (SceneObject* o : effectsInScene)
        o->SetActive(false);
    videoIsReachEnd = true;
}

void EffectController::OnUpdate() {
    auto* cm = Managers::Manager::ContentManager;
    if (!cm || !cm->IsVideoContentPlay || effects.size() != effectsInScene.size() || videoIsReachEnd) {
        videoIsReachEnd = false;
        return;
    }
}

} // namespace Tovrel::Senvale
