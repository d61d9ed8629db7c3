/*
 * Runs a target's way from recognition to playback and back to an empty overlay. TargetRecognized
 * and TargetLost start coroutines that share the fields of this object: a recognition waits for
 * the video list and the network, fetches the video and starts the player, while a loss waits for
 * that fetch, may grant a grace period and then clears the overlay. Because the two interleave at
 * their waits, each checks after a wait that the object still exists and reads shared flags
 * afresh. Effects on the screen root are tracked with the sighting that owns them, which decides
 * what clearing may remove.
 */
#include "presentation/ContentManager.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "catalogue/EffectInfo.h"
#include "catalogue/VideoInfo.h"
#include "core/AppEvents.h"
#include "core/Manager.h"
#include "platform/base/Errors.h"
#include "platform/base/Log.h"
#include "platform/net/Reachability.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Require.h"
#include "platform/ui/Widgets.h"
#include "presentation/VideoContentController.h"
#include "server/ApiManager.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale::Managers {

using namespace Platform;

namespace {

bool HasNetwork() {
    return Reachability::Current() != Reachability::Offline;
}

UIManager& Ui() {
    return Require(Manager::UIManager, "Manager.UIManager");
}

// The result points into the list, so it is valid only while that list lives unchanged. Records
// without a name are skipped, and of several with the same name the first wins.
const VideoData* FirstNamed(const std::optional<std::vector<VideoData>>& list, const std::string& name) {
    if (!list)
        return nullptr;
    for (const VideoData& v : *list)
        if (v.name && *v.name == name)
            return &v;
    return nullptr;
}

} // namespace

// Copies just the two settings; catalogues, playback state and tracked effects start from their
// defaults in the copy.
ContentManager::ContentManager(const ContentManager& o)
    : Component(o), parentScreenObj(o.parentScreenObj), isLostMarkerDelay(o.isLostMarkerDelay) {}

ContentManager::~ContentManager() = default;

void ContentManager::OnCreate() {
    IsLoadAllContent = false;
    CreateCatalogues().Forget();
}

Task<> ContentManager::CreateCatalogues() {
    // The coroutine can resume after this object is gone, so no member may be touched after a wait
    // until this token has been checked.
    auto alive = Lifetime();
    co_await WaitUntil([] {
        return Require(Manager::ApiManager, "Manager.ApiManager").ConfigStatus() == LoadConfigStatus::Loaded;
    });
    if (alive.expired())
        co_return; // the scene went away first
    // There is no wait between the two assignments, so other code in the loop sees either both
    // catalogues or neither.
    EffectsContentInfo = EffectInfo::Create();
    VideosContentInfo = VideoInfo::Create();
}

double ContentManager::RoundSeconds(double seconds) {
    // Halves follow the default rounding mode: 0.125 becomes 12.5, then 12, giving 0.12, while
    // 0.375 becomes 37.5, then 38, giving 0.38.
    return std::nearbyint(seconds * 100.0) / 100.0;
}

