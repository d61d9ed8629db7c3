#include "platform/ar/ImageTargetTracker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <sched.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/ar/DescriptorIndex.h"
#include "platform/base/Log.h"

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;

struct ImageTargetTracker::Target {
    std::string name;
    std::string source;
    cv::Size size;      // of the image as given
    cv::Matx33d toWork; // given image pixels -> working image pixels
    cv::Size workSize;  // of the working picture: grey, longer side about targetWorkingSize
    // The working picture packed without loss: a large collection holds only this for the targets that are
    // neither being confirmed nor followed. Shared by the copies another tracker takes.
    std::shared_ptr<const std::vector<uchar>> packedWork;
    // The working picture and its halvings, for rendering at the camera's scale: unpacked while the target
    // has a track, let go at the end of the frame in which it has none.
    std::vector<cv::Mat> levels;
    FeatureSet features;                  // given-image pixels, every level of the pyramid
    std::vector<cv::Point2f> trackPoints; // given-image pixels
    std::vector<cv::Point2f> samplePoints;
    std::vector<float> sampleValues; // zero mean
    TargetRating rating;
    TargetCorners corners;
};

enum class TrackState {
    Confirming, // recognised, not yet seen in enough consecutive frames to be reported found
    Found,      // reported found and followed in this frame
    Holding,    // reported found, missed in this frame: the last pose is held until it counts as lost
};

struct ImageTargetTracker::Track {
    int target = 0;
    TrackState state = TrackState::Confirming;
    int goodFrames = 0;
    int missed = 0;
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

    bool Reported() const { return state != TrackState::Confirming; }
};

// The target drawn into the frame at a pose, for the flow to compare with the frame itself.
struct ImageTargetTracker::Rendering {
    cv::Mat picture;      // the frame over the region (half or full size)
    cv::Mat composite;    // the same with the target drawn in, exposure matched
    cv::Mat mask;         // where the target was drawn
    cv::Matx33d toRegion; // frame pixels -> region pixels
    cv::Mat drawn;        // the target as drawn, before the exposure is matched
    cv::Mat sharp;        // the same before it was smeared (only when smeared), edges stretched outwards
    cv::Point2f smear;    // region pixels
    int smearReach = 0;   // px of the region's picture that the smear carries the print's edge inwards
};

struct ImageTargetTracker::GrayView {
    cv::Mat gray;     // part of the frame, grey
    cv::Mat half;     // the same at half size
    cv::Point offset; // of gray in the frame
};

// Descriptors of the collection that one kind of search compares with, and whose feature each row is.
struct ImageTargetTracker::Index {
    DescriptorIndex descriptors;
    std::vector<std::pair<int, int>> owner; // row -> (target, feature)
};

struct ImageTargetTracker::Match {
    int target;
    int feature;
    cv::Point2f frame;
    float angle; // frame feature's orientation minus the target feature's, degrees
    float scale; // frame feature's size over the target feature's
};

namespace {

constexpr int kPyramidLevels = 3;
// A target's pictures for rendering: the working size and its halvings, down to this side.
constexpr int kMaxPictureLevels = 5, kSmallestPictureLevel = 32;
constexpr int kFastPyramidLevels = 4; // while the target moves fast: the reach of one more level
const cv::Size kFlowWindow(15, 15);

// Search. The whole frame is searched at half size for targets from about twice the smallest size up; one
// tile of the full-size frame per search, in turn, catches the small ones.
constexpr int kHalfSizeFrom = 480; // shorter side, px, of frames searched at half size
// A small frame is also searched at coarser levels, where a print with large shapes has its corners.
constexpr int kSmallFrameLevels = 8;
constexpr int kCoarseLevels = 2;        // half-size frame, and one step further down
constexpr int kFrameFastThreshold = 12; // low enough for prints under dim or flat light
constexpr int kTileColumns = 3, kTileRows = 2;
constexpr int kTileOverlap = 120;        // wider than a small target, so one tile always holds it whole
constexpr double kTileLargestSide = 2.6; // tiles look for targets up to this many times the smallest
constexpr int kNeighbours = 3;
constexpr float kMaxMatchDistance = 80;    // of 256 bits
constexpr float kUnrivalledDistance = 50;  // a match without a runner-up must be this close
constexpr double kSameFeatureDistance = 8; // target pixels: a feature found again on a neighbouring level
constexpr int kMaxCandidates = 4;          // targets fitted per search, best supported first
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

// Following.
constexpr float kVelocityShare = 0.5f;
// Pyramid levels of the flow from the drawn target to the frame.
constexpr int kSearchRefineLevels = 3, kFollowRefineLevels = 1;
constexpr double kFollowRefineReach = 0.25, kSearchRefineReach = 0.5; // of the target's size
constexpr double kRefineSlack = 8;
constexpr double kLeastSmear = 1.0;  // px of the rendered picture; less is left sharp
constexpr double kLongestSmear = 48; // px of the rendered picture
constexpr double kFastMotion = 8;    // px per frame of the target's centre: blur may spoil the flow
constexpr double kSpoilingSmear = 3; // px of the frame: a smear the flow between frames does not follow
// How long the shutter stays open, as a share of the frame time, is judged from this many fast frames.
constexpr int kShutterHistory = 9;
constexpr int kShutterRecheck = 10;     // fast frames between checks once it is judged
constexpr int kMaxUnanchoredFrames = 3; // frames a recognition may go unconfirmed by a refinement // px
constexpr double kFullSizeBelow = 240;  // diagonal, px: smaller targets are anchored and judged at full size
constexpr double kFollowReprojection = 3.0;
constexpr double kRefineReprojection = 2.0;
constexpr int kRansacIterations = 500;
constexpr double kRansacConfidence = 0.995;

using SteadyClock = std::chrono::steady_clock;

std::vector<cv::Point2f> Project(const cv::Matx33d& h, const std::vector<cv::Point2f>& points) {
    std::vector<cv::Point2f> out;
    if (!points.empty())
        cv::perspectiveTransform(points, out, cv::Mat(h));
    return out;
}

TargetCorners ProjectCorners(const cv::Matx33d& h, const TargetCorners& corners) {
    std::vector<cv::Point2f> in(corners.begin(), corners.end());
    std::vector<cv::Point2f> out = Project(h, in);
    return {out[0], out[1], out[2], out[3]};
}

double Cross(cv::Point2f a, cv::Point2f b) {
    return double(a.x) * b.y - double(a.y) * b.x;
}
double Length(cv::Point2f a) {
    return std::sqrt(double(a.x) * a.x + double(a.y) * a.y);
}

// A projected target must look like a printed rectangle seen by a camera: convex and not mirrored, of a
// size a camera can see, and not squashed beyond what a steep view gives.
bool Plausible(const TargetCorners& c, cv::Size frame, cv::Size target) {
    constexpr double kMinCornerAngle = 15, kMaxCornerAngle = 165; // degrees
    constexpr double kMinArea = 400, kMinAreaShare = 0.0005, kMaxAreaShare = 16;
    constexpr double kMaxOppositeSides = 6, kMaxAspectChange = 4;
    for (const auto& p : c)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    for (int i = 0; i < 4; ++i) {
        cv::Point2f e1 = c[(i + 1) % 4] - c[i], e2 = c[(i + 2) % 4] - c[(i + 1) % 4];
        if (Cross(e1, e2) <= 0)
            return false;
        double cosine = -(double(e1.x) * e2.x + double(e1.y) * e2.y) / (Length(e1) * Length(e2) + 1e-9);
        if (cosine > std::cos(kMinCornerAngle * CV_PI / 180) ||
            cosine < std::cos(kMaxCornerAngle * CV_PI / 180))
            return false;
    }
    double area = std::abs(cv::contourArea(std::vector<cv::Point2f>(c.begin(), c.end())));
    double frameArea = double(frame.area());
    if (area < std::max(kMinArea, kMinAreaShare * frameArea) || area > kMaxAreaShare * frameArea)
        return false;
    double top = Length(c[1] - c[0]), bottom = Length(c[2] - c[3]);
    double left = Length(c[3] - c[0]), right = Length(c[2] - c[1]);
    if (std::max(top, bottom) > kMaxOppositeSides * std::min(top, bottom) ||
        std::max(left, right) > kMaxOppositeSides * std::min(left, right))
        return false;
    double aspect = (top + bottom) / (left + right + 1e-9);
    double targetAspect = double(target.width) / std::max(1, target.height);
    double r = aspect / targetAspect;
    return r > 1 / kMaxAspectChange && r < kMaxAspectChange;
}

float Bilinear(const cv::Mat& img, float x, float y) {
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= img.cols || y0 + 1 >= img.rows)
        return -1;
    float fx = x - x0, fy = y - y0;
    const uchar* r0 = img.ptr<uchar>(y0);
    const uchar* r1 = img.ptr<uchar>(y0 + 1);
    return (r0[x0] * (1 - fx) + r0[x0 + 1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x0 + 1] * fx) * fy;
}

