#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <opencv2/core.hpp>

#include "platform/ar/CameraSource.h"

namespace Tovrel::Senvale::Platform {

// Opens "synthetic:FILE.json" (jsonPath is FILE.json). On failure returns nullptr and sets error.
std::unique_ptr<CameraSource> MakeSyntheticCameraSource(const std::string& jsonPath, std::string& error);

// A synthetic camera: target images drawn by perspective warp over a background along scripted paths, with
// per-frame image conditions, and the true corners of every target in every frame. Frames depend only on the
// description and the frame index, so a sequence is the same on every run and machine.
//
// JSON form (relative file names are resolved against the JSON file's folder):
// {
//   "width": 1280, "height": 720, "fps": 30, "frames": 600, "seed": 1,
//   "background": {"image": "room.png"}            // scaled to the frame size
//              | {"generate": "texture", "seed": 7} // also "noise" (with "sigma") or "flat" (with "color")
//              ,                                    // default: generated texture from the scene's seed
//   "targets": [{
//     "name": "poster",                             // default: the image file's stem
//     "image": "poster.png" | "generate": {"seed": 3, "width": 640, "height": 480},
//     "path": [                                     // keyframes, by "frame" (may be fractional) or "t"
//     seconds
//       {"frame": 0,   "visible": false},
//       {"frame": 10,  "pose": {"center": [640, 360], "scale": 0.4, "rotation": 0, "tiltX": 0, "tiltY": 0}},
//       {"frame": 60,  "corners": [[400, 200], [880, 210], [870, 560], [410, 550]]},
//       {"t": 4.5,     "pose": {"center": [1600, 360], "scale": 0.4}}
//     ]
//   }],
//   "conditions": [                                 // each applies to frames from..to (inclusive)
//     {"from": 100, "to": 160, "blur": {"length": 9, "angle": 0}, "noise": 8, "brightness": -30,
//      "contrast": 0.6, "occlusion": {"target": "poster", "share": 0.3, "side": "right"},
//      "background": {"seed": 9}}                  // the generated texture of that seed behind the targets
//   ]
// }
// Pose: "center" in camera pixels; "scale" is the target's height as a share of the frame height when seen
// face-on; "rotation" (degrees, in the image plane, clockwise), "tiltX" (degrees about the target's
// horizontal axis, positive tips its top away), "tiltY" (about its vertical axis, positive turns its right
// side away). The view is a pinhole camera with focal length equal to the frame width.
// Between two keyframes the path is interpolated linearly, in pose terms when both are poses, otherwise by
// corners; before the first and after the last keyframe it holds. "visible": false hides the target from
// that keyframe until the next keyframe (it appears or vanishes at once). Occlusion covers the given share of
// the target's area with a flat rectangle lying on the target, from the given side (left/right/top/bottom).
// Noise is gaussian with the given sigma (grey levels), brightness is added, contrast scales about mid grey;
// blur is motion blur along the angle (degrees) over the given length in pixels.

struct SyntheticPose {
    cv::Point2d center{640, 360};
    double scale = 0.4;
    double rotation = 0;
    double tiltX = 0;
    double tiltY = 0;
};

struct SyntheticKeyframe {
    double frame = 0;
    bool visible = true;
    std::optional<SyntheticPose> pose; // one of pose or corners for a visible keyframe
    std::vector<cv::Point2f> corners;  // TL, TR, BR, BL in camera pixels
};

struct SyntheticTarget {
    std::string name;
    cv::Mat image; // BGR
    std::vector<SyntheticKeyframe> path;
};

struct SyntheticOcclusion {
    std::string target;
    double share = 0.3;
    std::string side = "right";
};

struct SyntheticCondition {
    int fromFrame = 0;
    int toFrame = 0;
    double blurLength = 0;
    double blurAngle = 0;
    double noise = 0;
    double brightness = 0;
    double contrast = 1;
    std::optional<SyntheticOcclusion> occlusion;
    std::optional<std::uint64_t> backgroundSeed; // another generated background in place of the scene's
};

struct SyntheticScene {
    cv::Size size{1280, 720};
    double fps = 30;
    int frames = 300;
    std::uint64_t seed = 1;
    cv::Mat background; // BGR; empty means a generated texture from seed
    std::vector<SyntheticTarget> targets;
    std::vector<SyntheticCondition> conditions;

    // Parses the JSON form above. Throws std::runtime_error with a clear text on a bad description.
    static SyntheticScene FromJson(const nlohmann::json& json, const std::string& baseDir);
    // Corners of a pose for a target image of the given size in a frame of the given size.
    static std::vector<cv::Point2f> PoseCorners(const SyntheticPose& pose, cv::Size imageSize,
                                                cv::Size frameSize);
};

class SyntheticCameraSource : public CameraSource {
public:
    explicit SyntheticCameraSource(SyntheticScene scene, std::string description = "synthetic scene");

    bool Read(CameraFrame& frame) override;
    cv::Size FrameSize() const override { return scene_.size; }
    double FramesPerSecond() const override { return scene_.fps; }
    std::string Describe() const override { return description_; }

    // Any frame, in any order; Read() is Render() of the next index.
    void Render(int index, CameraFrame& frame) const;
    // Truth only, without drawing.
    std::vector<TargetTruth> Truth(int index) const;
    int FrameCount() const { return scene_.frames; }
    const SyntheticScene& Scene() const { return scene_; }

private:
    // Where target t is at frame index, or nothing when hidden.
    std::optional<std::vector<cv::Point2f>> CornersAt(const SyntheticTarget& target, double index) const;

    SyntheticScene scene_;
    std::vector<cv::Mat> conditionBackgrounds_; // per condition, empty when it keeps the scene's
    std::string description_;
    int next_ = 0;
};

} // namespace Tovrel::Senvale::Platform
