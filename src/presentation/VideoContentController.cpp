/*
 * Carries one sighting of a video from enabling to disabling. Enabling prepares the player and
 * subscribes to its start and end; Init supplies the address, resume position, scale and timeline
 * effects. The player's events then update the playing flag, clip length and stop time on the
 * shared coordinator, which the effect controller also reads. Disabling stores the position there,
 * so a later sighting can resume from it.
 */
#include "presentation/VideoContentController.h"

#include <cmath>

#include "core/AppEvents.h"
#include "core/Effect.h"
#include "core/Manager.h"
#include "platform/media/VideoPlayer.h"
#include "platform/scene/Require.h"
#include "platform/scene/SceneObject.h"
#include "presentation/ContentManager.h"
#include "presentation/EffectController.h"

namespace Tovrel::Senvale {

using namespace Platform;
using Managers::ContentManager;
using Managers::Manager;

namespace {
// For the paths that cannot work without the coordinator. OnDisable reads the pointer itself,
// since the coordinator may already be gone by then.
ContentManager& Coordinator() {
    return Require(Manager::ContentManager, "Manager.ContentManager");
}
} // namespace

// Raising the events never finds them empty.
VideoContentController::VideoContentController() {
    OnVideoStatusChange.Add([] {});
    OnVideoEndIsReached.Add([] {});
}

// Takes over just the player and plane references. Video data, subscription ids and the event
// listeners added to the source are not copied, so a copy needs its own Init.
VideoContentController::VideoContentController(const VideoContentController& o)
    : Component(o), videoPlayer(o.videoPlayer), planeObj(o.planeObj) {
    OnVideoStatusChange.Add([] {});
    OnVideoEndIsReached.Add([] {});
}

void VideoContentController::VisitFields(FieldVisitor& v) {
    v.Ref("videoPlayer", videoPlayer);
    v.Ref("planeObj", planeObj);
}

double VideoContentController::ClipLength() const {
    return Require(videoPlayer, "videoPlayer").Length();
}

double VideoContentController::CurrentClipTime() const {
    return Require(videoPlayer, "videoPlayer").Time();
}

void VideoContentController::OnEnable() {
    // Undoes a doubled size, so Init has to come after enabling for its scale to last.
    Placement().scaleInParent = Vector3::One();
    auto& player = Require(videoPlayer, "videoPlayer");
    player.Prepare();
    startedId_ = player.Started.Add([this](VideoPlayer* p) { VideoIsPrepared(p); });
    endId_ = player.Ended.Add([this](VideoPlayer* p) { AfterTheEnd(p); });
}

void VideoContentController::OnDisable() {
    if (!videoPlayer)
        return;
    // The coordinator outlives every sighting but not the scene; at tear-down there is nobody to tell.
    if (ContentManager* cm = Manager::ContentManager; cm && !cm->IsDestroyed())
        cm->CurrentVideoStopTime = videoPlayer->Time();
    videoPlayer->Started.Remove(startedId_);
    videoPlayer->Ended.Remove(endId_);
    // 0 marks both subscriptions as gone; the ids are valid only between one enable and the next
    // disable.
    startedId_ = endId_ = 0;
}

void VideoContentController::Init(std::optional<VideoData> videoData) {
    if (!videoData)
        return;
    if (videoData->name && *videoData->name == kDoubleSizeName)
        Placement().scaleInParent = {2, 2, 2};
    if (Coordinator().IsFrontCameraOn) {
        // Mirrored once for the front camera: the coordinator may have mirrored this plane already, and a
        // second flip would show the video backwards again.
        Vector3& s = Require(planeObj, "planeObj").Placement().scaleInParent;
        // Taking the absolute value first makes this repeatable: an x of 0.5 and an x of -0.5 both
        // end as -0.5.
        s = {-std::fabs(s.x), s.y, s.z};
    }
    currentVideoData = videoData;
    if (!videoPlayer)
        return;
    videoPlayer->loops = videoData->loop;
    videoPlayer->source = VideoSource::Url;
    videoPlayer->SetUrl(videoData->GetContentPath());
    // Resumes where the last sighting stopped, or at the beginning if the clip's end had reset the
    // stored time to 0.
    videoPlayer->SetTime(Coordinator().CurrentVideoStopTime);
    // A video without timeline entries gets no effect controller from here.
    if (!videoData->timeline || videoData->timeline->empty())
        return;
    auto* effects = Object().Find<EffectController>();
    if (!effects)
        effects = Object().Add<EffectController>();
    for (const VideoTimeline& entry : *videoData->timeline)
        effects->Effects().push_back(Effect(entry));
    // Spawning walks the whole list, so it must follow the filling; the effect controller skips
    // its checks while the counts of effects and spawned objects differ.
    effects->SpawnEffect();
}

void VideoContentController::ClearVideoTexture() {
    if (videoPlayer && videoPlayer->outputTexture)
        videoPlayer->outputTexture->Release();
}

void VideoContentController::VideoIsPrepared(VideoPlayer* player) {
    OnVideoStatusChange.Invoke();
    ContentManager& cm = Coordinator();
    // Opens the gate for the effect controller, whose update does nothing while this flag is off.
    cm.IsVideoContentPlay = true;
    // This sighting brings its own full-screen effects: what an earlier one left on the screen goes.
    cm.ClearLeftEffects();
    if (player->IsPrepared())
        cm.CurrentVideoClipLength = ContentManager::RoundSeconds(player->Length());
    AppEvents::Emit("video_started",
                    {{"target", currentVideoData && currentVideoData->name ? *currentVideoData->name : ""},
                     {"position", player->Time()}});
}

void VideoContentController::AfterTheEnd(VideoPlayer*) {
    // The effect controller listens here and hides its effects, so they go off before the
    // coordinator's state changes.
    OnVideoEndIsReached.Invoke();
    ContentManager& cm = Coordinator();
    // Besides restarting the next sighting at the beginning, this ends the effect controller's
    // "resumed past it" case: a stop time of 8 is beyond a start of 5, but 0 is not.
    cm.CurrentVideoStopTime = 0;
    // A looping clip keeps the flag on, so its effects are checked again in the next round.
    if (!currentVideoData || !currentVideoData->loop)
        cm.IsVideoContentPlay = false;
    AppEvents::Emit("video_ended",
                    {{"target", currentVideoData && currentVideoData->name ? *currentVideoData->name : ""}});
}

} // namespace Tovrel::Senvale