double MaxCornerDistance(const TargetCorners& a, const TargetCorners& b) {
    double d = 0;
    for (int i = 0; i < 4; ++i)
        d = std::max(d, Length(a[i] - b[i]));
    return d;
}

double QuadSize(const TargetCorners& c) {
    return std::max(Length(c[2] - c[0]), Length(c[3] - c[1]));
}

cv::Point2f Centre(const TargetCorners& c) {
    return (c[0] + c[1] + c[2] + c[3]) * 0.25f;
}

double QuadArea(const TargetCorners& c) {
    return std::abs(cv::contourArea(std::vector<cv::Point2f>(c.begin(), c.end())));
}

// A print in a hand-held view moves fast but does not change its size much from one frame to the next; a
// pose that does is the flow latching onto something else.
bool SteadyChange(const TargetCorners& before, const TargetCorners& after) {
    constexpr double kMaxAreaChange = 1.35;
    double ratio = QuadArea(after) / std::max(1.0, QuadArea(before));
    return ratio < kMaxAreaChange && ratio > 1 / kMaxAreaChange;
}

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
std::vector<const ImageTargetTracker::Match*>
Consistent(const std::vector<const ImageTargetTracker::Match*>& in) {
    std::vector<int> angles(kAngleBins, 0);
    for (const auto* m : in)
        ++angles[AngleBin(m->angle)];
    int angleStart = BestWindow(angles, kAngleWindow, true);
    std::vector<const ImageTargetTracker::Match*> turned;
    std::vector<int> scales(kScaleBins, 0);
    for (const auto* m : in)
        if (InWindow(AngleBin(m->angle), angleStart, kAngleWindow, kAngleBins, true)) {
            turned.push_back(m);
            ++scales[ScaleBin(m->scale)];
        }
    int scaleStart = BestWindow(scales, kScaleWindow, false);
    std::vector<const ImageTargetTracker::Match*> out;
    for (const auto* m : turned)
        if (InWindow(ScaleBin(m->scale), scaleStart, kScaleWindow, kScaleBins, false))
            out.push_back(m);
    return out;
}

} // namespace

ImageTargetTracker::ImageTargetTracker(TrackerSettings settings) : settings_(settings) {
    settings_.foundAfterFrames = std::max(1, settings_.foundAfterFrames);
    settings_.lostAfterFrames = std::max(1, settings_.lostAfterFrames);
    settings_.detectInterval = std::max(1, settings_.detectInterval);
    settings_.refineInterval = std::max(1, settings_.refineInterval);
    settings_.minInliers = std::max(6, settings_.minInliers);
    settings_.smallestTarget = std::max(24, settings_.smallestTarget);
    coarseOrb_ = Features::MakeOrb(settings_.searchFeatures, kCoarseLevels, kFrameFastThreshold);
    smallFrameOrb_ = Features::MakeOrb(settings_.searchFeatures, kSmallFrameLevels, kFrameFastThreshold);
    tileOrb_ = Features::MakeOrb(settings_.tileFeatures, 1, kFrameFastThreshold);
}

ImageTargetTracker::~ImageTargetTracker() = default;

TargetRating ImageTargetTracker::RateImage(const cv::Mat& image) {
    cv::Mat gray;
    Features::ToGray(image, gray);
    TargetRating rating;
    if (gray.empty())
        return rating;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    Features::MakeOrb(1000, 8, 20)->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
    // A feature helps only if nothing elsewhere on the image looks like it: the points along one smooth edge
    // or a repeated pattern all share a descriptor and would fail the matcher's ratio test.
    constexpr double kSamePlace = 8;      // px: the same corner found again on another pyramid level
    constexpr int kDistinctDistance = 30; // bits of 256
    // Look-alike is mutual: each pair is compared once and marks both.
    std::vector<char> distinct(keypoints.size(), 1);
    std::vector<int> distances(descriptors.rows);
    for (int i = 0; i < descriptors.rows; ++i) {
        DescriptorIndex::Distances(descriptors.ptr<uchar>(i), descriptors, i + 1, distances.data());
        for (int j = i + 1; j < descriptors.rows; ++j)
            if (distances[j - i - 1] < kDistinctDistance &&
                Length(keypoints[j].pt - keypoints[i].pt) > kSamePlace)
                distinct[i] = distinct[j] = 0;
    }
    constexpr int grid = 8;
    std::vector<int> cells(grid * grid, 0);
    int distinctCount = 0;
    for (size_t i = 0; i < keypoints.size(); ++i) {
        if (!distinct[i])
            continue;
        ++distinctCount;
        const auto& k = keypoints[i];
        int cx = std::clamp(int(k.pt.x * grid / gray.cols), 0, grid - 1);
        int cy = std::clamp(int(k.pt.y * grid / gray.rows), 0, grid - 1);
        ++cells[cy * grid + cx];
    }
    rating.features = distinctCount;
    rating.spread =
        double(std::count_if(cells.begin(), cells.end(), [](int n) { return n >= 1; })) / cells.size();
    double richness = std::min(1.0, rating.features / 400.0);
    rating.stars = std::clamp(int(std::lround(5 * richness * std::min(1.0, rating.spread / 0.6))), 0, 5);
    rating.poor = rating.features < 150 || rating.spread < 0.35;
    return rating;
}

bool ImageTargetTracker::AddTarget(const std::string& name, const cv::Mat& image, std::string& error,
                                   const std::string& source) {
    std::string warning;
    std::unique_ptr<Target> target = BuildTarget(name, image, source, error, warning);
    return Insert(std::move(target), error, warning);
}

std::string ImageTargetTracker::Label(const std::string& name, const std::string& source) {
    return "Target '" + name + "'" + (source.empty() ? "" : " (" + source + ")");
}

bool ImageTargetTracker::Insert(std::unique_ptr<Target> target, std::string& error,
                                const std::string& warning) {
    if (target)
        for (const auto& t : targets_)
            if (t->name == target->name) {
                error = Label(target->name, target->source) + " is already in the collection";
                target.reset();
                break;
            }
    if (!target) {
        Log::Error(error);
        return false;
    }
    if (!warning.empty())
        Log::Warning(warning);
    targets_.push_back(std::move(target));
    indexDirty_ = true;
    return true;
}

std::unique_ptr<ImageTargetTracker::Target>
ImageTargetTracker::BuildTarget(const std::string& name, const cv::Mat& image, const std::string& source,
                                std::string& error, std::string& warning) const {
    std::string label = Label(name, source);
    if (name.empty()) {
        error = "A target needs a name" + (source.empty() ? std::string() : " (" + source + ")");
        return nullptr;
    }
    if (image.empty() || image.cols < 32 || image.rows < 32) {
        error = label + " has no usable image (at least 32x32 pixels needed)";
        return nullptr;
    }
    auto target = std::make_unique<Target>();
    target->name = name;
    target->source = source;
    if (!MakeTargetModel(*target, image, label, error, warning))
        return nullptr;
    return target;
}

