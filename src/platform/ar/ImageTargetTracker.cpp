#include "platform/ar/ImageTargetTracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include <opencv2/calib3d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/os/Log.h"

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;

struct ImageTargetTracker::Target {
    std::string name;
    std::string source;
    cv::Size size;               // of the image as given
    cv::Matx33d toWork;          // given image pixels -> working image pixels
    cv::Mat work;                // grey, longer side about targetWorkingSize
    std::vector<cv::Mat> levels; // work and its halvings, for rendering at the camera's scale
    std::vector<cv::Point2f> keypoints;   // given-image pixels
    cv::Mat descriptors;
    std::vector<cv::Point2f> trackPoints; // given-image pixels
    std::vector<cv::Point2f> samplePoints;
    std::vector<float> sampleValues;      // zero mean, unit length
    TargetRating rating;
    TargetCorners corners;
};

struct ImageTargetTracker::Track {
    int target = 0;
    bool found = false;
    int goodFrames = 0;
    int missed = 0;
    bool valid = false;         // points follow the target into the next frame
    bool goodThisFrame = false;
    int seededPoints = 0;
    int sinceRefine = 0;
    cv::Matx33d h;
    std::vector<cv::Point2f> modelPoints, framePoints;
    std::array<OneEuroFilter, 8> filters;
    TargetCorners smoothed;
    cv::Matx33d smoothedH;
    cv::Matx33d prevH;          // pose one frame earlier, for the motion guess
    bool hasVelocity = false;
    cv::Rect region;            // where the target is followed, frame pixels
    std::vector<cv::Mat> prevPyramid; // of region in the previous frame
};

struct ImageTargetTracker::GrayView {
    cv::Mat gray;       // part of the frame, grey
    cv::Mat half;       // the same at half size
    cv::Point offset;   // of gray in the frame
};

