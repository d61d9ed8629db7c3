// Does a target's rating predict how it tracks? Each picture is shown to the tracker under the standard
// conditions of a hard view (small, tilted, blurred by motion, dim), 1280x720, single thread, and its
// recognition and following measured: frames from appearing to found, share of the frames in view followed
// within 5 px, median corner error. Beside it the picture's stars, now and as the rating gave them before
// (from corner count and spread alone), and how well each orders the pictures by what they did.
//   bench_tracker_rating [FOLDER]   FOLDER: photographs, by default opencv-doc's examples
//                                   (SENVALE_BENCH_DATA=1 scripts/deps.sh); the poor targets are made here.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/SyntheticSequences.h"
#include "platform/ar/TargetFeatures.h"
#include "platform/base/Log.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

constexpr int kAppear = 10, kFrames = 70;
constexpr int kFoundWithin = 10;      // frames: later than this a user has given up on the print
constexpr double kFollowedWithin = 5; // px of mean corner error

struct Condition {
    std::string name;
    std::function<void(SyntheticScene&, SyntheticTarget&)> apply;
};

SyntheticCondition Always() {
    SyntheticCondition c;
    c.fromFrame = 0;
    c.toFrame = kFrames;
    return c;
}

void Gentle(SyntheticTarget& t, double scale, double tiltX = 0) {
    t.path = {Hidden(0), At(kAppear, 620, 350, scale, 0, tiltX), At(kFrames - 1, 660, 370, scale, 3, tiltX)};
}

std::vector<Condition> Conditions() {
    return {
        {"scale 12%", [](auto&, auto& t) { Gentle(t, 0.12); }},
        {"tilt 55 deg", [](auto&, auto& t) { Gentle(t, 0.30, 55); }},
        {"blur 15 px",
         [](auto& s, auto& t) {
             Gentle(t, 0.25);
             auto c = Always();
             c.blurLength = 15;
             c.blurAngle = 20;
             s.conditions.push_back(c);
         }},
        {"dim",
         [](auto& s, auto& t) {
             Gentle(t, 0.25);
             auto c = Always();
             c.contrast = 0.2;
             c.brightness = -60;
             c.noise = 8;
             s.conditions.push_back(c);
         }},
    };
}

struct Measured {
    int latency = -1; // frames from appearing to the first followed frame, -1 never
    double followed = 0;
    double median = -1;
};

Measured Run(const cv::Mat& image, const Condition& c) {
    SyntheticScene scene = TrackerScenes::Scene({1280, 720}, kFrames, 31);
    SyntheticTarget t;
    t.name = "poster";
    t.image = image;
    c.apply(scene, t);
    scene.targets = {t};
    SyntheticCameraSource source(scene);
    ImageTargetTracker tracker;
    std::string error;
    Measured m;
    if (!tracker.AddTarget("poster", image, error))
        return m;
    std::vector<double> errors;
    int inView = 0, good = 0;
    CameraFrame frame;
    while (source.Read(frame)) {
        TrackerFrameResult r = tracker.Process(frame.image, frame.time);
        if (!frame.truth[0].visible)
            continue;
        ++inView;
        const TargetPose* pose = nullptr;
        for (const auto& p : r.poses)
            if (p.tracked)
                pose = &p;
        if (!pose)
            continue;
        if (m.latency < 0)
            m.latency = frame.index - kAppear;
        const double e = CornerError(pose->corners, frame.truth[0].corners);
        errors.push_back(e);
        good += e <= kFollowedWithin;
    }
    m.followed = inView ? double(good) / inView : 0;
    if (!errors.empty()) {
        std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
        m.median = errors[errors.size() / 2];
    }
    return m;
}

// The rating as it was: corner count and spread alone.
int StarsBefore(const TargetRating& r) {
    const double richness = std::min(1.0, r.features / 400.0);
    return std::clamp(int(std::lround(5 * richness * std::min(1.0, r.spread / 0.6))), 0, 5);
}

std::vector<double> Ranks(const std::vector<double>& v) {
    std::vector<size_t> order(v.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
    std::vector<double> rank(v.size());
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]])
            ++j;
        for (size_t k = i; k <= j; ++k)
            rank[order[k]] = (i + j) / 2.0;
        i = j + 1;
    }
    return rank;
}