namespace {

// Coarse appearance samples of a working image: blurred so that a slightly wrong pose or a blurred frame
// still correlates. Points in working pixels, values with zero mean.
void AppearanceSamples(const cv::Mat& work, std::vector<cv::Point2f>& points, std::vector<float>& values) {
    constexpr int kColumns = 24, kRows = 18;
    constexpr float kInset = 0.04f; // share of each side left out, where a print's edge may be cut
    constexpr double kBlurSigma = 3.0;
    cv::Mat blurred;
    cv::GaussianBlur(work, blurred, {0, 0}, kBlurSigma);
    for (int j = 0; j < kRows; ++j)
        for (int i = 0; i < kColumns; ++i) {
            cv::Point2f p((kInset + (1 - 2 * kInset) * (i + 0.5f) / kColumns) * work.cols,
                          (kInset + (1 - 2 * kInset) * (j + 0.5f) / kRows) * work.rows);
            points.push_back(p);
            values.push_back(Bilinear(blurred, p.x, p.y));
        }
    double mean = 0;
    for (float v : values)
        mean += v;
    mean /= std::max<size_t>(1, values.size());
    for (float& v : values)
        v = float(v - mean);
}

// Corners the optical flow follows, away from the image's border. Picked at full size: points picked at
// half size were as accurate on average but made a still target's pose step by tenths of a pixel.
std::vector<cv::Point2f> FlowPoints(const cv::Mat& work, int count) {
    constexpr double kQuality = 0.01;
    constexpr int kBlockSize = 5;
    cv::Mat inner(work.size(), CV_8U, cv::Scalar(0));
    int border = std::max(4, std::min(work.cols, work.rows) / 40);
    inner(cv::Rect(border, border, work.cols - 2 * border, work.rows - 2 * border)).setTo(255);
    double minDistance = std::max(5.0, std::max(work.cols, work.rows) / 40.0);
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(work, corners, count, kQuality, minDistance, inner, kBlockSize);
    return corners;
}

} // namespace

bool ImageTargetTracker::MakeTargetModel(Target& target, const cv::Mat& image, const std::string& label,
                                         std::string& error, std::string& warning) const {
    constexpr int kMinFeatures = 40;
    constexpr double kMinContrast = 6; // standard deviation of the grey levels
    constexpr int kMinLevelFeatures = 30;
    target.size = image.size();
    float w = float(image.cols), h = float(image.rows);
    target.corners = {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};

    cv::Mat gray;
    Features::ToGray(image, gray);
    double s = std::min(2.0, double(settings_.targetWorkingSize) / std::max(image.cols, image.rows));
    cv::Size workSize(std::max(1, int(std::lround(image.cols * s))),
                      std::max(1, int(std::lround(image.rows * s))));
    double sx = double(workSize.width) / image.cols, sy = double(workSize.height) / image.rows;
    cv::Mat work;
    cv::resize(gray, work, workSize, 0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    target.workSize = work.size();
    // Pixel centres map as x' = (x + 0.5) * s - 0.5.
    target.toWork = cv::Matx33d(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1);
    cv::Matx33d fromWork = target.toWork.inv();

    cv::Scalar mean, stddev;
    cv::meanStdDev(work, mean, stddev);
    target.rating = RateImage(work);
    const TargetRating& r = target.rating;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%d features, spread %d%%", r.features,
                  int(std::lround(r.spread * 100)));
    if (r.features < kMinFeatures || stddev[0] < kMinContrast) {
        error = label + " is too plain to be recognised: " + detail + " (at least 40 features needed)";
        return false;
    }
    if (r.poor)
        warning = label + " will track poorly: " + detail;

    // Down to the working size at which the target is as small as the smallest one promised, with room for
    // the matcher's tolerance of one pyramid step.
    int smallestSide = int(settings_.smallestTarget / Features::kLevelScale);
    target.features =
        Features::TargetPyramid(work, smallestSide, settings_.targetLevelFeatures, kMinLevelFeatures);
    target.features.points = Project(fromWork, target.features.points);
    float toGiven = float(1 / std::sqrt(sx * sy));
    for (float& size : target.features.sizes)
        size *= toGiven;

    target.trackPoints = Project(fromWork, FlowPoints(work, settings_.maxTrackPoints));
    if (int(target.trackPoints.size()) < settings_.minInliers ||
        target.features.Count() < settings_.minInliers) {
        error = label + " is too plain to be recognised: " + detail + " (too few corners to follow)";
        return false;
    }

    std::vector<cv::Point2f> samples;
    AppearanceSamples(work, samples, target.sampleValues);
    target.samplePoints = Project(fromWork, samples);

    auto packed = std::make_shared<std::vector<uchar>>();
    if (!Features::PackPicture(work, *packed)) {
        error = label + " could not be described: its working picture could not be packed";
        return false;
    }
    target.packedWork = std::move(packed);
    return true;
}

const ImageTargetTracker::Target& ImageTargetTracker::Unpacked(int t) {
    Target& target = *targets_[t];
    if (!target.levels.empty() || !target.packedWork)
        return target;
    cv::Mat work = Features::UnpackPicture(*target.packedWork, target.workSize);
    if (work.empty())
        return target; // left without pictures: it cannot be drawn, so it is not confirmed
    target.levels.push_back(work);
    while (int(target.levels.size()) < kMaxPictureLevels &&
           std::min(target.levels.back().cols, target.levels.back().rows) >= kSmallestPictureLevel) {
        cv::Mat next;
        cv::pyrDown(target.levels.back(), next);
        target.levels.push_back(next);
    }
    unpacked_.push_back(t);
    return target;
}

void ImageTargetTracker::PackUntracked() {
    for (size_t i = 0; i < unpacked_.size();) {
        int t = unpacked_[i];
        if (std::any_of(tracks_.begin(), tracks_.end(),
                        [t](const auto& track) { return track->target == t; })) {
            ++i;
            continue;
        }
        targets_[t]->levels.clear();
        unpacked_.erase(unpacked_.begin() + i);
    }
}

namespace {
std::unique_ptr<ImageTargetTracker::Target> Unreadable(const std::string& path, std::string& error) {
    error = "Target '" + fs::path(path).stem().string() + "' (" + path + ") cannot be read as an image";
    return nullptr;
}

// Cores this process may run on: a process held to fewer cores than the machine has only loses time
// switching between more threads than it has cores.
unsigned UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return unsigned(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}
} // namespace

bool ImageTargetTracker::AddTargetFile(const std::string& path, std::string& error) {
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    std::string warning;
    std::unique_ptr<Target> target =
        image.empty() ? Unreadable(path, error)
                      : BuildTarget(fs::path(path).stem().string(), image, path, error, warning);
    return Insert(std::move(target), error, warning);
}

struct ImageTargetTracker::Built {
    std::unique_ptr<Target> target;
    std::string error, warning;
};

