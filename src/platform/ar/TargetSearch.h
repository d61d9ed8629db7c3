#pragma once
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "platform/ar/LevelOrb.h"
#include "platform/ar/TargetCollection.h"
#include "platform/ar/TargetFeatures.h"
#include "platform/ar/TrackerGeometry.h"
#include "platform/ar/TrackerSettings.h"

namespace Tovrel::Senvale::Platform {

// Looks for the collection's targets in a whole camera frame: features of the frame matched with the
// collection's, sorted by agreement, and a pose fitted to each target they point to, checked against the
// target's appearance. Small targets are caught by one tile of the full-size frame per search, in turn.
class TargetSearch {
public:
    struct Found {
        int target;
        cv::Matx33d pose; // target image pixels -> camera pixels
    };

    TargetSearch(const TrackerSettings& settings, const TargetCollection& collection);

    // Searches frame for every target but the followed ones (target and pose), which are neither looked for
    // nor looked at. Fills view with the frame in grey, on which the found poses were judged.
    void Search(const cv::Mat& frame, const std::vector<std::pair<int, cv::Matx33d>>& followed,
                GrayView& view, std::vector<Found>& found);

private:
    using Match = TargetCollection::Match;
    cv::Rect SearchTile(long searchNumber) const;
    cv::Mat SearchMask(cv::Size size, const std::vector<std::pair<int, cv::Matx33d>>& followed,
                       std::vector<char>& wanted) const;
    // half: the frame at half size where it was searched so (else left empty).
    void DetectFrameFeatures(const cv::Mat& gray, const cv::Mat& mask, cv::Mat& half, FeatureSet& coarse,
                             FeatureSet& fine);
    std::vector<const Match*> Agreeing(int target, const std::vector<Match>& matches) const;
    bool FitPose(int target, const std::vector<const Match*>& agreeing, const GrayView& view,
                 cv::Matx33d& pose) const;
    cv::Rect ZoomRegion(const std::vector<const Match*>& agreeing) const;

    TrackerSettings settings_;
    const TargetCollection& collection_;
    std::unique_ptr<LevelOrb> coarseOrb_, smallFrameOrb_;
    cv::Ptr<cv::ORB> tileOrb_;
    cv::Size frameSize_;
    long searchNumber_ = 0;
};

} // namespace Tovrel::Senvale::Platform