// Spearman's rank correlation: 1 when one orders the pictures exactly as the other.
double RankAgreement(const std::vector<double>& a, const std::vector<double>& b) {
    const auto ra = Ranks(a), rb = Ranks(b);
    const double ma = std::accumulate(ra.begin(), ra.end(), 0.0) / ra.size();
    const double mb = std::accumulate(rb.begin(), rb.end(), 0.0) / rb.size();
    double num = 0, da = 0, db = 0;
    for (size_t i = 0; i < ra.size(); ++i) {
        num += (ra[i] - ma) * (rb[i] - mb);
        da += (ra[i] - ma) * (ra[i] - ma);
        db += (rb[i] - mb) * (rb[i] - mb);
    }
    return da > 0 && db > 0 ? num / std::sqrt(da * db) : 0;
}

} // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    LogSinks::SetConsole(false); // the tracker warns about every poor picture it is given, once per condition
    const std::string folder = argc > 1 ? argv[1] : "/usr/share/doc/opencv-doc/examples/data";
    std::vector<std::pair<std::string, cv::Mat>> pictures;
    // Photographs of the kinds people print: scenes, faces, objects, a painting, logos and text.
    for (const char* name : {"graf1.png",       "box.png",          "baboon.jpg",
                             "building.jpg",    "fruits.jpg",       "home.jpg",
                             "messi5.jpg",      "starry_night.jpg", "butterfly.jpg",
                             "aero1.jpg",       "board.jpg",        "leuvenA.jpg",
                             "apple.jpg",       "orange.jpg",       "HappyFish.jpg",
                             "LinuxLogo.jpg",   "notes.png",        "pic1.png",
                             "smarties.png",    "squirrel_cls.jpg", "stuff.jpg",
                             "cards.png",       "chicky_512.png",   "blox.jpg",
                             "sudoku.png",      "ela_original.jpg", "licenseplate_motion.jpg",
                             "text_defocus.jpg"}) {
        cv::Mat m = cv::imread(folder + "/" + name, cv::IMREAD_COLOR);
        if (!m.empty())
            pictures.push_back({name, m});
    }
    if (pictures.empty())
        std::printf(
            "(no photographs in %s: SENVALE_BENCH_DATA=1 scripts/deps.sh installs opencv-doc's, or name a "
            "folder)\n",
            folder.c_str());
    // Poor targets of each kind, and a good one to compare with.
    pictures.push_back({"generated poster", ProceduralImage::Target(61, {640, 480})});
    {
        cv::Mat small;
        cv::resize(ProceduralImage::Target(61, {640, 480}), small, {96, 72}, 0, 0, cv::INTER_AREA);
        pictures.push_back({"generated poster, 96x72", small});
        cv::Mat dull;
        ProceduralImage::Target(61, {640, 480}).convertTo(dull, CV_8U, 0.25, 96);
        pictures.push_back({"generated poster, low contrast", dull});
        cv::Mat tiled;
        cv::repeat(ProceduralImage::Target(7, {64, 48}), 10, 10, tiled);
        pictures.push_back({"one pattern repeated", tiled});
        cv::Mat flat = ProceduralImage::Flat({640, 480}, {120, 140, 160});
        pictures.push_back({"flat colour", flat});
    }

    const auto conditions = Conditions();
    std::printf("| picture | size | stars before | stars now | found again (small, tilted, blurred, dim) |");
    for (const auto& c : conditions)
        std::printf(" %s |", c.name.c_str());
    std::printf(" followed |\n|---|---|---|---|---|");
    for (size_t i = 0; i < conditions.size(); ++i)
        std::printf("---|");
    std::printf("---|\n");
    std::vector<double> score, before, now;
    std::vector<double> usedScore, usedBefore, usedNow; // the pictures the tracker takes
    double rateMs = 0, ratingAloneMs = 0;
    int rated = 0;
    for (const auto& [name, picture] : pictures) {
        ImageTargetTracker tracker;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool usable = tracker.AddTarget("poster", picture, error);
        rateMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++rated;
        cv::Mat gray, work;
        Features::ToGray(picture, gray);
        const double s = std::min(2.0, 512.0 / std::max(gray.cols, gray.rows));
        cv::resize(gray, work, {}, s, s, s < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        const auto rateStart = std::chrono::steady_clock::now();
        RateTarget(work);
        ratingAloneMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - rateStart).count();
        const TargetRating rating = usable ? *tracker.Rating("poster") : TargetRating{};
        double sum = 0;
        std::string cells;
        for (const auto& c : conditions) {
            const Measured m = usable ? Run(picture, c) : Measured{};
            // Found late is as good as not found: the user has moved on.
            sum += m.latency < 0 || m.latency > kFoundWithin ? 0 : m.followed;
            char cell[64];
            if (m.latency < 0)
                std::snprintf(cell, sizeof cell, " never |");
            else
                std::snprintf(cell, sizeof cell, " %d, %.0f%%, %.1f px |", m.latency, m.followed * 100,
                              m.median);
            cells += cell;
        }
        score.push_back(sum / conditions.size());
        before.push_back(usable ? StarsBefore(rating) : 0);
        now.push_back(rating.stars);
        if (usable) {
            usedScore.push_back(score.back());
            usedBefore.push_back(before.back());
            usedNow.push_back(now.back());
        }
        std::printf("| %s | %dx%d | %.0f | %d | %s |%s %.0f%% |\n", name.c_str(), picture.cols, picture.rows,
                    before.back(), rating.stars,
                    usable ? (std::to_string(rating.views[0]) + ", " + std::to_string(rating.views[1]) +
                              ", " + std::to_string(rating.views[2]) + ", " + std::to_string(rating.views[3]))
                                 .c_str()
                           : "refused",
                    cells.c_str(), score.back() * 100);
        std::fflush(stdout);
    }
    std::printf(
        "\nrank agreement with what the pictures did (Spearman, 1 = the same order): stars before %.2f, "
        "stars now %.2f\n",
        RankAgreement(score, before), RankAgreement(score, now));
    std::printf("among the %zu pictures the tracker takes: stars before %.2f, stars now %.2f\n",
                usedScore.size(), RankAgreement(usedScore, usedBefore), RankAgreement(usedScore, usedNow));
    std::printf("describing and rating one picture: %.1f ms on average, of which the rating %.1f ms\n",
                rateMs / std::max(1, rated), ratingAloneMs / std::max(1, rated));
    return 0;
}
