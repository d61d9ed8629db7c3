/*
 * Runs recognition and following on each frame and decides when a target counts as found or lost.
 * Process first follows the existing tracks, then searches if ShouldSearch asks for it, and
 * StartTrack turns each match into a new or renewed sighting. UpdateStates then moves every
 * sighting through its states and fills the result. The steps communicate through goodThisFrame,
 * which is cleared at the start of a frame and must be settled before UpdateStates reads it.
 */
#include "platform/ar/ImageTargetTracker.h"

#include <algorithm>
#include <chrono>

namespace Tovrel::Senvale::Platform {

namespace {

constexpr int kMaxUnanchoredFrames = 3; // frames a recognition may go unconfirmed by a refinement

using SteadyClock = std::chrono::steady_clock;

// Raises settings to workable minimums; a detectInterval of 0, for one, would divide by zero in
// ShouldSearch.
TrackerSettings Sanitized(TrackerSettings settings) {
    settings.foundAfterFrames = std::max(1, settings.foundAfterFrames);
    settings.lostAfterFrames = std::max(1, settings.lostAfterFrames);
    settings.detectInterval = std::max(1, settings.detectInterval);
    settings.refineInterval = std::max(1, settings.refineInterval);
    settings.minInliers = std::max(6, settings.minInliers);
    settings.smallestTarget = std::max(24, settings.smallestTarget);
    return settings;
}

} // namespace

enum class TrackState {
    Confirming, // recognised, not yet seen in enough consecutive frames to be reported found
    Found,      // reported found and followed in this frame
    Holding,    // reported found, missed in this frame: the last pose is held until it counts as lost
};

// A target recognised and followed, and where it stands between found and lost.
struct ImageTargetTracker::Sighting {
    TargetFollower::Track track;
    TrackState state = TrackState::Confirming;
    // Good frames since the sighting began. They are consecutive while confirming, because one
    // miss then removes the sighting.
    int goodFrames = 0;
    // Misses in a row; any good frame sets it back to 0.
    int missed = 0;

