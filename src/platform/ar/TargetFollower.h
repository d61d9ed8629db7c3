#pragma once
#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/PointFilter.h"
#include "platform/ar/TargetCollection.h"
#include "platform/ar/TrackerGeometry.h"
#include "platform/ar/TrackerSettings.h"

namespace Tovrel::Senvale::Platform {

// Follows found targets from frame to frame: points of the target carried by optical flow within a region
// around it, the pose re-anchored now and then on the target's own picture drawn at the pose (smeared as the
// camera smears a fast move, with the shutter time judged from the frames), and the reported corners
// smoothed.
class TargetFollower {
public:
    // One target followed.
    struct Track {
        int target = 0;
        bool valid = false; // points follow the target into the next frame
        bool goodThisFrame = false;
        int seededPoints = 0;
        int sinceRefine = 0;
        bool anchored = false; // a refinement on the target image has confirmed the pose since it was found
        cv::Matx33d h;
        std::vector<cv::Point2f> modelPoints, framePoints;
        std::array<PointFilter, 4> filters;
        TargetCorners smoothed;
        cv::Matx33d smoothedH;
        cv::Matx33d prevH; // pose one frame earlier, for the motion guess
        bool hasVelocity = false;
        cv::Rect region;                  // where the target is followed, frame pixels
        std::vector<cv::Mat> prevPyramid; // of region in the previous frame
    };

    TargetFollower(const TrackerSettings& settings, TargetCollection& collection);

    Track NewTrack(int target) const;
    // Takes up the track at a pose the search found in view; anchored tells whether the target's own
    // picture confirmed it.
    void Start(Track& track, const cv::Matx33d& pose, const GrayView& view);
    // Follows a valid track into frame; goodThisFrame tells whether it got there.
    void Follow(Track& track, const cv::Mat& frame);
    // The reported pose (smoothed, unless the settings say not to) at time, in seconds.
    void Smooth(Track& track, double time) const;
    // Frames of another size, perhaps from another camera: what was judged of the shutter no longer holds.
    void NewFrameSize(cv::Size size);
    // The track's points cannot follow into the next frame.
    static void Interrupt(Track& track);

private:
    struct Rendering;
    // smear: how far the target moved while the shutter was open (frame pixels), to blur the drawing alike.
    bool RenderAtPose(const TargetCollection::Target& target, const cv::Matx33d& h, const GrayView& view,
                      Rendering& out, cv::Point2f smear = {}) const;
    // Re-anchors the pose on the target's own picture; fromSearch: the pose comes from matches, not from
    // following, and may be further off.
    bool RefineOnTarget(Track& track, const GrayView& view, bool fromSearch, cv::Point2f smear = {});
    // Judges from a fast-moving target how long the camera's shutter stays open.
    void MeasureShutter(const Track& track, const GrayView& view, cv::Point2f motion);
    bool TrackOne(Track& track, const std::vector<cv::Mat>& pyramid, const GrayView& view);
    void PrepareRegion(Track& track, const cv::Mat& frame, const cv::Mat& fullGray, const GrayView* current,
                       const std::vector<cv::Mat>* currentPyramid);
    void SeedPoints(Track& track) const;

    TrackerSettings settings_;
    TargetCollection& collection_;
    cv::Size frameSize_;
    double shutter_ = 0; // share of the frame time the shutter is open, as judged from the frames so far
    std::vector<double> shutterShares_;
    long shutterWait_ = 0;
};

} // namespace Tovrel::Senvale::Platform