int ImageTargetTracker::AddTargetFolder(const std::string& folder, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "Target folder " + folder + " does not exist";
        return 0;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file() &&
            (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".webp"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    std::vector<Built> built = BuildAll(
        files.size(),
        [&](size_t i, std::string& error, std::string& warning) {
            std::string path = files[i].string();
            cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
            return image.empty() ? Unreadable(path, error)
                                 : BuildTarget(files[i].stem().string(), image, path, error, warning);
        },
        [&](size_t i) { return Label(files[i].stem().string(), files[i].string()); });
    int added = 0;
    error.clear();
    for (auto& b : built) {
        if (Insert(std::move(b.target), b.error, b.warning))
            ++added;
        else
            error += (error.empty() ? "" : "; ") + b.error;
    }
    // The collection is ready to be searched before the first frame asks.
    if (indexDirty_)
        BuildIndex();
    return added;
}

int ImageTargetTracker::AddTargets(const std::vector<TargetSource>& sources, std::vector<std::string>& errors,
                                   bool searchSoon) {
    std::vector<Built> built = BuildAll(
        sources.size(),
        [&](size_t i, std::string& error, std::string& warning) {
            return BuildTarget(sources[i].name, sources[i].image, sources[i].source, error, warning);
        },
        [&](size_t i) { return Label(sources[i].name, sources[i].source); });
    int added = 0;
    errors.assign(sources.size(), "");
    for (size_t i = 0; i < built.size(); ++i)
        if (Insert(std::move(built[i].target), built[i].error, built[i].warning))
            ++added;
        else
            errors[i] = built[i].error;
    if (searchSoon && indexDirty_)
        BuildIndex();
    return added;
}

std::vector<ImageTargetTracker::Built> ImageTargetTracker::BuildAll(
    size_t count, const std::function<std::unique_ptr<Target>(size_t, std::string&, std::string&)>& build,
    const std::function<std::string(size_t)>& label) const {
    // Decoding and describing the images is independent per image: spread over a few threads, then added in
    // the given order on this one, so the collection and its messages are the same however many threads ran.
    std::vector<Built> built(count);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next++) < count;) {
            try {
                built[i].target = build(i, built[i].error, built[i].warning);
            } catch (const std::exception& e) {
                // A picture the decoder or the describer chokes on is refused, not the end of the load.
                built[i].target.reset();
                built[i].error = label(i) + " could not be described: " + e.what();
            }
        }
    };
    constexpr unsigned kMaxLoadThreads = 8;
    unsigned threads =
        std::min<unsigned>({kMaxLoadThreads, UsableCores(), unsigned(std::max<size_t>(1, count))});
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (auto& t : pool)
        t.join();
    return built;
}

int ImageTargetTracker::AddTargetsFrom(const ImageTargetTracker& other) {
    // A target is described by these settings; with others it would have to be described again.
    const TrackerSettings& a = settings_;
    const TrackerSettings& b = other.settings_;
    if (a.targetWorkingSize != b.targetWorkingSize || a.smallestTarget != b.smallestTarget ||
        a.targetLevelFeatures != b.targetLevelFeatures || a.maxTrackPoints != b.maxTrackPoints ||
        a.minInliers != b.minInliers)
        return -1;
    int added = 0;
    for (const auto& t : other.targets_) {
        std::string error;
        // The copy shares the other's packed picture and descriptors, which neither changes once described;
        // pictures the other has unpacked for its own tracks are its own.
        auto copy = std::make_unique<Target>(*t);
        copy->levels.clear();
        if (Insert(std::move(copy), error, ""))
            ++added;
    }
    if (indexDirty_)
        BuildIndex();
    return added;
}

std::vector<std::string> ImageTargetTracker::TargetNames() const {
    std::vector<std::string> names;
    for (const auto& t : targets_)
        names.push_back(t->name);
    return names;
}

const TargetRating* ImageTargetTracker::Rating(const std::string& name) const {
    for (const auto& t : targets_)
        if (t->name == name)
            return &t->rating;
    return nullptr;
}

cv::Size ImageTargetTracker::TargetSize(const std::string& name) const {
    for (const auto& t : targets_)
        if (t->name == name)
            return t->size;
    return {};
}

void ImageTargetTracker::Reset() {
    tracks_.clear();
    PackUntracked();
}

void ImageTargetTracker::BuildIndex() {
    indexDirty_ = false;
    // The coarse search sees every size; a tile only looks for what the coarse search is too coarse for.
    const float tileLargest = float(kTileLargestSide * settings_.smallestTarget);
    auto build = [&](bool tileOnly) {
        auto index = std::make_unique<Index>();
        for (size_t t = 0; t < targets_.size(); ++t) {
            const FeatureSet& f = targets_[t]->features;
            for (int k = 0; k < f.Count(); ++k)
                if (!tileOnly || f.heights[k] <= tileLargest)
                    index->owner.emplace_back(int(t), k);
        }
        if (index->owner.empty())
            return index;
        cv::Mat collection(int(index->owner.size()),
                           targets_[index->owner[0].first]->features.descriptors.cols, CV_8U);
        for (size_t r = 0; r < index->owner.size(); ++r) {
            auto [t, k] = index->owner[r];
            std::memcpy(collection.ptr(int(r)), targets_[t]->features.descriptors.ptr(k), collection.cols);
        }
        index->descriptors.Build(collection);
        return index;
    };
    coarseIndex_ = build(false);
    fineIndex_ = build(true);
}

double ImageTargetTracker::Appearance(const Target& target, const cv::Matx33d& h,
                                      const GrayView& view) const {
    // Judged at half size, where noise averages out, unless the target is small.
    const bool small = QuadSize(ProjectCorners(h, target.corners)) < kFullSizeBelow;
    std::vector<cv::Point2f> projected = Project(h, target.samplePoints);
    double sumA = 0, sumB = 0, sumAB = 0, sumAA = 0, sumBB = 0;
    int n = 0;
    cv::Point2f offset(float(view.offset.x), float(view.offset.y));
    for (size_t i = 0; i < projected.size(); ++i) {
        cv::Point2f p = projected[i] - offset;
        float v = small ? Bilinear(view.gray, p.x, p.y) : Bilinear(view.half, p.x * 0.5f, p.y * 0.5f);
        if (v < 0)
            continue;
        double a = target.sampleValues[i];
        sumA += a;
        sumB += v;
        sumAB += a * v;
        sumAA += a * a;
        sumBB += double(v) * v;
        ++n;
    }
    // Judged on what is in view, but too little in view says nothing.
    if (n < int(projected.size()) / 5)
        return 0;
    double cov = sumAB - sumA * sumB / n;
    double varA = sumAA - sumA * sumA / n, varB = sumBB - sumB * sumB / n;
    if (varA <= 1e-6 || varB <= 1e-6)
        return 0;
    return cov / std::sqrt(varA * varB);
}

void ImageTargetTracker::SeedPoints(Track& track) const {
    const Target& target = *targets_[track.target];
    std::vector<cv::Point2f> all = Project(track.h, target.trackPoints);
    track.modelPoints.clear();
    track.framePoints.clear();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].x >= 2 && all[i].y >= 2 && all[i].x < frameSize_.width - 2 &&
            all[i].y < frameSize_.height - 2) {
            track.modelPoints.push_back(target.trackPoints[i]);
            track.framePoints.push_back(all[i]);
        }
    track.seededPoints = int(track.modelPoints.size());
}

cv::Rect ImageTargetTracker::SearchTile(long searchNumber) const {
    int w = std::min(frameSize_.width, (frameSize_.width + (kTileColumns - 1) * kTileOverlap) / kTileColumns);
    int h = std::min(frameSize_.height, (frameSize_.height + (kTileRows - 1) * kTileOverlap) / kTileRows);
    int i = int(searchNumber % (kTileColumns * kTileRows));
    int column = i % kTileColumns, row = i / kTileColumns;
    int x = kTileColumns > 1 ? column * (frameSize_.width - w) / (kTileColumns - 1) : 0;
    int y = kTileRows > 1 ? row * (frameSize_.height - h) / (kTileRows - 1) : 0;
    return cv::Rect(x, y, w, h);
}

cv::Mat ImageTargetTracker::SearchMask(cv::Size size, std::vector<char>& wanted) const {
    // Targets followed in this frame are neither looked for nor looked at.
    wanted.assign(targets_.size(), 1);
    cv::Mat mask;
    for (const auto& t : tracks_)
        if (t->goodThisFrame) {
            wanted[t->target] = 0;
            if (mask.empty())
                mask = cv::Mat(size, CV_8U, cv::Scalar(255));
            TargetCorners q = ProjectCorners(t->h, targets_[t->target]->corners);
            std::vector<cv::Point> poly;
            for (const auto& p : q)
                poly.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
            cv::fillConvexPoly(mask, poly, cv::Scalar(0));
        }
    return mask;
}

