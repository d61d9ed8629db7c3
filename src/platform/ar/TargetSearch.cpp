#include "platform/ar/TargetSearch.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/GrayAndHalf.h"

namespace Tovrel::Senvale::Platform {

using namespace TrackerGeometry;

namespace {

// The whole frame is searched at half size for targets from about twice the smallest size up; one
// tile of the full-size frame per search, in turn, catches the small ones.
constexpr int kHalfSizeFrom = 480; // shorter side, px, of frames searched at half size
// A small frame is also searched at coarser levels, where a print with large shapes has its corners.
constexpr int kSmallFrameLevels = 8;
constexpr int kCoarseLevels = 2;        // half-size frame, and one step further down
constexpr int kFrameFastThreshold = 12; // low enough for prints under dim or flat light
constexpr int kTileColumns = 3, kTileRows = 2;
constexpr int kTileOverlap = 120; // wider than a small target, so one tile always holds it whole
constexpr int kMaxCandidates = 4; // targets fitted per search, best supported first
// A target with this many agreeing matches that still falls short is looked at again at full size, in a
// region around its matches (at most kMaxZooms per search, a region no larger than kZoomMaxShare of the
// frame).
constexpr int kZoomAgreeing = 6;
constexpr int kMaxZooms = 2;
constexpr int kZoomMinMargin = 48;
constexpr double kZoomMaxShare = 0.35;
constexpr double kZoomSpreadSlack = 1.5; // agreeing matches spread at most this much wider than the target
constexpr int kZoomUpscaleBelow = 360;   // px, longer side of a region looked at twice enlarged
// Chance matches face every way and have any size; a real target's matches agree on both. Orientation in
// bins of 30 degrees, judged over 3 neighbouring bins (perspective spreads it); size in bins of one pyramid
// step, judged over 4.
constexpr int kAngleBins = 12, kAngleWindow = 3;
constexpr int kScaleBins = 24, kScaleWindow = 4;
constexpr double kSearchReprojection = 5.0;
constexpr double kSmallReprojection = 2.0;
constexpr int kSmallMinInliers = 10; // a small print has few features to give
constexpr int kSearchRansacIterations = 1000;

// Index of the best run of `window` neighbouring bins (wrapping round when circular).
int BestWindow(const std::vector<int>& bins, int window, bool circular) {
    int n = int(bins.size()), best = 0, bestCount = -1;
    int last = circular ? n : n - window + 1;
    for (int start = 0; start < last; ++start) {
        int count = 0;
        for (int k = 0; k < window; ++k)
            count += bins[(start + k) % n];
        if (count > bestCount) {
            bestCount = count;
            best = start;
        }
    }
    return best;
}

bool InWindow(int bin, int start, int window, int n, bool circular) {
    int d = circular ? (bin - start + n) % n : bin - start;
    return d >= 0 && d < window;
}

int AngleBin(float degrees) {
    float a = std::fmod(degrees, 360.0f);
    if (a < 0)
        a += 360;
    return std::min(kAngleBins - 1, int(a * kAngleBins / 360));
}

int ScaleBin(float scale) {
    // Centred on 1: bins run from 1.2^-12 to 1.2^12.
    int b = int(std::floor(std::log(std::max(scale, 1e-6f)) / std::log(float(Features::kLevelScale)))) +
            kScaleBins / 2;
    return std::clamp(b, 0, kScaleBins - 1);
}

// The matches that agree with the dominant orientation and size change.
std::vector<const TargetCollection::Match*>
Consistent(const std::vector<const TargetCollection::Match*>& in) {
    std::vector<int> angles(kAngleBins, 0);
    for (const auto* m : in)
        ++angles[AngleBin(m->angle)];
    int angleStart = BestWindow(angles, kAngleWindow, true);
    std::vector<const TargetCollection::Match*> turned;
    std::vector<int> scales(kScaleBins, 0);
    for (const auto* m : in)
        if (InWindow(AngleBin(m->angle), angleStart, kAngleWindow, kAngleBins, true)) {
            turned.push_back(m);
            ++scales[ScaleBin(m->scale)];
        }
    int scaleStart = BestWindow(scales, kScaleWindow, false);
    std::vector<const TargetCollection::Match*> out;
    for (const auto* m : turned)
        if (InWindow(ScaleBin(m->scale), scaleStart, kScaleWindow, kScaleBins, false))
            out.push_back(m);
    return out;
}

} // namespace

TargetSearch::TargetSearch(const TrackerSettings& settings, const TargetCollection& collection)
    : settings_(settings), collection_(collection) {
    coarseOrb_ = std::make_unique<LevelOrb>(settings_.searchFeatures, kCoarseLevels, kFrameFastThreshold);
    smallFrameOrb_ =
        std::make_unique<LevelOrb>(settings_.searchFeatures, kSmallFrameLevels, kFrameFastThreshold);
    tileOrb_ = Features::MakeOrb(settings_.tileFeatures, 1, kFrameFastThreshold);
}

cv::Rect TargetSearch::SearchTile(long searchNumber) const {
    int w = std::min(frameSize_.width, (frameSize_.width + (kTileColumns - 1) * kTileOverlap) / kTileColumns);
    int h = std::min(frameSize_.height, (frameSize_.height + (kTileRows - 1) * kTileOverlap) / kTileRows);
    int i = int(searchNumber % (kTileColumns * kTileRows));
    int column = i % kTileColumns, row = i / kTileColumns;
    int x = kTileColumns > 1 ? column * (frameSize_.width - w) / (kTileColumns - 1) : 0;
    int y = kTileRows > 1 ? row * (frameSize_.height - h) / (kTileRows - 1) : 0;
    return cv::Rect(x, y, w, h);
}

cv::Mat TargetSearch::SearchMask(cv::Size size, const std::vector<std::pair<int, cv::Matx33d>>& followed,
                                 std::vector<char>& wanted) const {
    // Targets followed in this frame are neither looked for nor looked at.
    wanted.assign(collection_.Count(), 1);
    cv::Mat mask;
    for (const auto& [target, h] : followed) {
        wanted[target] = 0;
        if (mask.empty())
            mask = cv::Mat(size, CV_8U, cv::Scalar(255));
        TargetCorners q = ProjectCorners(h, collection_[target].corners);
        std::vector<cv::Point> poly;
        for (const auto& p : q)
            poly.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
        cv::fillConvexPoly(mask, poly, cv::Scalar(0));
    }
    return mask;
}

void TargetSearch::DetectFrameFeatures(const cv::Mat& gray, const cv::Mat& mask, cv::Mat& half,
                                       FeatureSet& coarse, FeatureSet& fine) {
    // A small frame is searched whole at full size: at half size a print filling it would fall to the
    // edge the descriptors cannot reach, and the full-size picture costs no more than a large frame's half.
    if (std::min(gray.cols, gray.rows) < kHalfSizeFrom) {
        Features::DetectInto(*smallFrameOrb_, gray, mask, 1.0f, {0, 0}, coarse);
        return;
    }
    cv::Mat halfMask;
    if (half.empty())
        cv::pyrDown(gray, half);
    if (!mask.empty())
        cv::resize(mask, halfMask, half.size(), 0, 0, cv::INTER_NEAREST);
    // A pixel of the half-size picture sits on pixel 2i of the full one.
    Features::DetectInto(*coarseOrb_, half, halfMask, 2.0f, {0, 0}, coarse);
    cv::Rect tile = SearchTile(searchNumber_);
    Features::DetectInto(*tileOrb_, gray(tile), mask.empty() ? cv::Mat() : mask(tile), 1.0f,
                         cv::Point2f(float(tile.x), float(tile.y)), fine);
}

std::vector<const TargetCollection::Match*> TargetSearch::Agreeing(int t,
                                                                   const std::vector<Match>& matches) const {
    std::vector<const Match*> mine;
    for (const auto& m : matches)
        if (m.target == t)
            mine.push_back(&m);
    // Cheap before costly: too few matches, or matches that disagree on orientation and size, never reach
    // the pose fit.
    if (int(mine.size()) < kZoomAgreeing)
        return {};
    return Consistent(mine);
}

bool TargetSearch::FitPose(int t, const std::vector<const Match*>& agreeing, const GrayView& view,
                           cv::Matx33d& pose) const {
    const TargetCollection::Target& target = collection_[t];
    const int fewest = std::min(settings_.minInliers, kSmallMinInliers);
    if (int(agreeing.size()) < fewest)
        return false;
    std::vector<cv::Point2f> src, dst;
    for (const auto* m : agreeing) {
        src.push_back(target.features.points[m->feature]);
        dst.push_back(m->frame);
    }
    std::vector<uchar> inliers;
    cv::Mat h = cv::findHomography(src, dst, cv::RANSAC, kSearchReprojection, inliers,
                                   kSearchRansacIterations, kRansacConfidence);
    if (h.empty() || cv::countNonZero(inliers) < fewest)
        return false;
    // The tolerance that suits a poster is a tenth of a small print's size and lets its pose swell or
    // shrink: a small one is fitted again, tighter, and then fewer matches do, as it has few to give.
    bool small = QuadSize(ProjectCorners(cv::Matx33d(h), target.corners)) < kFullSizeBelow;
    if (small)
        h = cv::findHomography(src, dst, cv::RANSAC, kSmallReprojection, inliers, kSearchRansacIterations,
                               kRansacConfidence);
    if (h.empty() || cv::countNonZero(inliers) < (small ? fewest : settings_.minInliers))
        return false;
    pose = cv::Matx33d(h);
    TargetCorners quad = ProjectCorners(pose, target.corners);
    return Plausible(quad, frameSize_, target.size) && (!small || QuadSize(quad) < kFullSizeBelow) &&
           target.Appearance(pose, view) >= settings_.minAppearance;
}

cv::Rect TargetSearch::ZoomRegion(const std::vector<const Match*>& agreeing) const {
    std::vector<cv::Point2f> points;
    for (const auto* m : agreeing)
        points.push_back(m->frame);
    cv::Rect box = cv::boundingRect(points);
    // The matches say how large the target appears; agreement spread wider than that is chance.
    std::vector<float> scales;
    for (const auto* m : agreeing)
        scales.push_back(m->scale);
    std::nth_element(scales.begin(), scales.begin() + scales.size() / 2, scales.end());
    const TargetCollection::Target& target = collection_[agreeing.front()->target];
    double implied = scales[scales.size() / 2] * std::max(target.size.width, target.size.height);
    if (std::max(box.width, box.height) > kZoomSpreadSlack * implied)
        return {};
    int grow = std::max(kZoomMinMargin, std::max(box.width, box.height) / 2);
    cv::Rect region = cv::Rect(box.x - grow, box.y - grow, box.width + 2 * grow, box.height + 2 * grow) &
                      cv::Rect({0, 0}, frameSize_);
    // Agreement scattered over the frame is chance, not a target seen too small.
    if (double(region.area()) > kZoomMaxShare * frameSize_.area())
        return {};
    return region;
}

void TargetSearch::Search(const cv::Mat& frame, const std::vector<std::pair<int, cv::Matx33d>>& followed,
                          GrayView& view, std::vector<Found>& found) {
    if (!collection_.Indexed())
        return;
    frameSize_ = frame.size();
    // A large frame is searched at half size: both made in one pass.
    if (std::min(frame.cols, frame.rows) >= kHalfSizeFrom)
        Features::GrayAndHalf(frame, view.gray, view.half);
    else {
        Features::ToGray(frame, view.gray);
        view.half.release(); // made from this frame's grey when the pose checks need it
    }
    std::vector<char> wanted;
    cv::Mat mask = SearchMask(view.gray.size(), followed, wanted);
    FeatureSet coarse, fine;
    DetectFrameFeatures(view.gray, mask, view.half, coarse, fine);
    ++searchNumber_;
    std::vector<Match> matches;
    collection_.MatchFeatures(coarse, TargetCollection::Sizes::All, wanted, matches);
    collection_.MatchFeatures(fine, TargetCollection::Sizes::TileSized, wanted, matches);

    std::vector<int> counts(collection_.Count(), 0);
    for (const auto& m : matches)
        ++counts[m.target];
    std::vector<std::pair<int, int>> order; // (count, target)
    for (size_t t = 0; t < counts.size(); ++t)
        if (counts[t] >= kZoomAgreeing)
            order.emplace_back(counts[t], int(t));
    if (order.empty())
        return;
    std::sort(order.rbegin(), order.rend());
    if (order.size() > size_t(kMaxCandidates))
        order.resize(kMaxCandidates);
    if (view.half.empty()) // a small frame, searched at full size only
        cv::pyrDown(view.gray, view.half);
    int zooms = 0;
    for (auto [count, t] : order) {
        std::vector<const Match*> agreeing = Agreeing(t, matches);
        cv::Matx33d pose;
        if (FitPose(t, agreeing, view, pose)) {
            found.push_back({t, pose});
            continue;
        }
        // Some agreement, not enough: the target may be small or steep for the half-size picture. Look
        // again at full size, where it appears.
        if (int(agreeing.size()) < kZoomAgreeing || zooms >= kMaxZooms)
            continue;
        cv::Rect region = ZoomRegion(agreeing);
        if (region.empty())
            continue;
        ++zooms;
        FeatureSet close;
        cv::Mat picture = view.gray(region), pictureMask = mask.empty() ? cv::Mat() : mask(region);
        float scale = 1.0f;
        // A small region holds a small print: at twice the size its corners get whole descriptor patches.
        if (std::max(region.width, region.height) <= kZoomUpscaleBelow) {
            cv::resize(picture, picture, {}, 2, 2, cv::INTER_LINEAR);
            if (!pictureMask.empty())
                cv::resize(pictureMask, pictureMask, {}, 2, 2, cv::INTER_NEAREST);
            scale = 0.5f;
        }
        // Pixel centres map as x = (x' + 0.5) * scale - 0.5.
        Features::DetectInto(*tileOrb_, picture, pictureMask, scale,
                             cv::Point2f(region.x + 0.5f * scale - 0.5f, region.y + 0.5f * scale - 0.5f),
                             close);
        std::vector<char> only(collection_.Count(), 0);
        only[t] = 1;
        std::vector<Match> closer;
        collection_.MatchFeatures(close, TargetCollection::Sizes::All, only, closer);
        for (const auto& m : matches)
            if (m.target == t)
                closer.push_back(m);
        if (FitPose(t, Agreeing(t, closer), view, pose))
            found.push_back({t, pose});
    }
}

} // namespace Tovrel::Senvale::Platform
