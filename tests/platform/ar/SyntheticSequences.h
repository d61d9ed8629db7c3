/*
 * Builds reproducible scenes and runs a tracker over them, keeping truth and result side by side
 * for each frame. Scene and Target make the parts, At and Hidden the keyframes, and HandShake a
 * complete shaking sequence. A test typically registers the scene's targets with AddAll, collects
 * records with RunSequence, then questions them through FrameRecord, FirstEvent and CornerError.
 */
#pragma once
// Scenes and measures shared by the tracker's tests and benchmarks.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/ar/ImageTargetTracker.h"
#include "platform/ar/ProceduralImage.h"
#include "platform/ar/SyntheticCameraSource.h"

namespace Tovrel::Senvale::Platform::TrackerScenes {

// The one seed fixes both the background picture and the scene's own seed, so equal arguments give
// equal scenes.
inline SyntheticScene Scene(cv::Size size, int frames, std::uint64_t seed = 1) {
    SyntheticScene scene;
    scene.size = size;
    scene.frames = frames;
    scene.seed = seed;
    scene.background = ProceduralImage::Background(seed, size);
    return scene;
}

inline SyntheticTarget Target(const std::string& name, std::uint64_t seed, cv::Size size = {480, 360}) {
    SyntheticTarget t;
    t.name = name;
    t.image = ProceduralImage::Target(seed, size);
    return t;
}

inline SyntheticKeyframe Hidden(double frame) {
    return {frame, false, std::nullopt, {}};
}

// x and y are the centre in frame pixels, scale is the share of the frame height, and the angles
// are in degrees.
inline SyntheticKeyframe At(double frame, double x, double y, double scale, double rotation = 0,
                            double tiltX = 0, double tiltY = 0) {
    return {frame, true, SyntheticPose{{x, y}, scale, rotation, tiltX, tiltY}, {}};
}

// A hand-held camera shaking: from frame 5 on the target jumps 20 to 40 px per frame in a new direction
// (turning back towards the middle at the edges), blurred along each jump as by a shutter open `shutter`
// of the frame time. The target is named "poster".
inline SyntheticScene HandShake(cv::Size size, int frames, std::uint64_t seed, double turnDegrees = 0,
                                double shutter = 0.5) {
    SyntheticScene scene = Scene(size, frames, seed);
    SyntheticTarget t = Target("poster", 29, {640, 480});
    // Fixed on purpose of the parameter seed: another seed changes the background but leaves the
    // path and the jumps alone.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> step(20, 40), turn(-CV_PI, CV_PI);
    double x = size.width / 2.0, y = size.height / 2.0;
    t.path = {Hidden(0), At(5, x, y, 0.4)};
    for (int f = 6; f < frames; ++f) {
        // The direction is drawn before the length. Swapping the two draws would change the whole
        // path.
        double a = turn(rng), d = step(rng);
        double nx = x + d * std::cos(a), ny = y + d * std::sin(a);
        // Each axis turns back by itself, which keeps the centre within 240 and 110 px of the
        // middle. In a 640 wide frame, x = 550 with a step of +30 would reach 580, 260 from the
        // middle, so it goes to 520 instead.
        x = std::abs(nx - size.width / 2.0) > 240 ? x - d * std::cos(a) : nx;
        y = std::abs(ny - size.height / 2.0) > 110 ? y - d * std::sin(a) : ny;
        t.path.push_back(At(f, x, y, 0.4, turnDegrees * std::sin(f * 0.3)));
        SyntheticCondition blur;
        // One condition per jump, valid for that frame alone. A 30 px jump at shutter 0.5 gives a
        // 15 px blur.
        blur.fromFrame = blur.toFrame = f;
        blur.blurLength = d * shutter;
        blur.blurAngle = a * 180 / CV_PI;
        scene.conditions.push_back(blur);
    }
    scene.targets.push_back(t);
    return scene;
}

// Mean distance in pixels between corners of the same number, so a pose found a quarter turn off
// scores badly even if its outline fits. truth needs at least four points.
inline double CornerError(const TargetCorners& found, const std::vector<cv::Point2f>& truth) {
    double e = 0;
    for (int i = 0; i < 4; ++i)
        e += std::hypot(found[i].x - truth[i].x, found[i].y - truth[i].y);
    return e / 4;
}

inline bool FullyInside(const TargetTruth& truth, cv::Size size) {
    if (!truth.visible)
        return false;
    // Points exactly on the border count as inside.
    for (const auto& p : truth.corners)
        if (p.x < 0 || p.y < 0 || p.x > size.width || p.y > size.height)
            return false;
    return true;
}

struct FrameRecord {
    int index = 0;
    std::vector<TargetTruth> truth;
    TrackerFrameResult result;

    // Points into this record, so it is valid only while the record lives and its poses are
    // unchanged; null when the target has no pose in this frame.
    const TargetPose* Pose(const std::string& name) const {
        for (const auto& p : result.poses)
            if (p.name == name)
                return &p;
        return nullptr;
    }
    const TargetTruth* Truth(const std::string& name) const {
        for (const auto& t : truth)
            if (t.name == name)
                return &t;
        return nullptr;
    }
    bool Has(TargetEvent::Kind kind, const std::string& name) const {
        for (const auto& e : result.events)
            if (e.kind == kind && e.name == name)
                return true;
        return false;
    }
};

// Feeds every frame of the source to the tracker.
inline std::vector<FrameRecord> RunSequence(ImageTargetTracker& tracker, SyntheticCameraSource& source) {
    // Starts wherever the source stands, so a source already read to its end gives no records.
    std::vector<FrameRecord> records;
    CameraFrame frame;
    while (source.Read(frame)) {
        FrameRecord r;
        r.index = frame.index;
        r.truth = frame.truth;
        r.result = tracker.Process(frame.image, frame.time);
        records.push_back(std::move(r));
    }
    return records;
}

// First frame at or after from where an event of that kind was reported for name.
inline std::optional<int> FirstEvent(const std::vector<FrameRecord>& records, TargetEvent::Kind kind,
                                     const std::string& name, int from = 0) {
    // Relies on the records being in frame order, as RunSequence leaves them. The answer is a
    // frame index, not a place in the vector.
    for (const auto& r : records)
        if (r.index >= from && r.Has(kind, name))
            return r.index;
    return std::nullopt;
}

// Throws on the first target refused, with those before it already added. Returns the same tracker
// so that the call can be nested in another.
inline ImageTargetTracker& AddAll(ImageTargetTracker& tracker, const SyntheticScene& scene) {
    for (const auto& t : scene.targets) {
        std::string error;
        if (!tracker.AddTarget(t.name, t.image, error))
            throw std::runtime_error(error);
    }
    return tracker;
}

} // namespace Tovrel::Senvale::Platform::TrackerScenes
