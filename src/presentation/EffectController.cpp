#include "presentation/EffectController.h"

#include "behaviours/ContentComponents.h"
#include "behaviours/LogNumber.h"
#include "core/AppEvents.h"
#include "core/Manager.h"
#include "platform/assets/Animator.h"
#include "platform/assets/AssetPackage.h"
#include "platform/base/Log.h"
#include "platform/scene/SceneObject.h"
#include "presentation/ContentManager.h"
#include "presentation/IClipTimeline.h"

namespace Tovrel::Senvale {

using namespace Platform;

namespace {

IClipTimeline* ClipTimelineOn(const SceneObject& go) {
    for (auto& c : go.Components())
        if (!c->IsDestroyed())
            if (auto* t = dynamic_cast<IClipTimeline*>(c.get()))
                return t;
    return nullptr;
}

} // namespace

void EffectController::OnEnable() {
    videoContr = ClipTimelineOn(Object());
    effectsInScene.clear();
    effects.clear();
    effAnimators.clear();
    if (videoContr)
        hideId_ = videoContr->ClipEndReached().Add([this] { HideEffects(); });
}

void EffectController::OnDisable() {
    // The player may be going away with this object in the same frame; its event dies with it.
    if (videoContr && hideId_ && ClipTimelineOn(Object()) == videoContr)
        videoContr->ClipEndReached().Remove(hideId_);
    hideId_ = 0;
    // Effects on the target go with it; full-screen ones stay until the coordinator clears the screen root.
    for (size_t i = 0; i < effectsInScene.size() && i < effects.size(); ++i)
        if (effectsInScene[i] && effectsInScene[i]->IsActive() && !effects[i].isFullScreen)
            Report(i, false);
}

void EffectController::SpawnEffect() {
    RegisterContentComponents();
    Managers::ContentManager* cm = Managers::Manager::ContentManager;
    for (size_t i = 0; i < effects.size(); ++i) {
        const Effect& e = effects[i];
        try {
            // Requested as a background load elsewhere, but taken at once: the load blocks this frame.
            auto package = AssetPackage::LoadFromFile(e.effectPath);
            auto assets = package->LoadAllAssets();
            if (!assets.empty()) {
                Transform* parent = e.isFullScreen && cm ? cm->ParentScreenObj() : &Placement();
                SceneObject* copy = SceneObject::Clone(*assets.front(), parent);
                copy->SetActive(false);
                effectsInScene.push_back(copy);
                effAnimators.push_back(copy->FindBelow<Animator>(true));
            } else {
                Log::Warning("Effect package " + package->Name() + ": the element is not a scene object");
            }
            package->Unload();
        } catch (const std::exception& ex) {
            Log::Error(std::string("Bundle is broken and needed to redownload. Ecxeption ") + ex.what());
            return;
        }
    }
}

bool EffectController::EndTimelineCheck(float endTimeline) const {
    if (endTimeline == 0)
        return false;
    return videoContr && videoContr->CurrentClipTime() >= endTimeline / 1000.0f;
}

void EffectController::HideEffects() {
    for (size_t i = 0; i < effectsInScene.size(); ++i) {
        SceneObject* o = effectsInScene[i];
        // Full-screen effects live under the screen root, which the coordinator may have cleared already.
        if (!o || o->IsDestroyed() || !o->IsActive())
            continue;
        o->SetActive(false);
        if (i < effects.size())
            Report(i, false);
    }
    videoIsReachEnd = true;
}

void EffectController::Report(size_t i, bool shown) {
    nlohmann::json fields = {{"effect", effects[i].effectDescription.value_or("")},
                             {"clip_time", videoContr ? videoContr->CurrentClipTime() : 0.0}};
    if (shown)
        fields["fullscreen"] = effects[i].isFullScreen;
    AppEvents::Emit(shown ? "effect_shown" : "effect_hidden", fields);
}

void EffectController::OnUpdate() {
    Managers::ContentManager* cm = Managers::Manager::ContentManager;
    if (!cm || !cm->IsVideoContentPlay || effects.size() != effectsInScene.size() || videoIsReachEnd) {
        videoIsReachEnd = false;
        return;
    }
    if (effects.empty() || !videoContr)
        return;
    for (size_t i = 0; i < effectsInScene.size(); ++i) {
        SceneObject* o = effectsInScene[i];
        if (!o || o->IsDestroyed())
            continue;
        const bool wasShown = o->IsActive();
        Check(i, *cm);
        // Past its end an effect is switched on and off again within one check: only what stays is news.
        if (o->IsActive() != wasShown)
            Report(i, o->IsActive());
    }
}

void EffectController::Check(size_t i, const Managers::ContentManager& cm) {
    const Effect& e = effects[i];
    SceneObject* o = effectsInScene[i];
    const float start = e.timeline / 1000.0f;
    if (videoContr->ClipLength() < start)
        return; // beyond the clip
    if (videoContr->CurrentClipTime() >= start && !o->IsActive()) {
        const bool resumedPastIt =
            cm.CurrentVideoStopTime > start && !e.isPersistent && EndTimelineCheck(e.endtimeline);
        if (resumedPastIt)
            return;
        // Within the clip's last 0.2 s an effect never shows.
        if (videoContr->ClipLength() >= start + kLastShowSeconds) {
            o->SetActive(true);
            if (Animator* a = effAnimators[i])
                JumpToClipTime(*a, start);
        }
    }
    if (o->IsActive() && EndTimelineCheck(e.endtimeline))
        o->SetActive(false);
}

void EffectController::JumpToClipTime(Animator& a, float start) {
    const AnimatorStateInfo info = a.GetCurrentAnimatorStateInfo(0);
    Log::Info(std::to_string(info.tagHash));
    Log::Info(std::to_string(info.fullPathHash));
    Log::Info(LogNumber(info.normalizedTime));
    const double since = videoContr->CurrentClipTime() - start;
    if (since > 0) {
        const float length = a.GetCurrentAnimatorStateInfo(0).length;
        a.Play(info.fullPathHash, -1, static_cast<float>(since) / length);
    }
}

} // namespace Tovrel::Senvale
