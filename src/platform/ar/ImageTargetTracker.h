#pragma once
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/TargetCollection.h"
#include "platform/ar/TargetFollower.h"
#include "platform/ar/TargetSearch.h"
#include "platform/ar/TrackerGeometry.h"
#include "platform/ar/TrackerSettings.h"

namespace Tovrel::Senvale::Platform {

struct TargetEvent {
    enum class Kind { Found, Lost };
    Kind kind;
    std::string name;
    TargetCorners corners;
};

struct TargetPose {
    std::string name;
    TargetCorners corners;
    cv::Matx33d homography; // target image pixels -> camera pixels, matches corners
    bool tracked = true;    // false while the target is missed but not yet reported lost (last pose held)
};

struct TrackerFrameResult {
    std::vector<TargetEvent> events; // found and lost, in this frame
    std::vector<TargetPose> poses;   // every target that is currently found
    bool recognitionRan = false;     // full feature detection and matching ran in this frame
    double milliseconds = 0;
};

// Recognises image targets of a collection in camera frames and follows them frame to frame. Pure: no
// scene, no threads; feed it frames in order. It holds where each target stands between found and lost; the
// collection, the search and the follower do the rest.
class ImageTargetTracker {
public:
    explicit ImageTargetTracker(TrackerSettings settings = {});
    ~ImageTargetTracker();
    ImageTargetTracker(const ImageTargetTracker&) = delete;
    ImageTargetTracker& operator=(const ImageTargetTracker&) = delete;

    // Adds a target; false with a clear error text for an unusable image or a name already taken.
    // source names the image in messages (its file, or "" for an image made in memory).
    bool AddTarget(const std::string& name, const cv::Mat& image, std::string& error,
                   const std::string& source = "");
    // Adds a target image file; its name is the file stem.
    bool AddTargetFile(const std::string& path, std::string& error);
    // Adds every image file (png, jpg, jpeg, bmp, webp) of a folder, in name order. Returns the number added;
    // error lists the files that were refused.
    int AddTargetFolder(const std::string& folder, std::string& error);
    using TargetSource = TargetCollection::TargetSource;
    // Adds several targets at once: described on a few threads, added in the order given. Returns the number
    // added; errors[i] is the error text of the i-th if it was refused, else "". Like a folder, the batch
    // leaves the collection's search index built (unless searchSoon is false: a tracker that only checks
    // images never searches); single targets have it built by the next frame.
    // With warnings given (warnings[i] for the i-th, "" for none), nothing is logged: the caller reports
    // both.
    int AddTargets(const std::vector<TargetSource>& targets, std::vector<std::string>& errors,
                   bool searchSoon = true, std::vector<std::string>* warnings = nullptr);
    // Adds the targets of another tracker, as it described them, in its order: what one tracker has checked,
    // another need not describe again. -1 when the two describe targets differently (nothing is added).
    int AddTargetsFrom(const ImageTargetTracker& other);

    int TargetCount() const { return collection_.Count(); }
    std::vector<std::string> TargetNames() const { return collection_.Names(); }
    const TargetRating* Rating(const std::string& name) const { return collection_.Rating(name); }
    cv::Size TargetSize(const std::string& name) const { return collection_.Size(name); }
    // Pairs of targets the tracker could take for one another, each once.
    std::vector<TargetCollection::LookAlike> LookAlikes() const { return collection_.LookAlikes(); }

    // One camera frame (BGR or grey), with its time in seconds (for smoothing).
    TrackerFrameResult Process(const cv::Mat& frame, double time);
    // Forgets all tracks (no lost reports).
    void Reset();

    const TrackerSettings& Settings() const { return settings_; }

private:
    struct Sighting;
    bool ShouldSearch() const;
    void Search(const cv::Mat& frame);
    void StartTrack(int target, const cv::Matx33d& pose, const GrayView& view);
    void UpdateStates(double time, TrackerFrameResult& result);
    // Lets go of the pictures of every target without a track.
    void PackUntracked();

    TrackerSettings settings_;
    TargetCollection collection_;
    TargetSearch search_;
    TargetFollower follower_;
    std::vector<std::unique_ptr<Sighting>> sightings_;
    cv::Size frameSize_;
    long frameNumber_ = 0;
};

} // namespace Tovrel::Senvale::Platform
