#pragma once
#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/ar/PointFilter.h"
#include "platform/ar/TargetCollection.h"
#include "platform/ar/TrackerGeometry.h"
#include "platform/ar/TrackerSettings.h"

namespace Tovrel::Senvale::Platform {

// Pyramidal Lucas-Kanade flow of points from one grey picture to the next, the same answers as
// cv::calcOpticalFlowPyrLK between pyramids built with derivatives, but the earlier picture's derivatives are
// worked out only where the flow reads them: in the window around each point, on each level. Most of a
// followed target's region is never looked at on the finer levels.
class PointFlow {
public:
    // The picture's pyramid without derivatives, padded as the flow needs (as cv::buildOpticalFlowPyramid
    // makes it); levels above the first that are too small for the window are left out.
    static void BuildPyramid(const cv::Mat& gray, std::vector<cv::Mat>& pyramid, cv::Size window, int levels);
    // from: points in the picture of prev; to: where they are found in next's (read as the first guess with
    // cv::OPTFLOW_USE_INITIAL_FLOW in flags). Both pyramids from BuildPyramid over pictures of one size.
    void Flow(const std::vector<cv::Mat>& prev, const std::vector<cv::Mat>& next,
              const std::vector<cv::Point2f>& from, std::vector<cv::Point2f>& to, std::vector<uchar>& status,
              cv::Size window, int levels, cv::TermCriteria criteria, int flags);

    struct Span {
        int y, x, width; // one row's pixels [x, x + width)
    };

private:
    std::vector<cv::Mat> derivatives_; // per level, kept for the next call; only the windows read are set
    std::vector<short> sums_, differences_;
    std::vector<cv::Point> corners_;
    std::vector<int> starts_, xs_;
    std::vector<Span> spans_;
};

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
        std::vector<cv::Mat> prevPyramid; // of region in the previous frame, pictures only (PointFlow)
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
    PointFlow flow_;
    cv::Size frameSize_;
    double shutter_ = 0; // share of the frame time the shutter is open, as judged from the frames so far
    std::vector<double> shutterShares_;
    long shutterWait_ = 0;
};

} // namespace Tovrel::Senvale::Platform