void ImageTargetTracker::DetectFrameFeatures(const cv::Mat& gray, const cv::Mat& mask, FeatureSet& coarse,
                                             FeatureSet& fine) {
    // A small frame is searched whole at full size: at half size a print filling it would fall to the
    // edge the descriptors cannot reach, and the full-size picture costs no more than a large frame's half.
    if (std::min(gray.cols, gray.rows) < kHalfSizeFrom) {
        Features::DetectInto(*smallFrameOrb_, gray, mask, 1.0f, {0, 0}, coarse);
        return;
    }
    cv::Mat half, halfMask;
    cv::pyrDown(gray, half);
    if (!mask.empty())
        cv::resize(mask, halfMask, half.size(), 0, 0, cv::INTER_NEAREST);
    // A pixel of the half-size picture sits on pixel 2i of the full one.
    Features::DetectInto(*coarseOrb_, half, halfMask, 2.0f, {0, 0}, coarse);
    cv::Rect tile = SearchTile(searchNumber_);
    Features::DetectInto(*tileOrb_, gray(tile), mask.empty() ? cv::Mat() : mask(tile), 1.0f,
                         cv::Point2f(float(tile.x), float(tile.y)), fine);
}

void ImageTargetTracker::MatchFeatures(const FeatureSet& frame, const Index& index,
                                       const std::vector<char>& wanted, std::vector<Match>& out) const {
    if (index.descriptors.Rows() == 0 || frame.Count() == 0)
        return;
    std::vector<std::vector<cv::DMatch>> knn;
    index.descriptors.Knn(frame.descriptors, kNeighbours, knn);
    CV_Assert(knn.size() == size_t(frame.Count()));
    for (size_t q = 0; q < knn.size(); ++q) {
        // A hashed index may return fewer neighbours than asked, or none.
        std::vector<cv::DMatch> candidates;
        for (const auto& m : knn[q])
            if (m.trainIdx >= 0 && size_t(m.trainIdx) < index.owner.size())
                candidates.push_back(m);
        if (candidates.empty())
            continue;
        const cv::DMatch& best = candidates[0];
        auto [bestTarget, bestFeature] = index.owner[best.trainIdx];
        if (!wanted[bestTarget] || best.distance > kMaxMatchDistance)
            continue;
        // The runner-up must be a different feature: one corner is found again on neighbouring pyramid
        // levels with near-equal descriptors, which would fail a plain ratio test.
        const FeatureSet& features = targets_[bestTarget]->features;
        const cv::DMatch* second = nullptr;
        for (size_t i = 1; i < candidates.size() && !second; ++i) {
            auto [t, k] = index.owner[candidates[i].trainIdx];
            if (t != bestTarget ||
                Length(features.points[k] - features.points[bestFeature]) >
                    std::max<double>(kSameFeatureDistance, features.sizes[bestFeature] / 4))
                second = &candidates[i];
        }
        if (second ? best.distance >= settings_.ratio * second->distance
                   : best.distance > kUnrivalledDistance)
            continue;
        out.push_back({bestTarget, bestFeature, frame.points[q],
                       frame.angles[q] - features.angles[bestFeature],
                       frame.sizes[q] / std::max(1e-3f, features.sizes[bestFeature])});
    }
}