namespace {

constexpr int kPyramidLevels = 3;
const cv::Size kFlowWindow(15, 15);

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

double Cross(cv::Point2f a, cv::Point2f b) { return double(a.x) * b.y - double(a.y) * b.x; }
double Length(cv::Point2f a) { return std::sqrt(double(a.x) * a.x + double(a.y) * a.y); }

// A projected target must look like a printed rectangle seen by a camera: convex and not mirrored, of a
// size a camera can see, and not squashed beyond what a steep view gives.
bool Plausible(const TargetCorners& c, cv::Size frame, cv::Size target) {
    for (const auto& p : c)
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    for (int i = 0; i < 4; ++i) {
        cv::Point2f e1 = c[(i + 1) % 4] - c[i], e2 = c[(i + 2) % 4] - c[(i + 1) % 4];
        if (Cross(e1, e2) <= 0)
            return false;
        double cosine = -(double(e1.x) * e2.x + double(e1.y) * e2.y) / (Length(e1) * Length(e2) + 1e-9);
        if (cosine > std::cos(15 * CV_PI / 180) || cosine < std::cos(165 * CV_PI / 180))
            return false;
    }
    double area = std::abs(cv::contourArea(std::vector<cv::Point2f>(c.begin(), c.end())));
    double frameArea = double(frame.area());
    if (area < std::max(400.0, 0.0005 * frameArea) || area > 16 * frameArea)
        return false;
    double top = Length(c[1] - c[0]), bottom = Length(c[2] - c[3]);
    double left = Length(c[3] - c[0]), right = Length(c[2] - c[1]);
    if (std::max(top, bottom) > 6 * std::min(top, bottom) || std::max(left, right) > 6 * std::min(left, right))
        return false;
    double aspect = (top + bottom) / (left + right + 1e-9);
    double targetAspect = double(target.width) / std::max(1, target.height);
    double r = aspect / targetAspect;
    return r > 0.25 && r < 4;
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

double QuadSize(const TargetCorners& c) { return std::max(Length(c[2] - c[0]), Length(c[3] - c[1])); }

} // namespace

ImageTargetTracker::ImageTargetTracker(TrackerSettings settings) : settings_(settings) {
    settings_.foundAfterFrames = std::max(1, settings_.foundAfterFrames);
    settings_.lostAfterFrames = std::max(1, settings_.lostAfterFrames);
    settings_.detectInterval = std::max(1, settings_.detectInterval);
    settings_.refineInterval = std::max(1, settings_.refineInterval);
    settings_.minInliers = std::max(6, settings_.minInliers);
    frameOrb_ = cv::ORB::create(settings_.frameFeatures, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
}

ImageTargetTracker::~ImageTargetTracker() = default;

TargetRating ImageTargetTracker::RateImage(const cv::Mat& image) {
    cv::Mat gray = image;
    if (image.channels() == 3)
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 4)
        cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
    TargetRating rating;
    if (gray.empty())
        return rating;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    cv::ORB::create(1000, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20)
        ->detectAndCompute(gray, cv::noArray(), keypoints, descriptors);
    // A feature helps only if nothing elsewhere on the image looks like it: the points along one smooth edge
    // or a repeated pattern all share a descriptor and would fail the matcher's ratio test.
    std::vector<char> distinct(keypoints.size(), 0);
    if (descriptors.rows > 1) {
        std::vector<std::vector<cv::DMatch>> near;
        cv::BFMatcher(cv::NORM_HAMMING).knnMatch(descriptors, descriptors, near, std::min(8, descriptors.rows));
        for (size_t i = 0; i < near.size(); ++i) {
            float closest = 256;
            for (const auto& m : near[i])
                if (Length(keypoints[m.trainIdx].pt - keypoints[i].pt) > 8) {
                    closest = m.distance;
                    break;
                }
            distinct[i] = closest >= 30;
        }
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
    rating.spread = double(std::count_if(cells.begin(), cells.end(), [](int n) { return n >= 1; })) / cells.size();
    double richness = std::min(1.0, rating.features / 400.0);
    rating.stars = std::clamp(int(std::lround(5 * richness * std::min(1.0, rating.spread / 0.6))), 0, 5);
    rating.poor = rating.features < 150 || rating.spread < 0.35;
    return rating;
}

bool ImageTargetTracker::AddTarget(const std::string& name, const cv::Mat& image, std::string& error,
                                   const std::string& source) {
    std::string label = "Target '" + name + "'" + (source.empty() ? "" : " (" + source + ")");
    if (name.empty()) {
        error = "A target needs a name" + (source.empty() ? std::string() : " (" + source + ")");
        return false;
    }
    for (const auto& t : targets_)
        if (t->name == name) {
            error = label + " is already in the collection";
            return false;
        }
    if (image.empty() || image.cols < 32 || image.rows < 32) {
        error = label + " has no usable image (at least 32x32 pixels needed)";
        return false;
    }
    auto target = std::make_unique<Target>();
    target->name = name;
    target->source = source;
    target->size = image.size();
    float w = float(image.cols), h = float(image.rows);
    target->corners = {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};

    cv::Mat gray;
    if (image.channels() == 3)
        cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    else if (image.channels() == 4)
        cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
    else
        gray = image;
    if (gray.depth() != CV_8U)
        gray.convertTo(gray, CV_8U);
    double s = std::min(2.0, double(settings_.targetWorkingSize) / std::max(image.cols, image.rows));
    cv::Size workSize(std::max(1, int(std::lround(image.cols * s))), std::max(1, int(std::lround(image.rows * s))));
    double sx = double(workSize.width) / image.cols, sy = double(workSize.height) / image.rows;
    cv::resize(gray, target->work, workSize, 0, 0, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    // Pixel centres map as x' = (x + 0.5) * s - 0.5.
    target->toWork = cv::Matx33d(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1);
    cv::Matx33d fromWork = target->toWork.inv();
    target->levels.push_back(target->work);
    while (target->levels.size() < 5 && std::min(target->levels.back().cols, target->levels.back().rows) >= 32) {
        cv::Mat next;
        cv::pyrDown(target->levels.back(), next);
        target->levels.push_back(next);
    }

    cv::Scalar mean, stddev;
    cv::meanStdDev(target->work, mean, stddev);
    target->rating = RateImage(target->work);
    const TargetRating& r = target->rating;
    char detail[96];
    std::snprintf(detail, sizeof detail, "%d features, spread %d%%", r.features, int(std::lround(r.spread * 100)));
    if (r.features < 40 || stddev[0] < 6) {
        error = label + " is too plain to be recognised: " + detail + " (at least 40 features needed)";
        Log::Error(error);
        return false;
    }
    if (r.poor)
        Log::Warning(label + " will track poorly: " + detail);

    std::vector<cv::KeyPoint> keypoints;
    cv::ORB::create(settings_.targetFeatures, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20)
        ->detectAndCompute(target->work, cv::noArray(), keypoints, target->descriptors);
    std::vector<cv::Point2f> workPoints;
    for (const auto& k : keypoints)
        workPoints.push_back(k.pt);
    target->keypoints = Project(fromWork, workPoints);

    cv::Mat inner(workSize, CV_8U, cv::Scalar(0));
    int border = std::max(4, std::min(workSize.width, workSize.height) / 40);
    inner(cv::Rect(border, border, workSize.width - 2 * border, workSize.height - 2 * border)).setTo(255);
    std::vector<cv::Point2f> corners;
    double minDistance = std::max(5.0, std::max(workSize.width, workSize.height) / 40.0);
    cv::goodFeaturesToTrack(target->work, corners, settings_.maxTrackPoints, 0.01, minDistance, inner, 5);
    target->trackPoints = Project(fromWork, corners);
    if (int(target->trackPoints.size()) < settings_.minInliers || target->descriptors.rows < settings_.minInliers) {
        error = label + " is too plain to be recognised: " + detail + " (too few corners to follow)";
        Log::Error(error);
        return false;
    }

    // Coarse appearance samples: blurred so that a slightly wrong pose or a blurred frame still correlates.
    cv::Mat blurred;
    cv::GaussianBlur(target->work, blurred, {0, 0}, 3.0);
    constexpr int gx = 24, gy = 18;
    std::vector<cv::Point2f> samples;
    std::vector<float> values;
    for (int j = 0; j < gy; ++j)
        for (int i = 0; i < gx; ++i) {
            cv::Point2f p((0.04f + 0.92f * (i + 0.5f) / gx) * workSize.width,
                          (0.04f + 0.92f * (j + 0.5f) / gy) * workSize.height);
            samples.push_back(p);
            values.push_back(Bilinear(blurred, p.x, p.y));
        }
    target->samplePoints = Project(fromWork, samples);
    double m = 0;
    for (float v : values)
        m += v;
    m /= values.size();
    for (float& v : values)
        v = float(v - m);
    target->sampleValues = values;

    targets_.push_back(std::move(target));
    matcherDirty_ = true;
    return true;
}

bool ImageTargetTracker::AddTargetFile(const std::string& path, std::string& error) {
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    std::string name = fs::path(path).stem().string();
    if (image.empty()) {
        error = "Target '" + name + "' (" + path + ") cannot be read as an image";
        Log::Error(error);
        return false;
    }
    return AddTarget(name, image, error, path);
}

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
        if (entry.is_regular_file() && (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" ||
                                        ext == ".webp"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    int added = 0;
    std::vector<std::string> errors;
    for (const auto& file : files) {
        std::string e;
        if (AddTargetFile(file.string(), e))
            ++added;
        else
            errors.push_back(e);
    }
    error.clear();
    for (const auto& e : errors)
        error += (error.empty() ? "" : "; ") + e;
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
}

void ImageTargetTracker::BuildMatcher() {
    matcherDirty_ = false;
    owner_.clear();
    std::vector<cv::Mat> parts;
    for (size_t t = 0; t < targets_.size(); ++t) {
        parts.push_back(targets_[t]->descriptors);
        for (int k = 0; k < targets_[t]->descriptors.rows; ++k)
            owner_.emplace_back(int(t), k);
    }
    matcher_.release();
    if (parts.empty())
        return;
    cv::vconcat(parts, collection_);
    // Brute force is exact and fast enough for a handful of targets; a hashed index keeps large collections
    // cheap to search.
    if (collection_.rows <= 6000)
        matcher_ = cv::BFMatcher::create(cv::NORM_HAMMING);
    else
        matcher_ = cv::makePtr<cv::FlannBasedMatcher>(cv::makePtr<cv::flann::LshIndexParams>(6, 16, 1),
                                                      cv::makePtr<cv::flann::SearchParams>(64));
    matcher_->add(std::vector<cv::Mat>{collection_});
    matcher_->train();
}

double ImageTargetTracker::Appearance(const Target& target, const cv::Matx33d& h, const GrayView& view) const {
    std::vector<cv::Point2f> projected = Project(h, target.samplePoints);
    double sumA = 0, sumB = 0, sumAB = 0, sumAA = 0, sumBB = 0;
    int n = 0;
    cv::Point2f offset(float(view.offset.x), float(view.offset.y));
    for (size_t i = 0; i < projected.size(); ++i) {
        cv::Point2f p = projected[i] - offset;
        float v = Bilinear(view.half, p.x * 0.5f, p.y * 0.5f);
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
        if (all[i].x >= 2 && all[i].y >= 2 && all[i].x < frameSize_.width - 2 && all[i].y < frameSize_.height - 2) {
            track.modelPoints.push_back(target.trackPoints[i]);
            track.framePoints.push_back(all[i]);
        }
    track.seededPoints = int(track.modelPoints.size());
}

bool ImageTargetTracker::RefineOnTarget(Track& track, const GrayView& view) {
    const Target& target = *targets_[track.target];
    TargetCorners quad = ProjectCorners(track.h, target.corners);
    // Work at half size: the anchor costs a quarter, and sub-pixel flow there is still well under a pixel.
    // A pyramid level's pixel i sits on pixel 2i of the level below.
    const cv::Matx33d toHalf(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1);
    cv::Matx33d halfView = toHalf * cv::Matx33d(1, 0, -view.offset.x, 0, 1, -view.offset.y, 0, 0, 1);
    TargetCorners halfQuad = ProjectCorners(halfView, quad);
    std::vector<cv::Point2f> halfPoly(halfQuad.begin(), halfQuad.end());
    cv::Rect box = cv::boundingRect(halfPoly);
    cv::Rect roi = cv::Rect(box.x - 6, box.y - 6, box.width + 12, box.height + 12) &
                   cv::Rect({0, 0}, view.half.size());
    if (roi.width < 24 || roi.height < 24)
        return false;

    // Render from the target level whose detail matches the camera's, so the picture is not aliased.
    double area = std::abs(cv::contourArea(halfPoly));
    double scale = std::sqrt(area / std::max(1.0, double(target.work.size().area())));
    int level = 0;
    while (level + 1 < int(target.levels.size()) && scale * (1 << level) < 0.7)
        ++level;
    double f = double(1 << level);
    cv::Matx33d fromLevel(f, 0, 0, 0, f, 0, 0, 0, 1);
    cv::Matx33d shift(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
    cv::Mat m(shift * halfView * track.h * target.toWork.inv() * fromLevel);
    cv::Mat rendered;
    cv::warpPerspective(target.levels[level], rendered, m, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::Mat mask(roi.size(), CV_8U, cv::Scalar(0));
    std::vector<cv::Point> poly;
    for (const auto& p : halfQuad)
        poly.emplace_back(int(std::lround(p.x - roi.x)), int(std::lround(p.y - roi.y)));
    cv::fillConvexPoly(mask, poly, cv::Scalar(255));
    cv::Mat frameRoi = view.half(roi);
    cv::Scalar m1, s1, m2, s2;
    cv::meanStdDev(frameRoi, m1, s1, mask);
    cv::meanStdDev(rendered, m2, s2, mask);
    if (s2[0] < 1 || s1[0] < 1)
        return false;
    // Match the camera's exposure so the flow compares like with like.
    double gain = s1[0] / s2[0];
    cv::Mat composite = frameRoi.clone();
    cv::Mat adjusted;
    rendered.convertTo(adjusted, CV_8U, gain, m1[0] - m2[0] * gain);
    adjusted.copyTo(composite, mask);

    cv::Matx33d toRoi = shift * halfView;
    std::vector<cv::Point2f> projected = Project(toRoi * track.h, target.trackPoints);
    std::vector<cv::Point2f> model, start;
    const int margin = 5, reach = 3;
    for (size_t i = 0; i < projected.size(); ++i) {
        const cv::Point2f& p = projected[i];
        int x = int(std::lround(p.x)), y = int(std::lround(p.y));
        if (x < margin || y < margin || x >= roi.width - margin || y >= roi.height - margin)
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
    cv::calcOpticalFlowPyrLK(composite, frameRoi, start, moved, status, err, {13, 13}, 1,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.02));
    cv::Matx33d back = (shift * halfView).inv();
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
    cv::Mat h = cv::findHomography(src, dst, cv::RANSAC, 2.0, inliers, 500, 0.995);
    if (h.empty() || cv::countNonZero(inliers) < settings_.minInliers)
        return false;
    cv::Matx33d refined(h);
    TargetCorners refinedQuad = ProjectCorners(refined, target.corners);
    if (!Plausible(refinedQuad, frameSize_, target.size) ||
        MaxCornerDistance(refinedQuad, quad) > 0.25 * QuadSize(quad) + 8)
        return false;
    track.h = refined;
    // Start again from the whole point set, placed by the refined pose.
    SeedPoints(track);
    track.sinceRefine = 0;
    return track.seededPoints >= settings_.minInliers;
}

bool ImageTargetTracker::TrackOne(Track& t, const std::vector<cv::Mat>& pyramid, const GrayView& view) {
    const Target& target = *targets_[t.target];
    cv::Point2f offset(float(view.offset.x), float(view.offset.y));
    std::vector<cv::Point2f> from, to;
    for (const auto& p : t.framePoints)
        from.push_back(p - offset);
    // Constant-velocity guess: the motion between the last two frames happens again.
    int flags = 0;
    if (t.hasVelocity) {
        to = Project(t.h * t.prevH.inv() * t.h, t.modelPoints);
        for (auto& p : to)
            p -= offset;
        flags = cv::OPTFLOW_USE_INITIAL_FLOW;
    }
    std::vector<uchar> status;
    std::vector<float> err;
    cv::calcOpticalFlowPyrLK(t.prevPyramid, pyramid, from, to, status, err, kFlowWindow, kPyramidLevels,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03), flags);
    std::vector<cv::Point2f> model, moved;
    for (size_t i = 0; i < to.size(); ++i) {
        cv::Point2f p = to[i] + offset;
        if (status[i] && p.x >= 0 && p.y >= 0 && p.x < frameSize_.width && p.y < frameSize_.height) {
            model.push_back(t.modelPoints[i]);
            moved.push_back(p);
        }
    }
    int needed = std::max(8, settings_.minInliers * 2 / 3);
    if (int(model.size()) < needed)
        return false;
    std::vector<uchar> inliers;
    cv::Mat h = cv::findHomography(model, moved, cv::RANSAC, 3.0, inliers, 500, 0.995);
    if (h.empty() || cv::countNonZero(inliers) < needed)
        return false;
    cv::Matx33d hm(h);
    if (!Plausible(ProjectCorners(hm, target.corners), frameSize_, target.size) ||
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
    int margin = std::max(32, int(0.15 * std::max(box.width, box.height)));
    cv::Rect needed = cv::Rect(box.x - margin / 2, box.y - margin / 2, box.width + margin, box.height + margin) &
                      frameRect;
    // Keep the same region while the target stays well inside it: this frame's pyramid then serves as the
    // next frame's previous one at no extra cost.
    if (current && currentPyramid && (needed & t.region) == needed) {
        t.prevPyramid = *currentPyramid;
        return;
    }
    t.region = cv::Rect(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin) &
               frameRect;
    if (t.region.empty()) {
        t.prevPyramid.clear();
        return;
    }
    cv::Mat gray;
    if (!fullGray.empty())
        gray = fullGray(t.region);
    else
        ToGray(frame(t.region), gray);
    cv::buildOpticalFlowPyramid(gray, t.prevPyramid, kFlowWindow, kPyramidLevels, true);
}

bool ImageTargetTracker::Recognise(const cv::Mat& gray, std::vector<int>& recognised) {
    if (!matcher_)
        return false;
    std::vector<char> wanted(targets_.size(), 1);
    cv::Mat mask;
    for (const auto& t : tracks_)
        if (t->goodThisFrame) {
            wanted[t->target] = 0;
            if (mask.empty())
                mask = cv::Mat(gray.size(), CV_8U, cv::Scalar(255));
            TargetCorners q = ProjectCorners(t->h, targets_[t->target]->corners);
            std::vector<cv::Point> poly;
            for (const auto& p : q)
                poly.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
            cv::fillConvexPoly(mask, poly, cv::Scalar(0));
        }
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    frameOrb_->detectAndCompute(gray, mask, keypoints, descriptors);
    if (descriptors.rows < settings_.minInliers)
        return false;
    std::vector<std::vector<cv::DMatch>> knn;
    matcher_->knnMatch(descriptors, knn, 3);

    std::map<int, std::vector<std::pair<cv::Point2f, cv::Point2f>>> byTarget; // target -> (model, frame)
    for (size_t q = 0; q < knn.size(); ++q) {
        // A hashed index may return fewer neighbours than asked, or none.
        std::vector<cv::DMatch> candidates;
        for (const auto& m : knn[q])
            if (m.trainIdx >= 0 && size_t(m.trainIdx) < owner_.size())
                candidates.push_back(m);
        if (candidates.empty())
            continue;
        const cv::DMatch& best = candidates[0];
        auto [bestTarget, bestPoint] = owner_[best.trainIdx];
        if (!wanted[bestTarget] || best.distance > 80)
            continue;
        // The runner-up must be a different feature: ORB finds one corner again on neighbouring pyramid
        // levels with near-equal descriptors, which would fail a plain ratio test.
        const cv::DMatch* second = nullptr;
        for (size_t i = 1; i < candidates.size() && !second; ++i) {
            auto [t, k] = owner_[candidates[i].trainIdx];
            if (t != bestTarget || Length(targets_[t]->keypoints[k] - targets_[t]->keypoints[bestPoint]) > 8)
                second = &candidates[i];
        }
        if (second ? best.distance >= settings_.ratio * second->distance : best.distance > 50)
            continue;
        byTarget[bestTarget].emplace_back(targets_[bestTarget]->keypoints[bestPoint], keypoints[q].pt);
    }
    std::vector<std::pair<int, int>> order; // (count, target)
    for (const auto& [t, pairs] : byTarget)
        if (int(pairs.size()) >= settings_.minInliers)
            order.emplace_back(int(pairs.size()), t);
    std::sort(order.rbegin(), order.rend());
    if (order.size() > 4)
        order.resize(4);

    GrayView view;
    view.gray = gray;
    cv::pyrDown(gray, view.half);
    for (auto [count, t] : order) {
        const Target& target = *targets_[t];
        std::vector<cv::Point2f> src, dst;
        for (const auto& [a, b] : byTarget[t]) {
            src.push_back(a);
            dst.push_back(b);
        }
        std::vector<uchar> inliers;
        cv::Mat h = cv::findHomography(src, dst, cv::RANSAC, 5.0, inliers, 2000, 0.995);
        if (h.empty() || cv::countNonZero(inliers) < settings_.minInliers)
            continue;
        cv::Matx33d hm(h);
        if (!Plausible(ProjectCorners(hm, target.corners), gray.size(), target.size))
            continue;
        if (Appearance(target, hm, view) < settings_.minAppearance)
            continue;
        Track* track = nullptr;
        for (auto& existing : tracks_)
            if (existing->target == t)
                track = existing.get();
        if (!track) {
            tracks_.push_back(std::make_unique<Track>());
            track = tracks_.back().get();
            track->target = t;
            for (auto& f : track->filters)
                f = OneEuroFilter(settings_.smoothingMinCutoff, settings_.smoothingBeta);
        }
        track->h = hm;
        track->hasVelocity = false;
        if (settings_.trackBetweenDetections) {
            // Keep the matched pose when the refinement fails; the next refinement tightens it.
            if (!RefineOnTarget(*track, view)) {
                SeedPoints(*track);
                track->sinceRefine = settings_.refineInterval;
            }
            PrepareRegion(*track, gray, gray, nullptr, nullptr);
        }
        track->goodThisFrame = true;
        track->valid = settings_.trackBetweenDetections;
        recognised.push_back(t);
    }
    return true;
}

void ImageTargetTracker::SmoothPose(Track& track, double time) {
    const Target& target = *targets_[track.target];
    TargetCorners raw = ProjectCorners(track.h, target.corners);
    if (!settings_.smoothing) {
        track.smoothed = raw;
        track.smoothedH = track.h;
        return;
    }
    for (int i = 0; i < 4; ++i) {
        track.smoothed[i].x = float(track.filters[2 * i].Filter(raw[i].x, time));
        track.smoothed[i].y = float(track.filters[2 * i + 1].Filter(raw[i].y, time));
    }
    std::vector<cv::Point2f> src(target.corners.begin(), target.corners.end());
    std::vector<cv::Point2f> dst(track.smoothed.begin(), track.smoothed.end());
    track.smoothedH = cv::Matx33d(cv::getPerspectiveTransform(src, dst));
}

void ImageTargetTracker::ToGray(const cv::Mat& in, cv::Mat& out) {
    if (in.channels() == 3)
        cv::cvtColor(in, out, cv::COLOR_BGR2GRAY);
    else if (in.channels() == 4)
        cv::cvtColor(in, out, cv::COLOR_BGRA2GRAY);
    else
        out = in;
}

TrackerFrameResult ImageTargetTracker::Process(const cv::Mat& frame, double time) {
    auto start = SteadyClock::now();
    TrackerFrameResult result;
    if (frame.empty())
        return result;
    if (matcherDirty_)
        BuildMatcher();
    if (frame.size() != frameSize_) {
        frameSize_ = frame.size();
        for (auto& t : tracks_) {
            t->valid = false;
            t->prevPyramid.clear();
        }
    }
    ++frameNumber_;
    for (auto& t : tracks_)
        t->goodThisFrame = false;

    // Grey only where the tracked targets are; the whole frame only when it is searched.
    cv::Mat fullGray;
    if (settings_.trackBetweenDetections) {
        for (auto& tp : tracks_) {
            Track& t = *tp;
            if (!t.valid || t.framePoints.empty() || t.prevPyramid.empty())
                continue;
            GrayView view;
            view.offset = t.region.tl();
            ToGray(frame(t.region), view.gray);
            std::vector<cv::Mat> pyramid;
            cv::buildOpticalFlowPyramid(view.gray, pyramid, kFlowWindow, kPyramidLevels, true);
            view.half = pyramid.size() > 2 ? pyramid[2] : cv::Mat();
            if (view.half.empty())
                cv::pyrDown(view.gray, view.half);
            cv::Matx33d before = t.h;
            t.goodThisFrame = TrackOne(t, pyramid, view);
            if (t.goodThisFrame) {
                if (++t.sinceRefine >= settings_.refineInterval)
                    RefineOnTarget(t, view);
                t.prevH = before;
                t.hasVelocity = true;
                PrepareRegion(t, frame, fullGray, &view, &pyramid);
            }
            t.valid = t.goodThisFrame;
        }
    }

    bool anyGood = false, recovering = false;
    int goodCount = 0;
    for (auto& t : tracks_) {
        anyGood |= t->goodThisFrame;
        recovering |= t->found && !t->goodThisFrame;
        goodCount += t->goodThisFrame;
    }
    bool untracked = goodCount < int(targets_.size());
    bool detect = !settings_.trackBetweenDetections ||
                  (untracked && (!anyGood || recovering || frameNumber_ % settings_.detectInterval == 0));
    if (detect && !targets_.empty()) {
        ToGray(frame, fullGray);
        std::vector<int> recognised;
        Recognise(fullGray, recognised);
        result.recognitionRan = true;
    }

    for (size_t i = 0; i < tracks_.size();) {
        Track& t = *tracks_[i];
        const std::string& name = targets_[t.target]->name;
        if (t.goodThisFrame) {
            ++t.goodFrames;
            t.missed = 0;
            SmoothPose(t, time);
            if (!t.found && t.goodFrames >= settings_.foundAfterFrames) {
                t.found = true;
                result.events.push_back({TargetEvent::Kind::Found, name, t.smoothed});
            }
        } else {
            t.valid = false;
            t.hasVelocity = false;
            if (!t.found) {
                tracks_.erase(tracks_.begin() + i);
                continue;
            }
            if (++t.missed >= settings_.lostAfterFrames) {
                result.events.push_back({TargetEvent::Kind::Lost, name, t.smoothed});
                tracks_.erase(tracks_.begin() + i);
                continue;
            }
        }
        ++i;
    }
    for (const auto& t : tracks_)
        if (t->found)
            result.poses.push_back({targets_[t->target]->name, t->smoothed, t->smoothedH, t->goodThisFrame});

    result.milliseconds = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    return result;
}

} // namespace Tovrel::Senvale::Platform