    bool Reported() const { return state != TrackState::Confirming; }
};

// Members are initialised in declaration order, so settings_ is already sanitised when the
// collection, search and follower receive it.
ImageTargetTracker::ImageTargetTracker(TrackerSettings settings)
    : settings_(Sanitized(settings)), collection_(settings_), search_(settings_, collection_),
      follower_(settings_, collection_) {}

// Defined here because destroying the sightings needs the complete Sighting type, which the header
// only declares.
ImageTargetTracker::~ImageTargetTracker() = default;

bool ImageTargetTracker::AddTarget(const std::string& name, const cv::Mat& image, std::string& error,
                                   const std::string& source) {
    return collection_.Add(name, image, error, source);
}

bool ImageTargetTracker::AddTargetFile(const std::string& path, std::string& error) {
    return collection_.AddFile(path, error);
}

int ImageTargetTracker::AddTargetFolder(const std::string& folder, std::string& error) {
    return collection_.AddFolder(folder, error);
}

int ImageTargetTracker::AddTargets(const std::vector<TargetSource>& targets, std::vector<std::string>& errors,
                                   bool searchSoon, std::vector<std::string>* warnings) {
    return collection_.AddMany(targets, errors, searchSoon, warnings);
}

int ImageTargetTracker::AddTargetsFrom(const ImageTargetTracker& other) {
    return collection_.AddFrom(other.collection_);
}

void ImageTargetTracker::Reset() {
    // Cleared before packing, so that no target counts as tracked and all may be packed. The
    // targets themselves, the frame size and the frame counter stay.
    sightings_.clear();
    PackUntracked();
}

void ImageTargetTracker::PackUntracked() {
    collection_.PackUnless([this](int target) {
        return std::any_of(sightings_.begin(), sightings_.end(),
                           [target](const auto& s) { return s->track.target == target; });
    });
}

bool ImageTargetTracker::ShouldSearch() const {
    if (collection_.Count() == 0)
        return false;
    if (!settings_.trackBetweenDetections)
        return true;
    bool anyGood = false, recovering = false;
    int goodCount = 0;
    for (const auto& s : sightings_) {
        anyGood |= s->track.goodThisFrame;
        recovering |= s->Reported() && !s->track.goodThisFrame;
        goodCount += s->track.goodThisFrame;
    }
    bool untracked = goodCount < collection_.Count();
    // With nothing followed, or a reported target missed, the search runs on every frame.
    // Otherwise it runs at the interval, and only while some target is not followed: with 3
    // targets, 1 followed and an interval of 5, on frames 5, 10, 15.
    return untracked && (!anyGood || recovering || frameNumber_ % settings_.detectInterval == 0);
}

void ImageTargetTracker::Search(const cv::Mat& frame) {
    std::vector<std::pair<int, cv::Matx33d>> followed;
    for (const auto& s : sightings_)
        if (s->track.goodThisFrame)
            followed.emplace_back(s->track.target, s->track.h);
    GrayView view;
    std::vector<TargetSearch::Found> found;
    search_.Search(frame, followed, view, found);
    for (const auto& f : found)
        StartTrack(f.target, f.pose, view);
}

// Reuses the target's sighting if there is one, so a target never has two and a held one keeps its
// reported state and miss count.
void ImageTargetTracker::StartTrack(int t, const cv::Matx33d& pose, const GrayView& view) {
    Sighting* sighting = nullptr;
    for (auto& existing : sightings_)
        if (existing->track.target == t)
            sighting = existing.get();
    if (!sighting) {
        sightings_.push_back(std::make_unique<Sighting>());
        sighting = sightings_.back().get();
        sighting->track = follower_.NewTrack(t);
    }
    TargetFollower::Track& track = sighting->track;
    follower_.Start(track, pose, view);
    // A target already shown is shown again only where its own picture confirms the pose: under blur the
    // matches alone may be tens of pixels off.
    track.goodThisFrame = track.anchored || !sighting->Reported();
    // When tracking between detections is off, the track is not carried over and must be
    // recognised again in the next frame.
    track.valid = settings_.trackBetweenDetections && track.goodThisFrame;
}

void ImageTargetTracker::UpdateStates(double time, TrackerFrameResult& result) {
    // The index advances only when a sighting stays, since erasing moves the next one into its
    // place; s and t must not be used after an erase.
    for (size_t i = 0; i < sightings_.size();) {
        Sighting& s = *sightings_[i];
        TargetFollower::Track& t = s.track;
        const std::string& name = collection_[t.target].name;
        if (t.goodThisFrame) {
            ++s.goodFrames;
            s.missed = 0;
            follower_.Smooth(t, time);
            if (s.state == TrackState::Confirming && !t.anchored && s.goodFrames > kMaxUnanchoredFrames) {
                // The matches suggested the target, its own picture never confirmed where: search again.
                sightings_.erase(sightings_.begin() + i);
                continue;
            }
            // With foundAfterFrames at 3, an anchored target is reported on its third good frame.
            // An unanchored one waits and is dropped on its fourth.
            bool confirmed = s.goodFrames >= settings_.foundAfterFrames && t.anchored;
            if (s.state == TrackState::Confirming && confirmed)
                result.events.push_back({TargetEvent::Kind::Found, name, t.smoothed});
            if (s.state != TrackState::Confirming || confirmed)
                s.state = TrackState::Found;
        } else {
            t.valid = false;
            t.hasVelocity = false;
            if (s.state == TrackState::Confirming) {
                sightings_.erase(sightings_.begin() + i);
                continue;
            }
            s.state = TrackState::Holding;
            // With lostAfterFrames at 3, two misses hold the last pose and the third reports the
            // loss.
            if (++s.missed >= settings_.lostAfterFrames) {
                result.events.push_back({TargetEvent::Kind::Lost, name, t.smoothed});
                sightings_.erase(sightings_.begin() + i);
                continue;
            }
        }
        ++i;
    }
    // Collected after the loop, so a target found in this frame already has a pose and one just
    // lost has none.
    for (const auto& s : sightings_)
        if (s->Reported())
            result.poses.push_back({collection_[s->track.target].name, s->track.smoothed, s->track.smoothedH,
                                    s->track.goodThisFrame});
}

TrackerFrameResult ImageTargetTracker::Process(const cv::Mat& frame, double time) {
    auto start = SteadyClock::now();
    TrackerFrameResult result;
    // An empty frame changes nothing: no miss is counted and the frame number stays.
    if (frame.empty())
        return result;
    collection_.UpdateIndex();
    if (frame.size() != frameSize_) {
        frameSize_ = frame.size();
        follower_.NewFrameSize(frameSize_); // another camera, perhaps
        for (auto& s : sightings_)
            TargetFollower::Interrupt(s->track);
    }
    ++frameNumber_;
    // Only Follow or a new match in this frame may make a track good again; a flag left from the
    // last frame would hide a miss.
    for (auto& s : sightings_)
        s->track.goodThisFrame = false;
    if (settings_.trackBetweenDetections)
        for (auto& s : sightings_)
            follower_.Follow(s->track, frame);
    if (ShouldSearch()) {
        Search(frame);
        result.recognitionRan = true;
    }
    UpdateStates(time, result);
    // Runs after the states are updated, so targets dropped in this frame are packed at once.
    PackUntracked();
    result.milliseconds = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    return result;
}

} // namespace Tovrel::Senvale::Platform
