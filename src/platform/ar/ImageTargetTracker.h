#pragma once
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/ar/PointFilter.h"
#include "platform/ar/TargetFeatures.h"

namespace Tovrel::Senvale::Platform {

using TargetCorners = std::array<cv::Point2f, 4>; // TL, TR, BR, BL of the target image, camera pixels

struct TrackerSettings {
    int foundAfterFrames = 2; // consistent frames before a target is reported found
    int lostAfterFrames = 3;  // missed frames before a found target is reported lost
    int detectInterval = 5;   // while some target is tracked, look for the others every k-th frame
    int refineInterval = 5;   // re-anchor tracked points on the target image every k-th tracked frame
    bool trackBetweenDetections = true; // false: search on every frame (for comparison)
    int searchFeatures = 500;           // features of the coarse search over the half-size frame
    int tileFeatures = 600; // features of the full-size search over one tile of the frame (small targets)
    int targetLevelFeatures = 120; // features per level of a target's pyramid, at the target's full size
    int smallestTarget = 60;       // shorter side, camera pixels, of the smallest target to be recognised
    int targetWorkingSize = 512;   // longer side of a target image as the tracker keeps it
    float ratio = 0.8f;
    int minInliers = 15;
    int maxTrackPoints = 60;
    double minAppearance = 0.35; // correlation of the tracked region with the target image
    bool smoothing = true;
    double smoothingMinCutoff = 0.5; // Hz, while still
    double smoothingBeta = 0.8;      // cutoff added per px/s of motion
    double smoothingSpeedCutoff = 8; // Hz; how quickly the filter notices that the target moves
};

// How well a target image suits recognition, decided when it is loaded.
struct TargetRating {
    int features = 0;  // distinct corner features
    double spread = 0; // share of the image's grid cells that hold features, 0..1
    int stars = 0;     // 0..5
    bool poor = false; // will be slow to recognise or easy to lose
};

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
// scene, no threads; feed it frames in order.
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
    struct TargetSource {
        std::string name;
        cv::Mat image;
        std::string source; // names the image in messages
    };
    // Adds several targets at once: described on a few threads, added in the order given. Returns the number
    // added; errors[i] is the error text of the i-th if it was refused, else "". Like a folder, the batch
    // leaves the collection's search index built (unless searchSoon is false: a tracker that only checks
    // images never searches); single targets have it built by the next frame.
    int AddTargets(const std::vector<TargetSource>& targets, std::vector<std::string>& errors,
                   bool searchSoon = true);
    // Adds the targets of another tracker, as it described them, in its order: what one tracker has checked,
    // another need not describe again. -1 when the two describe targets differently (nothing is added).
    int AddTargetsFrom(const ImageTargetTracker& other);

    int TargetCount() const { return int(targets_.size()); }
    std::vector<std::string> TargetNames() const;
    const TargetRating* Rating(const std::string& name) const;
    cv::Size TargetSize(const std::string& name) const;
    static TargetRating RateImage(const cv::Mat& image);

    // One camera frame (BGR or grey), with its time in seconds (for smoothing).
    TrackerFrameResult Process(const cv::Mat& frame, double time);
    // Forgets all tracks (no lost reports).
    void Reset();

    const TrackerSettings& Settings() const { return settings_; }

    struct Target;
    struct Track;
    struct Match;

private:
    struct GrayView;
    struct Built;
    // Builds count targets on up to 8 threads (build(i, error, warning) makes the i-th, label(i) names it
    // should it throw), in index order.
    std::vector<Built>
    BuildAll(size_t count,
             const std::function<std::unique_ptr<Target>(size_t, std::string&, std::string&)>& build,
             const std::function<std::string(size_t)>& label) const;
    struct Index;
    struct Rendering;
    // smear: how far the target moved while the shutter was open (frame pixels), to blur the drawing alike.
    bool RenderAtPose(const Target& target, const cv::Matx33d& h, const GrayView& view, Rendering& out,
                      cv::Point2f smear = {}) const;
    // Safe to call from several threads at once: reads only the settings.
    std::unique_ptr<Target> BuildTarget(const std::string& name, const cv::Mat& image,
                                        const std::string& source, std::string& error,
                                        std::string& warning) const;
    // The target with its pictures unpacked (until the end of the first frame in which it has no track).
    const Target& Unpacked(int target);
    // Lets go of the pictures of every target without a track.
    void PackUntracked();
    bool MakeTargetModel(Target& target, const cv::Mat& image, const std::string& label, std::string& error,
                         std::string& warning) const;
    // Adds a built target (logging warning), or logs error when there is none or its name is taken.
    bool Insert(std::unique_ptr<Target> target, std::string& error, const std::string& warning);
    static std::string Label(const std::string& name, const std::string& source);
    void FollowTracks(const cv::Mat& frame);
    bool ShouldSearch() const;
    void Search(const cv::Mat& frame);
    cv::Mat SearchMask(cv::Size size, std::vector<char>& wanted) const;
    void DetectFrameFeatures(const cv::Mat& gray, const cv::Mat& mask, FeatureSet& coarse, FeatureSet& fine);
    void MatchFeatures(const FeatureSet& frame, const Index& index, const std::vector<char>& wanted,
                       std::vector<Match>& out) const;
    std::vector<const Match*> Agreeing(int target, const std::vector<Match>& matches) const;
    bool FitPose(int target, const std::vector<const Match*>& agreeing, const GrayView& view,
                 cv::Matx33d& pose) const;
    cv::Rect ZoomRegion(const std::vector<const Match*>& agreeing) const;
    void StartTrack(int target, const cv::Matx33d& pose, const GrayView& view);
    void UpdateStates(double time, TrackerFrameResult& result);
    // Re-anchors the pose on the target's own picture; fromSearch: the pose comes from matches, not from
    // following, and may be further off.
    bool RefineOnTarget(Track& track, const GrayView& view, bool fromSearch, cv::Point2f smear = {});
    // Judges from a fast-moving target how long the camera's shutter stays open.
    void MeasureShutter(const Track& track, const GrayView& view, cv::Point2f motion);
    bool TrackOne(Track& track, const std::vector<cv::Mat>& pyramid, const GrayView& view);
    void PrepareRegion(Track& track, const cv::Mat& frame, const cv::Mat& fullGray, const GrayView* current,
                       const std::vector<cv::Mat>* currentPyramid);
    void SeedPoints(Track& track) const;
    double Appearance(const Target& target, const cv::Matx33d& h, const GrayView& view) const;
    void BuildIndex();
    void SmoothPose(Track& track, double time);
    cv::Rect SearchTile(long searchNumber) const;

    TrackerSettings settings_;
    std::vector<std::unique_ptr<Target>> targets_;
    std::vector<std::unique_ptr<Track>> tracks_;
    std::vector<int> unpacked_; // targets whose pictures are unpacked
    cv::Ptr<cv::ORB> coarseOrb_, tileOrb_, smallFrameOrb_;
    std::unique_ptr<Index> coarseIndex_, fineIndex_;
    bool indexDirty_ = true;
    cv::Size frameSize_;
    long frameNumber_ = 0;
    long searchNumber_ = 0;
    double shutter_ = 0; // share of the frame time the shutter is open, as judged from the frames so far
    std::vector<double> shutterShares_;
    long shutterWait_ = 0;
};

} // namespace Tovrel::Senvale::Platform
