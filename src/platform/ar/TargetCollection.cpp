#include "platform/ar/TargetCollection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/DescriptorIndex.h"
#include "platform/base/Cores.h"
#include "platform/base/Log.h"

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;
using namespace TrackerGeometry;

// Descriptors of the collection that one kind of search compares with, and whose feature each row is.
struct TargetCollection::Index {
    DescriptorIndex descriptors;
    std::vector<std::pair<int, int>> owner; // row -> (target, feature)
};

struct TargetCollection::Built {
    std::unique_ptr<Target> target;
    std::string error, warning;
};

namespace {

// A target's pictures for rendering: the working size and its halvings, down to this side.
constexpr int kMaxPictureLevels = 5, kSmallestPictureLevel = 32;
// The coarse search sees every size; a tile of the full-size frame only looks for targets up to this many
// times the smallest, which the coarse search is too coarse for.
constexpr double kTileLargestSide = 2.6;
constexpr int kNeighbours = 3;
constexpr float kMaxMatchDistance = 80;    // of 256 bits
constexpr float kUnrivalledDistance = 50;  // a match without a runner-up must be this close
constexpr double kSameFeatureDistance = 8; // target pixels: a feature found again on a neighbouring level

float Bilinear(const cv::Mat& img, float x, float y) {
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= img.cols || y0 + 1 >= img.rows)
        return -1;
    float fx = x - x0, fy = y - y0;
    const uchar* r0 = img.ptr<uchar>(y0);
    const uchar* r1 = img.ptr<uchar>(y0 + 1);
    return (r0[x0] * (1 - fx) + r0[x0 + 1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x0 + 1] * fx) * fy;
}

} // namespace

TargetCollection::TargetCollection(const TrackerSettings& settings) : settings_(settings) {}

TargetCollection::~TargetCollection() = default;

TargetRating TargetCollection::RateImage(const cv::Mat& image) {
    return RateTarget(image);
}

std::vector<TargetCollection::LookAlike> TargetCollection::LookAlikes() const {
    // Features of every level: a look-alike seen from an angle matches across levels. A large pyramid is cut
    // short, from its smallest levels up, so a collection of thousands is still compared in seconds.
    constexpr int kRowsPerTarget = 600;
    constexpr int kCandidates = 12;         // nearest rows looked at for one of another target
    constexpr float kSameCorner = 50;       // bits of 256
    constexpr int kMinShared = 25;          // matches on one homography, each way
    constexpr double kMinSharedShare = 0.4; // of the matches between the two
    constexpr double kOnPlane = 0.01;       // of the other's longer side: a match on the homography
    std::vector<LookAlike> out;
    if (targets_.size() < 2)
        return out;
    cv::Mat rows;
    std::vector<int> owner, firstRow;
    for (int t = 0; t < Count(); ++t) {
        const FeatureSet& f = targets_[t]->features;
        const int n = std::min(f.Count(), kRowsPerTarget);
        firstRow.push_back(rows.rows);
        if (n > 0)
            rows.push_back(f.descriptors.rowRange(0, n));
        owner.insert(owner.end(), n, t);
    }
    firstRow.push_back(rows.rows);
    DescriptorIndex index;
    index.Build(rows);
    // Matches from each target's features to the nearest feature of another target.
    std::map<std::pair<int, int>, std::pair<std::vector<cv::Point2f>, std::vector<cv::Point2f>>> between;
    for (int t = 0; t < Count(); ++t) {
        if (firstRow[t + 1] == firstRow[t])
            continue;
        std::vector<std::vector<cv::DMatch>> knn;
        index.Knn(rows.rowRange(firstRow[t], firstRow[t + 1]), kCandidates, knn);
        for (size_t q = 0; q < knn.size(); ++q)
            for (const cv::DMatch& m : knn[q]) {
                const int o = owner[m.trainIdx];
                if (o == t)
                    continue;
                if (m.distance <= kSameCorner) {
                    auto& [from, to] = between[{t, o}];
                    from.push_back(targets_[t]->features.points[q]);
                    to.push_back(targets_[o]->features.points[m.trainIdx - firstRow[o]]);
                }
                break;
            }
    }
    std::set<std::pair<int, int>> reported;
    for (const auto& [pair, points] : between) {
        const auto [t, o] = pair;
        const auto& [from, to] = points;
        if (int(from.size()) < kMinShared || reported.count({std::min(t, o), std::max(t, o)}))
            continue;
        const cv::Size other = targets_[o]->size;
        std::vector<uchar> inliers;
        cv::Mat h =
            cv::findHomography(from, to, cv::RANSAC, kOnPlane * std::max(other.width, other.height), inliers);
        const int shared = int(std::count(inliers.begin(), inliers.end(), 1));
        if (h.empty() || shared < kMinShared || shared < kMinSharedShare * double(from.size()))
            continue;
        // One view of a plane keeps a print a convex quadrilateral.
        std::vector<cv::Point2f> corners(targets_[t]->corners.begin(), targets_[t]->corners.end());
        if (!cv::isContourConvex(Project(cv::Matx33d(h), corners)))
            continue;
        reported.insert({std::min(t, o), std::max(t, o)});
        out.push_back({targets_[t]->name, targets_[o]->name, shared});
    }
    return out;
}

bool TargetCollection::Add(const std::string& name, const cv::Mat& image, std::string& error,
                           const std::string& source) {
    std::string warning;
    std::unique_ptr<Target> target = BuildTarget(name, image, source, error, warning);
    return Insert(std::move(target), error, warning);
}

