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

// The first component on go that is a clip timeline, or nullptr.
Component* ClipTimelineOn(const SceneObject& go) {
    for (auto& c : go.Components())
        if (!c->IsDestroyed() && dynamic_cast<IClipTimeline*>(c.get()))
            return c.get();
    return nullptr;
}

} // namespace

void EffectController::OnEnable() {
    Component* player = ClipTimelineOn(Object());
    videoOwner_ = player;
    videoContr = player ? dynamic_cast<IClipTimeline*>(player) : nullptr;
    effectsInScene.clear();
    effects.clear();
    effAnimators.clear();
    onOverlay_.clear();
    shownInLog_.clear();
    if (videoContr)
        hideId_ = videoContr->ClipEndReached().Add([this] { HideEffects(); });
}

void EffectController::OnDisable() {
    // The player may be going away with this object in the same frame; its event dies with it.
    if (IClipTimeline* clip = Clip(); clip && hideId_)
        clip->ClipEndReached().Remove(hideId_);
    hideId_ = 0;
    // Effects on the target go with it. Full-screen ones stay on the screen root (through the grace); the
    // coordinator takes them over and tells of their hiding when it takes them away.
    Managers::ContentManager* cm = Managers::Manager::ContentManager;
    const double clipTime = Clip() ? Clip()->CurrentClipTime() : 0.0;
    for (size_t i = 0; i < effectsInScene.size() && i < effects.size(); ++i) {
        SceneObject* o = effectsInScene[i].Get();
        if (o && onOverlay_[i] && cm && !cm->IsDestroyed()) {
            cm->LeaveOnOverlay(*o, effects[i].effectDescription.value_or(""), shownInLog_[i], clipTime);
            shownInLog_[i] = false;
        } else if (shownInLog_[i]) {
            Report(i, false);
        }
    }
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
                Transform* screen = e.isFullScreen && cm ? cm->ParentScreenObj() : nullptr;
                SceneObject* copy = SceneObject::Clone(*assets.front(), screen ? screen : &Placement());
                copy->SetActive(false);
                effectsInScene.emplace_back(copy);
                effAnimators.emplace_back(copy->FindBelow<Animator>(true));
                onOverlay_.push_back(screen != nullptr);
                shownInLog_.push_back(false);
                // This sighting's own while it lasts: clearing the overlay leaves it alone.
                if (screen)
                    cm->HoldOnOverlay(*copy, *this);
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
    IClipTimeline* clip = Clip();
    return clip && clip->CurrentClipTime() >= endTimeline / 1000.0f;
}

void EffectController::HideEffects() {
    for (size_t i = 0; i < effectsInScene.size(); ++i) {
        if (SceneObject* o = effectsInScene[i].Get())
            o->SetActive(false);
        ReportChange(i);
    }
    videoIsReachEnd = true;
}

void EffectController::ReportChange(size_t i) {
    if (i >= effects.size())
        return;
    SceneObject* o = effectsInScene[i].Get();
    const bool shown = o && o->IsActive();
    if (shown != shownInLog_[i])
        Report(i, shown);
}

void EffectController::Report(size_t i, bool shown) {
    shownInLog_[i] = shown;
    IClipTimeline* clip = Clip();
    nlohmann::json fields = {{"effect", effects[i].effectDescription.value_or("")},
                             {"clip_time", clip ? clip->CurrentClipTime() : 0.0}};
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
    if (effects.empty() || !Clip())
        return;
    for (size_t i = 0; i < effectsInScene.size(); ++i) {
        // An object taken away by someone else (content, a cleared screen root) is gone for this sighting.
        if (SceneObject* o = effectsInScene[i].Get())
            Check(i, *o, *cm);
        // Past its end an effect is switched on and off again within one check: only what stays is news.
        ReportChange(i);
    }
}

void EffectController::Check(size_t i, SceneObject& o, const Managers::ContentManager& cm) {
    const Effect& e = effects[i];
    const float start = e.timeline / 1000.0f;
    if (videoContr->ClipLength() < start)
        return; // beyond the clip
    if (videoContr->CurrentClipTime() >= start && !o.IsActive()) {
        const bool resumedPastIt =
            cm.CurrentVideoStopTime > start && !e.isPersistent && EndTimelineCheck(e.endtimeline);
        if (resumedPastIt)
            return;
        // Within the clip's last 0.2 s an effect never shows.
        if (videoContr->ClipLength() >= start + kLastShowSeconds) {
            o.SetActive(true);
            if (Animator* a = effAnimators[i].Get())
                JumpToClipTime(*a, start);
        }
    }
    if (o.IsActive() && EndTimelineCheck(e.endtimeline))
        o.SetActive(false);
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