std::vector<const ImageTargetTracker::Match*>
ImageTargetTracker::Agreeing(int t, const std::vector<Match>& matches) const {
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

bool ImageTargetTracker::FitPose(int t, const std::vector<const Match*>& agreeing, const GrayView& view,
                                 cv::Matx33d& pose) const {
    const Target& target = *targets_[t];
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
           Appearance(target, pose, view) >= settings_.minAppearance;
}

cv::Rect ImageTargetTracker::ZoomRegion(const std::vector<const Match*>& agreeing) const {
    std::vector<cv::Point2f> points;
    for (const auto* m : agreeing)
        points.push_back(m->frame);
    cv::Rect box = cv::boundingRect(points);
    // The matches say how large the target appears; agreement spread wider than that is chance.
    std::vector<float> scales;
    for (const auto* m : agreeing)
        scales.push_back(m->scale);
    std::nth_element(scales.begin(), scales.begin() + scales.size() / 2, scales.end());
    const Target& target = *targets_[agreeing.front()->target];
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

void ImageTargetTracker::StartTrack(int t, const cv::Matx33d& pose, const GrayView& view) {
    Track* track = nullptr;
    for (auto& existing : tracks_)
        if (existing->target == t)
            track = existing.get();
    if (!track) {
        tracks_.push_back(std::make_unique<Track>());
        track = tracks_.back().get();
        track->target = t;
        for (auto& f : track->filters)
            f = PointFilter(settings_.smoothingMinCutoff, settings_.smoothingBeta,
                            settings_.smoothingSpeedCutoff);
    }
    track->h = pose;
    track->hasVelocity = false;
    // Keep the matched pose when the refinement fails; the next refinement tightens it.
    track->anchored = RefineOnTarget(*track, view, true);
    // A search pose may be some pixels off; a second pass starts where the first ended and settles it.
    if (track->anchored)
        RefineOnTarget(*track, view, true);
    if (!track->anchored) {
        SeedPoints(*track);
        track->sinceRefine = settings_.refineInterval;
    }
    if (settings_.trackBetweenDetections)
        PrepareRegion(*track, view.gray, view.gray, nullptr, nullptr);
    // A target already shown is shown again only where its own picture confirms the pose: under blur the
    // matches alone may be tens of pixels off.
    track->goodThisFrame = track->anchored || !track->Reported();
    track->valid = settings_.trackBetweenDetections && track->goodThisFrame;
}

void ImageTargetTracker::Search(const cv::Mat& frame) {
    if (!coarseIndex_)
        return;
    GrayView view;
    Features::ToGray(frame, view.gray);
    std::vector<char> wanted;
    cv::Mat mask = SearchMask(view.gray.size(), wanted);
    FeatureSet coarse, fine;
    DetectFrameFeatures(view.gray, mask, coarse, fine);
    ++searchNumber_;
    std::vector<Match> matches;
    MatchFeatures(coarse, *coarseIndex_, wanted, matches);
    if (fineIndex_)
        MatchFeatures(fine, *fineIndex_, wanted, matches);

    std::vector<int> counts(targets_.size(), 0);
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
    cv::pyrDown(view.gray, view.half);
    int zooms = 0;
    for (auto [count, t] : order) {
        std::vector<const Match*> agreeing = Agreeing(t, matches);
        cv::Matx33d pose;
        if (FitPose(t, agreeing, view, pose)) {
            StartTrack(t, pose, view);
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
        std::vector<char> only(targets_.size(), 0);
        only[t] = 1;
        std::vector<Match> closer;
        MatchFeatures(close, *coarseIndex_, only, closer);
        for (const auto& m : matches)
            if (m.target == t)
                closer.push_back(m);
        if (FitPose(t, Agreeing(t, closer), view, pose))
            StartTrack(t, pose, view);
    }
}

namespace {
// A picture blurred as by a shutter open while it moved by `extent`: the mean along a centred line of that
// length, with sub-pixel weights so that a smear a fraction of a pixel longer blurs a little more. Summed
// from shifted copies, as the line touches few pixels of its box.
cv::Mat Smear(const cv::Mat& picture, cv::Point2f extent) {
    const int half = int(std::ceil(Length(extent) / 2)) + 1;
    cv::Mat weights(2 * half + 1, 2 * half + 1, CV_32F, cv::Scalar(0));
    const int steps = std::max(2, int(std::ceil(Length(extent) * 2)));
    for (int i = 0; i <= steps; ++i) {
        double s = double(i) / steps - 0.5;
        double x = half + s * extent.x, y = half + s * extent.y;
        int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        float fx = float(x - x0), fy = float(y - y0);
        weights.at<float>(y0, x0) += (1 - fx) * (1 - fy);
        weights.at<float>(y0, x0 + 1) += fx * (1 - fy);
        weights.at<float>(y0 + 1, x0) += (1 - fx) * fy;
        weights.at<float>(y0 + 1, x0 + 1) += fx * fy;
    }
    cv::Mat padded, sum(picture.size(), CV_32F, cv::Scalar(0));
    cv::copyMakeBorder(picture, padded, half, half, half, half, cv::BORDER_REPLICATE);
    padded.convertTo(padded, CV_32F, 1.0 / (steps + 1));
    for (int y = 0; y < weights.rows; ++y)
        for (int x = 0; x < weights.cols; ++x)
            if (float w = weights.at<float>(y, x); w > 1e-4f)
                cv::scaleAdd(padded(cv::Rect(x, y, picture.cols, picture.rows)), w, sum, sum);
    cv::Mat out;
    sum.convertTo(out, CV_8U);
    return out;
}
} // namespace

bool ImageTargetTracker::RenderAtPose(const Target& target, const cv::Matx33d& h, const GrayView& view,
                                      Rendering& out, cv::Point2f smear) const {
    constexpr int kMargin = 6;           // px around the target's box
    constexpr int kSmallestSide = 24;    // px; less is too little to flow
    constexpr double kLevelDetail = 0.7; // finest target level that is not drawn smaller than this
    if (target.levels.empty())
        return false;
    TargetCorners quad = ProjectCorners(h, target.corners);
    // Work at half size: the anchor costs a quarter, and sub-pixel flow there is still well under a pixel.
    // A small target keeps too little detail at half size and is anchored at full size.
    // A pyramid level's pixel i sits on pixel 2i of the level below.
    const bool small = QuadSize(quad) < kFullSizeBelow;
    const cv::Mat& picture = small ? view.gray : view.half;
    const double k = small ? 1.0 : 0.5;
    cv::Matx33d toPicture = cv::Matx33d(k, 0, 0, 0, k, 0, 0, 0, 1) *
                            cv::Matx33d(1, 0, -view.offset.x, 0, 1, -view.offset.y, 0, 0, 1);
    TargetCorners pictureQuad = ProjectCorners(toPicture, quad);
    std::vector<cv::Point2f> poly(pictureQuad.begin(), pictureQuad.end());
    cv::Rect box = cv::boundingRect(poly);
    cv::Rect roi =
        cv::Rect(box.x - kMargin, box.y - kMargin, box.width + 2 * kMargin, box.height + 2 * kMargin) &
        cv::Rect({0, 0}, picture.size());
    if (roi.width < kSmallestSide || roi.height < kSmallestSide)
        return false;

    // Draw from the target level whose detail matches the camera's, so the picture is not aliased.
    double scale = std::sqrt(std::abs(cv::contourArea(poly)) / std::max(1.0, double(target.workSize.area())));
    int level = 0;
    while (level + 1 < int(target.levels.size()) && scale * (1 << level) < kLevelDetail)
        ++level;
    double f = double(1 << level);
    cv::Matx33d shift(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
    out.toRegion = shift * toPicture;
    cv::Mat m(out.toRegion * h * target.toWork.inv() * cv::Matx33d(f, 0, 0, 0, f, 0, 0, 0, 1));
    cv::Mat rendered;
    cv::Point2f pictureSmear = smear * float(k);
    // A longer smear leaves nothing to align (and would cost much): drawn at its limit.
    if (Length(pictureSmear) > kLongestSmear)
        pictureSmear *= float(kLongestSmear / Length(pictureSmear));
    out.smear = pictureSmear;
    out.smearReach = 0;
    if (Length(pictureSmear) >= kLeastSmear) {
        // Smeared as the camera smeared the frame; the print's edge smears into what lies beyond it, which
        // the points near the edge are kept away from.
        cv::warpPerspective(target.levels[level], out.sharp, m, roi.size(), cv::INTER_LINEAR,
                            cv::BORDER_REPLICATE);
        rendered = Smear(out.sharp, pictureSmear);
        out.smearReach = int(std::ceil(Length(pictureSmear) / 2));
    } else {
        cv::warpPerspective(target.levels[level], rendered, m, roi.size(), cv::INTER_LINEAR,
                            cv::BORDER_CONSTANT);
    }
    out.mask = cv::Mat(roi.size(), CV_8U, cv::Scalar(0));
    std::vector<cv::Point> corners;
    for (const auto& p : pictureQuad)
        corners.emplace_back(int(std::lround(p.x - roi.x)), int(std::lround(p.y - roi.y)));
    cv::fillConvexPoly(out.mask, corners, cv::Scalar(255));
    out.picture = picture(roi);
    cv::Scalar m1, s1, m2, s2;
    cv::meanStdDev(out.picture, m1, s1, out.mask);
    cv::meanStdDev(rendered, m2, s2, out.mask);
    if (s2[0] < 1 || s1[0] < 1)
        return false;
    // Match the camera's exposure so the flow compares like with like.
    double gain = s1[0] / s2[0];
    out.drawn = rendered;
    out.composite = out.picture.clone();
    cv::Mat adjusted;
    rendered.convertTo(adjusted, CV_8U, gain, m1[0] - m2[0] * gain);
    adjusted.copyTo(out.composite, out.mask);
    return true;
}

namespace {
// Correlation of drawings with one picture over a mask, at every other pixel of every other row: enough to
// rank them, at a quarter of the work.
class Likeness {
public:
    Likeness(const cv::Mat& picture, const cv::Mat& mask) {
        cv::resize(mask, mask_, Half(mask), 0, 0, cv::INTER_NEAREST);
        picture_ = Sampled(picture);
        cv::Scalar mean, deviation;
        cv::meanStdDev(picture_, mean, deviation, mask_);
        mean_ = mean[0];
        deviation_ = deviation[0];
    }
    double Of(const cv::Mat& drawn) const {
        cv::Mat d = Sampled(drawn);
        cv::Scalar mean, deviation;
        cv::meanStdDev(d, mean, deviation, mask_);
        if (deviation[0] < 1e-3 || deviation_ < 1e-3)
            return -1;
        return (cv::mean(d.mul(picture_), mask_)[0] - mean[0] * mean_) / (deviation[0] * deviation_);
    }

private:
    static cv::Size Half(const cv::Mat& m) { return {(m.cols + 1) / 2, (m.rows + 1) / 2}; }
    static cv::Mat Sampled(const cv::Mat& m) {
        cv::Mat half, out;
        cv::resize(m, half, Half(m), 0, 0, cv::INTER_NEAREST);
        half.convertTo(out, CV_32F);
        return out;
    }
    cv::Mat mask_, picture_;
    double mean_ = 0, deviation_ = 0;
};
} // namespace

void ImageTargetTracker::MeasureShutter(const Track& track, const GrayView& view, cv::Point2f motion) {
    // The share of the frame time the shutter is open is the camera's: whichever smear of the target's
    // picture looks most like the frame at the anchored pose tells it, and the median of several frames
    // keeps one odd frame from changing it.
    constexpr double kShares[] = {0, 0.25, 0.5, 0.75, 1.0};
    constexpr int kCount = int(std::size(kShares));
    const Target& target = Unpacked(track.target);
    Rendering r;
    // A smear cut short at its limit would put the shares out of scale.
    if (!RenderAtPose(target, track.h, view, r, motion * float(kShares[kCount - 1])) || r.sharp.empty() ||
        Length(r.smear) >= kLongestSmear - 1e-3)
        return;
    // Judged where even the longest smear keeps the print's edge out.
    cv::Mat inner;
    cv::erode(r.mask, inner, cv::Mat(), {-1, -1}, r.smearReach + 2);
    if (cv::countNonZero(inner) == 0)
        return;
    const Likeness judge(r.picture, inner);
    double likeness[kCount];
    for (int i = 0; i < kCount; ++i) {
        float share = float(kShares[i] / kShares[kCount - 1]);
        const cv::Mat drawn = i == kCount - 1                          ? r.drawn
                              : Length(r.smear * share) >= kLeastSmear ? Smear(r.sharp, r.smear * share)
                                                                       : r.sharp;
        likeness[i] = judge.Of(drawn);
    }
    int best = int(std::max_element(likeness, likeness + kCount) - likeness);
    if (likeness[best] <= -1) // nothing to compare: no judgement rather than a wrong one
        return;
    double share = kShares[best];
    if (best > 0 && best + 1 < kCount) {
        double l = likeness[best - 1], c = likeness[best], h = likeness[best + 1];
        double curve = l - 2 * c + h;
        if (curve < 0)
            share += 0.5 * (l - h) / curve * (kShares[1] - kShares[0]);
    }
    shutterShares_.push_back(share);
    if (int(shutterShares_.size()) > kShutterHistory)
        shutterShares_.erase(shutterShares_.begin());
    std::vector<double> sorted = shutterShares_;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    shutter_ = sorted[sorted.size() / 2];
}

bool ImageTargetTracker::RefineOnTarget(Track& track, const GrayView& view, bool fromSearch,
                                        cv::Point2f smear) {
    constexpr int kEdge = 5; // px: points this near the region's edge have no room to flow
    const cv::Size kWindow(13, 13);
    const Target& target = Unpacked(track.target);
    TargetCorners quad = ProjectCorners(track.h, target.corners);
    Rendering r;
    if (!RenderAtPose(target, track.h, view, r, smear))
        return false;
    // px: points this near the pasted target's edge compare unlike pictures, and the mask is looked at this
    // far around each point, so no point lies nearer the region's edge either
    const int reach = 3 + r.smearReach, edge = std::max(kEdge, reach + 1);
    std::vector<cv::Point2f> projected = Project(r.toRegion * track.h, target.trackPoints);
    std::vector<cv::Point2f> model, start;
    const cv::Mat& mask = r.mask;
    for (size_t i = 0; i < projected.size(); ++i) {
        const cv::Point2f& p = projected[i];
        int x = int(std::lround(p.x)), y = int(std::lround(p.y));
        if (x < edge || y < edge || x >= mask.cols - edge || y >= mask.rows - edge)
            continue;
        if (!mask.at<uchar>(y, x) || !mask.at<uchar>(y - reach, x) || !mask.at<uchar>(y + reach, x) ||
            !mask.at<uchar>(y, x - reach) || !mask.at<uchar>(y, x + reach))
            continue;
        model.push_back(target.trackPoints[i]);
        start.push_back(p);
    }
    if (int(model.size()) < settings_.minInliers)
        return false;
    std::vector<cv::Point2f> moved;
    std::vector<uchar> status;
    std::vector<float> err;
    // A followed pose is off by a fraction of a pixel: one level keeps the answer steady. A search pose may
    // be tens of pixels off and needs the reach of more.
    cv::calcOpticalFlowPyrLK(r.composite, r.picture, start, moved, status, err, kWindow,
                             fromSearch ? kSearchRefineLevels : kFollowRefineLevels,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.02));
    cv::Matx33d back = r.toRegion.inv();
    std::vector<cv::Point2f> src, dst;
    for (size_t i = 0; i < moved.size(); ++i)
        if (status[i]) {
            src.push_back(model[i]);
            dst.push_back(moved[i]);
        }
    if (int(src.size()) < settings_.minInliers)
        return false;
    dst = Project(back, dst);
    std::vector<uchar> inliers;
    cv::Mat h = cv::findHomography(src, dst, cv::RANSAC, kRefineReprojection, inliers, kRansacIterations,
                                   kRansacConfidence);
    if (h.empty() || cv::countNonZero(inliers) < settings_.minInliers)
        return false;
    cv::Matx33d refined(h);
    TargetCorners refinedQuad = ProjectCorners(refined, target.corners);
    // A followed pose is close already; one fresh from the search may be further off where its matches
    // were few, and is allowed to move more.
    double allowed = fromSearch ? kSearchRefineReach : kFollowRefineReach;
    if (!Plausible(refinedQuad, frameSize_, target.size) ||
        MaxCornerDistance(refinedQuad, quad) > allowed * QuadSize(quad) + kRefineSlack)
        return false;
    track.h = refined;
    // Start again from the points that agree with the refined pose, placed by it: those hidden by something
    // in front of the target stay out until a later refinement finds them again.
    SeedPoints(track);
    std::vector<cv::Point2f> agreeing;
    for (size_t i = 0; i < src.size(); ++i)
        if (inliers[i])
            agreeing.push_back(src[i]);
    track.modelPoints = agreeing;
    track.framePoints = Project(refined, agreeing);
    track.sinceRefine = 0;
    return int(track.modelPoints.size()) >= settings_.minInliers;
}

bool ImageTargetTracker::TrackOne(Track& t, const std::vector<cv::Mat>& pyramid, const GrayView& view) {
    const Target& target = *targets_[t.target];
    cv::Point2f offset(float(view.offset.x), float(view.offset.y));
    std::vector<cv::Point2f> from, to;
    for (const auto& p : t.framePoints)
        from.push_back(p - offset);
    // Motion guess: part of the motion between the last two frames happens again. All of it would be right
    // for a smooth sweep and twice wrong for a shaking hand; half of it leaves the flow at most half a
    // frame's motion to find either way.
    int flags = 0;
    if (t.hasVelocity) {
        to = Project(t.h * t.prevH.inv() * t.h, t.modelPoints);
        for (size_t i = 0; i < to.size(); ++i)
            to[i] = kVelocityShare * to[i] + (1 - kVelocityShare) * t.framePoints[i] - offset;
        flags = cv::OPTFLOW_USE_INITIAL_FLOW;
    }
    std::vector<uchar> status;
    std::vector<float> err;
    // The coarsest level reaches furthest but blurs a blurred frame beyond use: only for a fast target.
    const bool fast = t.hasVelocity && Length(Centre(ProjectCorners(t.h, target.corners)) -
                                              Centre(ProjectCorners(t.prevH, target.corners))) >= kFastMotion;
    cv::calcOpticalFlowPyrLK(t.prevPyramid, pyramid, from, to, status, err, kFlowWindow,
                             fast ? kFastPyramidLevels : kPyramidLevels,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03),
                             flags);
    std::vector<cv::Point2f> model, moved;
    for (size_t i = 0; i < to.size(); ++i) {
        cv::Point2f p = to[i] + offset;
        if (status[i] && p.x >= 0 && p.y >= 0 && p.x < frameSize_.width && p.y < frameSize_.height) {
            model.push_back(t.modelPoints[i]);
            moved.push_back(p);
        }
    }
    // Followed points need not be as many as a recognition's matches: the pose was known a frame ago.
    constexpr int kFewestFollowed = 8;
    int needed = std::max(kFewestFollowed, settings_.minInliers * 2 / 3);
    if (int(model.size()) < needed)
        return false;
    std::vector<uchar> inliers;
    cv::Mat h = cv::findHomography(model, moved, cv::RANSAC, kFollowReprojection, inliers, kRansacIterations,
                                   kRansacConfidence);
    if (h.empty() || cv::countNonZero(inliers) < needed)
        return false;
    cv::Matx33d hm(h);
    TargetCorners before = ProjectCorners(t.h, target.corners), after = ProjectCorners(hm, target.corners);
    if (!Plausible(after, frameSize_, target.size) || !SteadyChange(before, after) ||
        Appearance(target, hm, view) < settings_.minAppearance)
        return false;
    t.h = hm;
    t.modelPoints.clear();
    t.framePoints.clear();
    for (size_t i = 0; i < model.size(); ++i)
        if (inliers[i]) {
            t.modelPoints.push_back(model[i]);
            t.framePoints.push_back(moved[i]);
        }
    // Points lost to occlusion or the frame's edge come back with the next refinement; bring it forward when
    // many are gone.
    if (int(t.modelPoints.size()) * 2 < t.seededPoints)
        t.sinceRefine = settings_.refineInterval;
    return true;
}

void ImageTargetTracker::PrepareRegion(Track& t, const cv::Mat& frame, const cv::Mat& fullGray,
                                       const GrayView* current, const std::vector<cv::Mat>* currentPyramid) {
    const Target& target = *targets_[t.target];
    TargetCorners quad = ProjectCorners(t.h, target.corners);
    cv::Rect frameRect({0, 0}, frameSize_);
    cv::Rect box = cv::boundingRect(std::vector<cv::Point2f>(quad.begin(), quad.end()));
    // Room for the target to move before the region must move with it.
    constexpr int kMinMargin = 32;
    constexpr double kMarginShare = 0.15;
    int margin = std::max(kMinMargin, int(kMarginShare * std::max(box.width, box.height)));
    cv::Rect needed =
        cv::Rect(box.x - margin / 2, box.y - margin / 2, box.width + margin, box.height + margin) & frameRect;
    // Keep the same region while the target stays well inside it: this frame's pyramid then serves as the
    // next frame's previous one at no extra cost.
    if (current && currentPyramid && (needed & t.region) == needed) {
        t.prevPyramid = *currentPyramid;
        return;
    }
    t.region =
        cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin) & frameRect;
    if (t.region.empty()) {
        t.prevPyramid.clear();
        return;
    }
    cv::Mat gray;
    if (!fullGray.empty())
        gray = fullGray(t.region);
    else
        Features::ToGray(frame(t.region), gray);
    cv::buildOpticalFlowPyramid(gray, t.prevPyramid, kFlowWindow, kFastPyramidLevels, true);
}

void ImageTargetTracker::SmoothPose(Track& track, double time) {
    const Target& target = *targets_[track.target];
    TargetCorners raw = ProjectCorners(track.h, target.corners);
    if (!settings_.smoothing) {
        track.smoothed = raw;
        track.smoothedH = track.h;
        return;
    }
    for (int i = 0; i < 4; ++i)
        track.smoothed[i] = cv::Point2f(track.filters[i].Filter(cv::Point2d(raw[i]), time));
    std::vector<cv::Point2f> src(target.corners.begin(), target.corners.end());
    std::vector<cv::Point2f> dst(track.smoothed.begin(), track.smoothed.end());
    track.smoothedH = cv::Matx33d(cv::getPerspectiveTransform(src, dst));
}

void ImageTargetTracker::FollowTracks(const cv::Mat& frame) {
    // Grey only where the tracked targets are; the whole frame only when it is searched.
    for (auto& tp : tracks_) {
        Track& t = *tp;
        if (!t.valid || t.framePoints.empty() || t.prevPyramid.empty())
            continue;
        const Target& target = *targets_[t.target];
        GrayView view;
        view.offset = t.region.tl();
        Features::ToGray(frame(t.region), view.gray);
        std::vector<cv::Mat> pyramid;
        cv::buildOpticalFlowPyramid(view.gray, pyramid, kFlowWindow, kFastPyramidLevels, true);
        // With derivatives the pyramid holds image and gradient per level: entry 2 is the half-size image.
        view.half = pyramid.size() > 2 ? pyramid[2] : cv::Mat();
        if (view.half.empty())
            cv::pyrDown(view.gray, view.half);
        cv::Matx33d before = t.h;
        t.goodThisFrame = TrackOne(t, pyramid, view);
        if (t.goodThisFrame) {
            // A fast move blurs the frame, and the flow between two frames blurred differently drifts: such a
            // frame is anchored on the target's own picture, smeared as the camera smeared it.
            TargetCorners was = ProjectCorners(before, target.corners),
                          is = ProjectCorners(t.h, target.corners);
            cv::Point2f motion = Centre(is) - Centre(was);
            bool fast = Length(motion) >= kFastMotion;
            cv::Point2f smear = motion * float(shutter_);
            bool blurred = fast && Length(smear) >= kSpoilingSmear;
            // Once judged, the shutter is checked now and then only: it changes with the light, slowly.
            bool judge = fast && (int(shutterShares_.size()) < kShutterHistory ||
                                  ++shutterWait_ % kShutterRecheck == 0);
            if (++t.sinceRefine >= settings_.refineInterval || blurred || judge) {
                bool anchored = RefineOnTarget(t, view, false, smear);
                // Blur can lead the flow astray by more than a follow refinement may correct; what the wider
                // reach cannot confirm either is not shown.
                if (!anchored && blurred && !(anchored = RefineOnTarget(t, view, true, smear))) {
                    t.h = before;
                    t.goodThisFrame = false;
                }
                if (anchored && judge)
                    MeasureShutter(t, view, motion);
                t.anchored |= anchored;
            }
        }
        if (t.goodThisFrame) {
            t.prevH = before;
            t.hasVelocity = true;
            PrepareRegion(t, frame, cv::Mat(), &view, &pyramid);
        }
        t.valid = t.goodThisFrame;
    }
}

bool ImageTargetTracker::ShouldSearch() const {
    if (targets_.empty())
        return false;
    if (!settings_.trackBetweenDetections)
        return true;
    bool anyGood = false, recovering = false;
    int goodCount = 0;
    for (const auto& t : tracks_) {
        anyGood |= t->goodThisFrame;
        recovering |= t->Reported() && !t->goodThisFrame;
        goodCount += t->goodThisFrame;
    }
    bool untracked = goodCount < int(targets_.size());
    return untracked && (!anyGood || recovering || frameNumber_ % settings_.detectInterval == 0);
}

void ImageTargetTracker::UpdateStates(double time, TrackerFrameResult& result) {
    for (size_t i = 0; i < tracks_.size();) {
        Track& t = *tracks_[i];
        const std::string& name = targets_[t.target]->name;
        if (t.goodThisFrame) {
            ++t.goodFrames;
            t.missed = 0;
            SmoothPose(t, time);
            if (t.state == TrackState::Confirming && !t.anchored && t.goodFrames > kMaxUnanchoredFrames) {
                // The matches suggested the target, its own picture never confirmed where: search again.
                tracks_.erase(tracks_.begin() + i);
                continue;
            }
            bool confirmed = t.goodFrames >= settings_.foundAfterFrames && t.anchored;
            if (t.state == TrackState::Confirming && confirmed)
                result.events.push_back({TargetEvent::Kind::Found, name, t.smoothed});
            if (t.state != TrackState::Confirming || confirmed)
                t.state = TrackState::Found;
        } else {
            t.valid = false;
            t.hasVelocity = false;
            if (t.state == TrackState::Confirming) {
                tracks_.erase(tracks_.begin() + i);
                continue;
            }
            t.state = TrackState::Holding;
            if (++t.missed >= settings_.lostAfterFrames) {
                result.events.push_back({TargetEvent::Kind::Lost, name, t.smoothed});
                tracks_.erase(tracks_.begin() + i);
                continue;
            }
        }
        ++i;
    }
    for (const auto& t : tracks_)
        if (t->Reported())
            result.poses.push_back({targets_[t->target]->name, t->smoothed, t->smoothedH, t->goodThisFrame});
}

TrackerFrameResult ImageTargetTracker::Process(const cv::Mat& frame, double time) {
    auto start = SteadyClock::now();
    TrackerFrameResult result;
    if (frame.empty())
        return result;
    if (indexDirty_)
        BuildIndex();
    if (frame.size() != frameSize_) {
        frameSize_ = frame.size();
        shutterShares_.clear(); // another camera, perhaps
        shutter_ = 0;
        for (auto& t : tracks_) {
            t->valid = false;
            t->prevPyramid.clear();
        }
    }
    ++frameNumber_;
    for (auto& t : tracks_)
        t->goodThisFrame = false;
    if (settings_.trackBetweenDetections)
        FollowTracks(frame);
    if (ShouldSearch()) {
        Search(frame);
        result.recognitionRan = true;
    }
    UpdateStates(time, result);
    PackUntracked();
    result.milliseconds = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    return result;
}

} // namespace Tovrel::Senvale::Platform