std::string TargetCollection::Label(const std::string& name, const std::string& source) {
    return "Target '" + name + "'" + (source.empty() ? "" : " (" + source + ")");
}

bool TargetCollection::Insert(std::unique_ptr<Target> target, std::string& error, const std::string& warning,
                              bool log) {
    if (target)
        for (const auto& t : targets_)
            if (t->name == target->name) {
                error = Label(target->name, target->source) + " is already in the collection";
                target.reset();
                break;
            }
    if (!target) {
        if (log)
            Log::Error(error);
        return false;
    }
    if (!warning.empty() && log)
        Log::Warning(warning);
    targets_.push_back(std::move(target));
    indexDirty_ = true;
    return true;
}

std::unique_ptr<TargetCollection::Target>
TargetCollection::BuildTarget(const std::string& name, const cv::Mat& image, const std::string& source,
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

bool TargetCollection::MakeTargetModel(Target& target, const cv::Mat& image, const std::string& label,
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
        warning = label + " will track poorly (" + r.Describe() + "; weakest " + r.Weakest() + ")";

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

const TargetCollection::Target& TargetCollection::Unpacked(int t) {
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

void TargetCollection::PackUnless(const std::function<bool(int)>& keep) {
    for (size_t i = 0; i < unpacked_.size();) {
        int t = unpacked_[i];
        if (keep(t)) {
            ++i;
            continue;
        }
        targets_[t]->levels.clear();
        unpacked_.erase(unpacked_.begin() + i);
    }
}

namespace {
std::unique_ptr<TargetCollection::Target> Unreadable(const std::string& path, std::string& error) {
    error = "Target '" + fs::path(path).stem().string() + "' (" + path + ") cannot be read as an image";
    return nullptr;
}

} // namespace

bool TargetCollection::AddFile(const std::string& path, std::string& error) {
    cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
    std::string warning;
    std::unique_ptr<Target> target =
        image.empty() ? Unreadable(path, error)
                      : BuildTarget(fs::path(path).stem().string(), image, path, error, warning);
    return Insert(std::move(target), error, warning);
}

int TargetCollection::AddFolder(const std::string& folder, std::string& error) {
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

int TargetCollection::AddMany(const std::vector<TargetSource>& sources, std::vector<std::string>& errors,
                              bool searchSoon, std::vector<std::string>* warnings) {
    std::vector<Built> built = BuildAll(
        sources.size(),
        [&](size_t i, std::string& error, std::string& warning) {
            return BuildTarget(sources[i].name, sources[i].image, sources[i].source, error, warning);
        },
        [&](size_t i) { return Label(sources[i].name, sources[i].source); });
    int added = 0;
    errors.assign(sources.size(), "");
    if (warnings)
        warnings->assign(sources.size(), "");
    for (size_t i = 0; i < built.size(); ++i)
        if (Insert(std::move(built[i].target), built[i].error, built[i].warning, !warnings)) {
            ++added;
            if (warnings)
                (*warnings)[i] = built[i].warning;
        } else {
            errors[i] = built[i].error;
        }
    if (searchSoon && indexDirty_)
        BuildIndex();
    return added;
}

std::vector<TargetCollection::Built> TargetCollection::BuildAll(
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

int TargetCollection::AddFrom(const TargetCollection& other) {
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

std::vector<std::string> TargetCollection::Names() const {
    std::vector<std::string> names;
    for (const auto& t : targets_)
        names.push_back(t->name);
    return names;
}

const TargetRating* TargetCollection::Rating(const std::string& name) const {
    for (const auto& t : targets_)
        if (t->name == name)
            return &t->rating;
    return nullptr;
}

cv::Size TargetCollection::Size(const std::string& name) const {
    for (const auto& t : targets_)
        if (t->name == name)
            return t->size;
    return {};
}

void TargetCollection::UpdateIndex() {
    if (indexDirty_)
        BuildIndex();
}

void TargetCollection::BuildIndex() {
    indexDirty_ = false;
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

double TargetCollection::Target::Appearance(const cv::Matx33d& h, const GrayView& view) const {
    // Judged at half size, where noise averages out, unless the target is small.
    const bool small = QuadSize(ProjectCorners(h, corners)) < kFullSizeBelow;
    std::vector<cv::Point2f> projected = Project(h, samplePoints);
    double sumA = 0, sumB = 0, sumAB = 0, sumAA = 0, sumBB = 0;
    int n = 0;
    cv::Point2f offset(float(view.offset.x), float(view.offset.y));
    for (size_t i = 0; i < projected.size(); ++i) {
        cv::Point2f p = projected[i] - offset;
        float v = small ? Bilinear(view.gray, p.x, p.y) : Bilinear(view.half, p.x * 0.5f, p.y * 0.5f);
        if (v < 0)
            continue;
        double a = sampleValues[i];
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

void TargetCollection::MatchFeatures(const FeatureSet& frame, Sizes sizes, const std::vector<char>& wanted,
                                     std::vector<Match>& out) const {
    const Index* chosen = sizes == Sizes::All ? coarseIndex_.get() : fineIndex_.get();
    if (!chosen)
        return;
    const Index& index = *chosen;
    if (index.descriptors.Rows() == 0 || frame.Count() == 0)
        return;
    std::vector<std::vector<cv::DMatch>> knn;
    index.descriptors.Knn(frame.descriptors, kNeighbours, knn);
    CV_Assert(knn.size() == size_t(frame.Count()));
    std::vector<cv::DMatch> candidates;
    for (size_t q = 0; q < knn.size(); ++q) {
        // A hashed index may return fewer neighbours than asked, or none.
        candidates.clear();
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

} // namespace Tovrel::Senvale::Platform