// "1:30:500" gives 60 + 30 + 0.5 = 90.5. The last piece counts milliseconds and is not a decimal
// fraction, so "0:1:5" is 1.005. Pieces are checked before they are counted: "5:20" returns 0, but
// "5:x" throws, and so does an empty string.
float ContentManager::TimeLineConvert(const std::string& timeline) {
    std::vector<long long> pieces;
    size_t start = 0;
    while (true) {
        size_t colon = timeline.find(':', start);
        std::string piece =
            timeline.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Whole numbers with an optional sign; spaces around them are allowed.
        size_t first = piece.find_first_not_of(" \t"), last = piece.find_last_not_of(" \t");
        std::string digits = first == std::string::npos ? "" : piece.substr(first, last - first + 1);
        long long value = 0;
        // from_chars accepts a leading minus but no plus, so a plus is stepped over here.
        const char* b = digits.data() + (!digits.empty() && digits[0] == '+' ? 1 : 0);
        auto [end, ec] = std::from_chars(b, digits.data() + digits.size(), value);
        // The end check rejects trailing characters such as "12a"; ec also catches a number too
        // large for long long.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
            throw FormatError("'" + timeline + "' is not a timeline time (minutes:seconds:milliseconds): '" +
                              piece + "' is not a whole number");
        pieces.push_back(value);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    if (pieces.size() != 3)
        return 0;
    return static_cast<float>(pieces[0] * 60 + pieces[1]) + static_cast<float>(pieces[2]) / 1000.0f;
}

void ContentManager::TargetRecognized(SceneObject* targetContent, const std::string& name) {
    // The coroutine takes the name by value, so the caller's string need not outlive this call.
    HandleRecognized(targetContent, name).Forget();
}

void ContentManager::TargetLost(SceneObject*, const std::string&) {
    HandleLost().Forget();
}

VideoContentController& ContentManager::Player() const {
    // Looked up at each use, because the player can vanish with its target during any wait of the
    // handlers.
    VideoContentController* player = videoContr.Get();
    if (!player)
        throw UnsetReferenceError("The video player of target '" + currentMarkerName +
                                  "' is not there (no VideoContentController, or its target went away)");
    return *player;
}

Task<> ContentManager::HandleRecognized(SceneObject* targetContent, std::string name) {
    auto alive = Lifetime();
    Require(targetContent, "targetContent");
    // The augmentation object goes away with its target, maybe while this waits.
    const Handle<SceneObject> target(targetContent);
    // Cleared so that the code after the waits has to go through the handle, which can tell that
    // the object is gone.
    targetContent = nullptr;

    videoContr = target->FindBelow<VideoContentController>();
    // Both flags are reset before the first wait: a loss reported from now on waits for this
    // recognition's content, and its isMarkerLost is not overwritten later by this call.
    isContentLoaded = false;
    isMarkerLost = false;

    co_await NextFrame();
    if (alive.expired())
        co_return;
    // A target recognised before the video list has come waits for it while it stays in view, so that a
    // still camera at a first start plays once the list is there (rather than never).
    auto listThere = [this] { return VideosContentInfo && VideosContentInfo->CurrentContent(); };
    if (!listThere()) {
        Log::Info("ContentManager - target '" + name + "' waits for the video list");
        // Named, not a temporary of the co_await: the compiler keeps its captures alive across the wait.
        auto listOrGone = [=] { return alive.expired() || !target || listThere(); };
        co_await WaitUntil(listOrGone);
        if (alive.expired() || !target)
            co_return;
    }
    // A shared owner of the catalogue, which keeps it valid through the waits below even if the
    // member is replaced.
    auto videos = VideosContentInfo;
    if (!FirstNamed(videos->CurrentContent(), name)) {
        Log::Error("<color=#ff0000ff> ContentManager - </color>no video content for target '" + name + "'");
        Ui().ShowNotice(UIManager::kNoVideoNotice);
        co_return;
    }
    if (!target)
        throw UnsetReferenceError("The augmentation object of target '" + name + "' went away");

    auto* collider = target->FindBelow<MeshCollider>();
    Transform& plane = Require(collider, "MeshCollider below the augmentation object").Placement();
    const VideoData& record = *FirstNamed(videos->CurrentContent(), name);
    // The plane's x and z stay for portrait and are swapped otherwise, also when no orientation is
    // given; the front camera then negates x to mirror the picture. From (2, 1, 3), a landscape
    // video gives (3, 1, 2), and (-3, 1, 2) with the front camera.
    Vector3 s = plane.scaleInParent;
    plane.scaleInParent =
        record.orientation && *record.orientation == "portrait" ? Vector3{s.x, 1, s.z} : Vector3{s.z, 1, s.x};
    s = plane.scaleInParent;
    bool front = Require(Manager::ContentManager, "Manager.ContentManager").IsFrontCameraOn;
    plane.scaleInParent = front ? Vector3{-s.x, 1, s.z} : Vector3{s.x, 1, s.z};

    if (isFirstStart) {
        isFirstStart = false;
        Player().ClearVideoTexture();
    }
    // Finding the same target again skips this block and so keeps CurrentVideoStopTime.
    if (!currentMarkerName.empty() && currentMarkerName != name) {
        Player().ClearVideoTexture();
        CurrentVideoStopTime = 0; // a different target always starts from the beginning
    }
    currentMarkerName = name;
    Ui().ScanPanelControll(true);
    // The loading panel doubles as the busy mark: it is raised just before the fetch and lowered
    // right after it.
    if (Ui().GetLoadingPanelStatus())
        co_return; // another recognition is fetching its video

    if (!HasNetwork()) {
        Log::Info("---------NO INTERNET---------");
        Ui().ShowNoInternetPopUp(true);
    }
    co_await WaitUntil(HasNetwork);
    if (alive.expired())
        co_return;
    Ui().ShowNoInternetPopUp(false);
    Ui().LoadingPanelController(true);

    co_await videos->GetConcreteContentPath(name);
    if (alive.expired())
        co_return;
    // Releases a HandleLost that is waiting for this content.
    isContentLoaded = true;
    Ui().LoadingPanelController(false);

    // The target may have been lost during the fetch; then the player is not started, although the
    // fetch has run to its end.
    if (!isMarkerLost) {
        // Looked up in the cached list, not the current one used above, since a record can be
        // listed without its video having been fetched.
        const VideoData* cached = FirstNamed(videos->CachedContent(), name);
        if (!cached)
            Ui().ShowNotice(UIManager::kVideoMissingNotice); // the catalogue has logged why
        Player().Init(cached ? std::optional<VideoData>(*cached) : std::nullopt);
    }
    if (CurrentVideoStopTime == 0)
        Log::Info("Video IN THE BEGIN");
}

Task<> ContentManager::HandleLost() {
    auto alive = Lifetime();
    // Cleared before any wait, so that a true value after the grace period means playback has
    // started again since this loss.
    IsVideoContentPlay = false;
    isMarkerLost = true;

    auto loaded = [this, alive] { return alive.expired() || isContentLoaded; };
    co_await WaitUntil(loaded);
    if (alive.expired())
        co_return;
    Log::Info(std::string("============= isMarkerLost --> ") + (isMarkerLost ? "True" : "False"));
    // Read again after the wait, because a new recognition may have reset it; the scan panel then
    // stays as it is.
    if (isMarkerLost)
        Ui().ScanPanelControll(false);

    // The clip length is kept to two decimals, so the stop time is rounded the same way: a stop at
    // 12.348 equals a length of 12.35 and counts as played to the end.
    const bool stoppedBeforeEnd = CurrentVideoClipLength != RoundSeconds(CurrentVideoStopTime);
    if (CurrentVideoStopTime != 0 && stoppedBeforeEnd && isLostMarkerDelay) {
        Log::Info("before 3000 ms is over");
        co_await Delay(kLostGraceMilliseconds);
        if (alive.expired())
            co_return;
        // If playback has resumed during the grace period, both the stop time and the overlay are
        // kept.
        if (!IsVideoContentPlay) {
            CurrentVideoStopTime = 0;
            Log::Info("after 3000 ms is over");
            ClearOverlay();
        }
        co_return;
    }
    CurrentVideoStopTime = 0;
    Log::Info("Must DELETE CANVAS OBJECT");
    ClearOverlay();
}

void ContentManager::ClearOverlay() {
    Transform& root = Require(parentScreenObj, "parentScreenObj");
    ClearLeftEffects();
    // The search covers images nested at depth below the root, so each one is checked against the
    // effects that a current sighting still holds.
    for (Image* image : root.Object().FindAllBelow<Image>(true))
        if (!HeldBySighting(image->Object()))
            Destroy(&image->Object());
}

void ContentManager::HoldOnOverlay(SceneObject& effect, const Component& sighting) {
    // Starts as not shown, so an effect whose sighting goes away without LeaveOnOverlay is later
    // removed with no effect_hidden event.
    overlayEffects.push_back({&effect, &sighting, "", false, 0});
}

void ContentManager::LeaveOnOverlay(SceneObject& effect, std::string description, bool shown,
                                    double clipTime) {
    for (OverlayEffect& e : overlayEffects)
        if (e.object.Get() == &effect) {
            // Emptying the handle is what hands the effect over to ClearLeftEffects; an effect
            // that was never held has no entry, and nothing changes.
            e.sighting = {};
            e.description = std::move(description);
            e.shown = shown;
            e.clipTime = clipTime;
        }
}

void ContentManager::ClearLeftEffects() {
    for (OverlayEffect& e : overlayEffects) {
        SceneObject* o = e.object.Get();
        if (!o || e.sighting)
            continue;
        // Off the screen in this very frame; the object itself goes at its end.
        o->SetActive(false);
        Destroy(o);
        if (e.shown)
            AppEvents::Emit("effect_hidden", {{"effect", e.description}, {"clip_time", e.clipTime}});
    }
    // Entries are erased after the loop, so the iteration above stays valid. What remains are live
    // effects whose sighting still exists.
    std::erase_if(overlayEffects, [](const OverlayEffect& e) { return !e.object || !e.sighting; });
}

bool ContentManager::HeldBySighting(const SceneObject& object) const {
    for (const OverlayEffect& e : overlayEffects)
        if (SceneObject* held = e.object.Get(); held && e.sighting)
            for (const Transform* t = &object.Placement(); t; t = t->Parent())
                if (&t->Object() == held)
                    return true;
    return false;
}

} // namespace Tovrel::Senvale::Managers
