#include "platform/ar/TargetFollower.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace Tovrel::Senvale::Platform {

using namespace TrackerGeometry;
using Target = TargetCollection::Target;

// The target drawn into the frame at a pose, for the flow to compare with the frame itself.
struct TargetFollower::Rendering {
    cv::Mat picture;      // the frame over the region (half or full size)
    cv::Mat composite;    // the same with the target drawn in, exposure matched
    cv::Mat mask;         // where the target was drawn
    cv::Matx33d toRegion; // frame pixels -> region pixels
    cv::Mat drawn;        // the target as drawn, before the exposure is matched
    cv::Mat sharp;        // the same before it was smeared (only when smeared), edges stretched outwards
    cv::Point2f smear;    // region pixels
    int smearReach = 0;   // px of the region's picture that the smear carries the print's edge inwards
};

namespace {

constexpr int kPyramidLevels = 3;
constexpr int kFastPyramidLevels = 4; // while the target moves fast: the reach of one more level
const cv::Size kFlowWindow(15, 15);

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
constexpr int kShutterRecheck = 10; // fast frames between checks once it is judged
constexpr double kFollowReprojection = 3.0;
constexpr double kRefineReprojection = 2.0;
constexpr int kRansacIterations = 500;

double MaxCornerDistance(const TargetCorners& a, const TargetCorners& b) {
    double d = 0;
    for (int i = 0; i < 4; ++i)
        d = std::max(d, Length(a[i] - b[i]));
    return d;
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

// Scharr derivatives (x then y, side by side, as the flow reads them) of one row of picture, columns
// [first, end), with the picture's edge mirrored (the column before column 0 is column 1, the row above row
// 0 is row 1), as cv::buildOpticalFlowPyramid works them out. sums and differences hold end - first + 2.
void ScharrRow(const cv::Mat& picture, int y, int first, int end, short* out, short* sums,
               short* differences) {
    const int cols = picture.cols, rows = picture.rows;
    auto mirrored = [](int i, int n) { return i < 0 ? (n > 1 ? 1 : 0) : i >= n ? (n > 1 ? n - 2 : 0) : i; };
    const uchar* above = picture.ptr(mirrored(y - 1, rows));
    const uchar* here = picture.ptr(y);
    const uchar* below = picture.ptr(mirrored(y + 1, rows));
    // Down each column first (3, 10, 3 and the difference), for the columns either side too; s[c] is
    // column c.
    short* s = sums + 1 - first;
    short* d = differences + 1 - first;
    auto down = [&](int c) {
        s[c] = short((above[c] + below[c]) * 3 + here[c] * 10);
        d[c] = short(below[c] - above[c]);
    };
    int c = first;
#if CV_SIMD128
    const cv::v_int16x8 three = cv::v_setall_s16(3), ten = cv::v_setall_s16(10);
    for (; c + 8 <= end; c += 8) {
        cv::v_int16x8 a = cv::v_reinterpret_as_s16(cv::v_load_expand(above + c));
        cv::v_int16x8 m = cv::v_reinterpret_as_s16(cv::v_load_expand(here + c));
        cv::v_int16x8 b = cv::v_reinterpret_as_s16(cv::v_load_expand(below + c));
        cv::v_store(s + c, cv::v_mul_wrap(a + b, three) + cv::v_mul_wrap(m, ten));
        cv::v_store(d + c, b - a);
    }
#endif
    for (; c < end; ++c)
        down(c);
    for (int side : {first - 1, end}) {
        if (side >= 0 && side < cols) {
            down(side);
        } else {
            s[side] = s[mirrored(side, cols)];
            d[side] = d[mirrored(side, cols)];
        }
    }
    // Then across.
    int x = first;
#if CV_SIMD128
    for (; x + 8 <= end; x += 8) {
        cv::v_int16x8 dx = cv::v_load(s + x + 1) - cv::v_load(s + x - 1);
        cv::v_int16x8 dy = cv::v_mul_wrap(cv::v_load(d + x - 1) + cv::v_load(d + x + 1), three) +
                           cv::v_mul_wrap(cv::v_load(d + x), ten);
        cv::v_store_interleave(out + 2 * x, dx, dy);
    }
#endif
    for (; x < end; ++x) {
        out[2 * x] = short(s[x + 1] - s[x - 1]);
        out[2 * x + 1] = short((d[x - 1] + d[x + 1]) * 3 + d[x] * 10);
    }
}

// The derivatives of picture over the pixels of spans: each span one row's columns [x, x + width), in picture
// pixels. The part beyond the picture lies in deriv's padding, where the flow expects zeros.
using Span = PointFlow::Span;

void ScharrInto(const cv::Mat& picture, cv::Mat& deriv, const std::vector<Span>& spans,
                std::vector<short>& sums, std::vector<short>& differences) {
    sums.resize(size_t(picture.cols) + 2);
    differences.resize(sums.size());
    for (const Span& span : spans) {
        short* row =
            reinterpret_cast<short*>(deriv.data + std::ptrdiff_t(span.y) * std::ptrdiff_t(deriv.step));
        const int end = span.x + span.width;
        const int first = std::clamp(span.x, 0, picture.cols), last = std::clamp(end, 0, picture.cols);
        if (span.y < 0 || span.y >= picture.rows || first >= last) {
            std::fill(row + 2 * span.x, row + 2 * end, short(0));
            continue;
        }
        std::fill(row + 2 * span.x, row + 2 * first, short(0));
        std::fill(row + 2 * last, row + 2 * end, short(0));
        ScharrRow(picture, span.y, first, last, row, sums.data(), differences.data());
    }
}

// Where windows of one size, at the given top-left corners, cover the area: row by row, the overlapping ones
// merged, widened to whole steps of 8 columns (the derivatives' vector width: a few more pixels cost less
// than finishing a row one pixel at a time). Every corner lies within the area.
void Cover(std::vector<cv::Point>& corners, cv::Size window, cv::Rect area, std::vector<int>& starts,
           std::vector<int>& xs, std::vector<Span>& spans) {
    spans.clear();
    std::sort(corners.begin(), corners.end(), [](cv::Point a, cv::Point b) { return a.x < b.x; });
    // The windows' columns listed row by row, each row's in the order of x.
    const int bottom = area.y + area.height, right = area.x + area.width;
    starts.assign(size_t(area.height) + 1, 0);
    for (const auto& c : corners)
        for (int y = c.y; y < std::min(c.y + window.height, bottom); ++y)
            ++starts[size_t(y - area.y + 1)];
    for (size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
    xs.resize(size_t(starts.back()));
    for (const auto& c : corners)
        for (int y = c.y; y < std::min(c.y + window.height, bottom); ++y)
            xs[size_t(starts[size_t(y - area.y)]++)] = c.x;
    // Each row's list now ends where the next one's began.
    int from = 0, to = 0;
    for (int y = area.y, i = 0; y < bottom; ++y) {
        const int last = starts[size_t(y - area.y)];
        bool open = false;
        for (; i < last; ++i) {
            int x = std::max(xs[size_t(i)] & ~7, area.x); // rounded down, also below 0
            int end = std::min((xs[size_t(i)] + window.width + 7) & ~7, right);
            if (open && x <= to) {
                to = std::max(to, end);
                continue;
            }
            if (open)
                spans.push_back({y, from, to - from});
            open = true;
            from = x;
            to = end;
        }
        if (open)
            spans.push_back({y, from, to - from});
    }
}

} // namespace

void PointFlow::BuildPyramid(const cv::Mat& gray, std::vector<cv::Mat>& pyramid, cv::Size window,
                             int levels) {
    cv::buildOpticalFlowPyramid(gray, pyramid, window, levels, false);
}

void PointFlow::Flow(const std::vector<cv::Mat>& prev, const std::vector<cv::Mat>& next,
                     const std::vector<cv::Point2f>& from, std::vector<cv::Point2f>& to,
                     std::vector<uchar>& status, cv::Size window, int levels, cv::TermCriteria criteria,
                     int flags) {
    const int top = std::min({levels, int(prev.size()) - 1, int(next.size()) - 1});
    if (top < 0 || from.empty()) {
        to.clear();
        status.clear();
        return;
    }
    const cv::Point2f halfWindow((window.width - 1) * 0.5f, (window.height - 1) * 0.5f);
    derivatives_.resize(size_t(top + 1));
    std::vector<cv::Mat> withDerivatives;
    for (int level = 0; level <= top; ++level) {
        const cv::Mat& picture = prev[size_t(level)];
        const cv::Size padded(picture.cols + 2 * window.width, picture.rows + 2 * window.height);
        cv::Mat& whole = derivatives_[size_t(level)];
        // Grown only: the regions and drawings flowed change size from frame to frame.
        if (whole.cols < padded.width || whole.rows < padded.height)
            whole.create(std::max(whole.rows, padded.height), std::max(whole.cols, padded.width), CV_16SC2);
        cv::Mat deriv = whole(cv::Rect(window.width, window.height, picture.cols, picture.rows));
        const cv::Rect reach(-window.width, -window.height, padded.width, padded.height);
        // The flow reads a point's window and one more row and column for its interpolation; one more on each
        // side leaves room for rounding.
        const cv::Size read(window.width + 3, window.height + 3);
        const float scale = float(1. / (1 << level));
        corners_.clear();
        for (const auto& p : from) {
            cv::Point2f q = p * scale - halfWindow;
            cv::Rect at = cv::Rect({cvFloor(q.x) - 1, cvFloor(q.y) - 1}, read) & reach;
            if (!at.empty())
                corners_.push_back(at.tl());
        }
        // Windows cut by the area's far edge are cut again by it where the rows are listed.
        Cover(corners_, read, reach, starts_, xs_, spans_);
        ScharrInto(picture, deriv, spans_, sums_, differences_);
        withDerivatives.push_back(picture);
        withDerivatives.push_back(deriv);
    }
    cv::calcOpticalFlowPyrLK(withDerivatives, next, from, to, status, cv::noArray(), window, top, criteria,
                             flags);
    // Asked for no error measure, the flow skips its last check: a point that ends a window or more beyond
    // the picture is lost.
    const cv::Size size = next[0].size();
    for (size_t i = 0; i < to.size(); ++i) {
        cv::Point2f q = to[i] - halfWindow;
        int x = cvFloor(q.x), y = cvFloor(q.y);
        if (status[i] && (x < -window.width || x >= size.width || y < -window.height || y >= size.height))
            status[i] = 0;
    }
}

TargetFollower::TargetFollower(const TrackerSettings& settings, TargetCollection& collection)
    : settings_(settings), collection_(collection) {}

TargetFollower::Track TargetFollower::NewTrack(int target) const {
    Track track;
    track.target = target;
    for (auto& f : track.filters)
        f = PointFilter(settings_.smoothingMinCutoff, settings_.smoothingBeta,
                        settings_.smoothingSpeedCutoff);
    return track;
}

void TargetFollower::NewFrameSize(cv::Size size) {
    frameSize_ = size;
    shutterShares_.clear();
    shutter_ = 0;
}

void TargetFollower::Interrupt(Track& track) {
    track.valid = false;
    track.prevPyramid.clear();
}

void TargetFollower::Start(Track& track, const cv::Matx33d& pose, const GrayView& view) {
    track.h = pose;
    track.hasVelocity = false;
    // Keep the matched pose when the refinement fails; the next refinement tightens it.
    track.anchored = RefineOnTarget(track, view, true);
    // A search pose may be some pixels off; a second pass starts where the first ended and settles it.
    if (track.anchored)
        RefineOnTarget(track, view, true);
    if (!track.anchored) {
        SeedPoints(track);
        track.sinceRefine = settings_.refineInterval;
    }
    if (settings_.trackBetweenDetections)
        PrepareRegion(track, view.gray, view.gray, nullptr, nullptr);
}

void TargetFollower::SeedPoints(Track& track) const {
    const Target& target = collection_[track.target];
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

bool TargetFollower::RenderAtPose(const Target& target, const cv::Matx33d& h, const GrayView& view,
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

void TargetFollower::MeasureShutter(const Track& track, const GrayView& view, cv::Point2f motion) {
    // The share of the frame time the shutter is open is the camera's: whichever smear of the target's
    // picture looks most like the frame at the anchored pose tells it, and the median of several frames
    // keeps one odd frame from changing it.
    constexpr double kShares[] = {0, 0.25, 0.5, 0.75, 1.0};
    constexpr int kCount = int(std::size(kShares));
    const Target& target = collection_.Unpacked(track.target);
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

bool TargetFollower::RefineOnTarget(Track& track, const GrayView& view, bool fromSearch, cv::Point2f smear) {
    constexpr int kEdge = 5; // px: points this near the region's edge have no room to flow
    const cv::Size kWindow(13, 13);
    const Target& target = collection_.Unpacked(track.target);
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
    // A followed pose is off by a fraction of a pixel: one level keeps the answer steady. A search pose may
    // be tens of pixels off and needs the reach of more.
    const int levels = fromSearch ? kSearchRefineLevels : kFollowRefineLevels;
    std::vector<cv::Mat> drawnPyramid, framePyramid;
    PointFlow::BuildPyramid(r.composite, drawnPyramid, kWindow, levels);
    PointFlow::BuildPyramid(r.picture, framePyramid, kWindow, levels);
    flow_.Flow(drawnPyramid, framePyramid, start, moved, status, kWindow, levels,
               cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.02), 0);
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

bool TargetFollower::TrackOne(Track& t, const std::vector<cv::Mat>& pyramid, const GrayView& view) {
    const Target& target = collection_[t.target];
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
    // The coarsest level reaches furthest but blurs a blurred frame beyond use: only for a fast target.
    const bool fast = t.hasVelocity && Length(Centre(ProjectCorners(t.h, target.corners)) -
                                              Centre(ProjectCorners(t.prevH, target.corners))) >= kFastMotion;
    flow_.Flow(t.prevPyramid, pyramid, from, to, status, kFlowWindow,
               fast ? kFastPyramidLevels : kPyramidLevels,
               cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03), flags);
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
        target.Appearance(hm, view) < settings_.minAppearance)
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

void TargetFollower::PrepareRegion(Track& t, const cv::Mat& frame, const cv::Mat& fullGray,
                                   const GrayView* current, const std::vector<cv::Mat>* currentPyramid) {
    const Target& target = collection_[t.target];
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
    PointFlow::BuildPyramid(gray, t.prevPyramid, kFlowWindow, kFastPyramidLevels);
}

void TargetFollower::Smooth(Track& track, double time) const {
    const Target& target = collection_[track.target];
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

void TargetFollower::Follow(Track& t, const cv::Mat& frame) {
    // Grey only where the tracked target is; the whole frame only when it is searched.
    if (!t.valid || t.framePoints.empty() || t.prevPyramid.empty())
        return;
    const Target& target = collection_[t.target];
    GrayView view;
    view.offset = t.region.tl();
    Features::ToGray(frame(t.region), view.gray);
    std::vector<cv::Mat> pyramid;
    PointFlow::BuildPyramid(view.gray, pyramid, kFlowWindow, kFastPyramidLevels);
    view.half = pyramid.size() > 1 ? pyramid[1] : cv::Mat();
    if (view.half.empty())
        cv::pyrDown(view.gray, view.half);
    cv::Matx33d before = t.h;
    t.goodThisFrame = TrackOne(t, pyramid, view);
    if (t.goodThisFrame) {
        // A fast move blurs the frame, and the flow between two frames blurred differently drifts: such a
        // frame is anchored on the target's own picture, smeared as the camera smeared it.
        TargetCorners was = ProjectCorners(before, target.corners), is = ProjectCorners(t.h, target.corners);
        cv::Point2f motion = Centre(is) - Centre(was);
        bool fast = Length(motion) >= kFastMotion;
        cv::Point2f smear = motion * float(shutter_);
        bool blurred = fast && Length(smear) >= kSpoilingSmear;
        // Once judged, the shutter is checked now and then only: it changes with the light, slowly.
        bool judge =
            fast && (int(shutterShares_.size()) < kShutterHistory || ++shutterWait_ % kShutterRecheck == 0);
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

} // namespace Tovrel::Senvale::Platform
