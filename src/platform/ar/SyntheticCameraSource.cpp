/*
 * Renders a camera sequence from a JSON scene description, together with the true corners of each
 * target. FromJson checks the description and loads or generates its pictures, and throws on what
 * it refuses; MakeSyntheticCameraSource turns that into an error text. The constructor prepares
 * the backgrounds and sorts the keyframes, which CornersAt relies on. Read then renders frame
 * after frame: Truth places the targets through CornersAt, and Render draws them over the
 * background and applies the active conditions. Random values are seeded from the scene, so a
 * frame comes out the same each time.
 */
#include "platform/ar/SyntheticCameraSource.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ar/ProceduralImage.h"

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A whole-number field, refused (not wrapped or cut) when it is not a number or lies outside int's range.
int IntField(const json& j, const char* key, int fallback) {
    if (!j.contains(key))
        return fallback;
    const json& v = j[key];
    if (!v.is_number())
        throw std::runtime_error(std::string("\"") + key + "\" must be a number");
    double d = v.get<double>();
    // Written as a negated test so that NaN is refused as well. 1e12 is refused too.
    if (!(d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()))
        throw std::runtime_error(std::string("\"") + key + "\" is out of range");
    // A fraction within the range is cut towards zero: 12.7 becomes 12.
    return v.is_number_integer() ? int(v.get<std::int64_t>()) : int(d);
}

// A seed: a whole number from 0 (a real number such as 8.2e47 has no seed it could be cut to).
std::uint64_t SeedField(const json& j, const char* key, std::uint64_t fallback) {
    if (!j.contains(key))
        return fallback;
    const json& v = j[key];
    // The parser stores whole numbers from 0 as unsigned; the second test admits a signed value
    // that a json object built in code may hold. 5.0 is a real number and is refused.
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        throw std::runtime_error(std::string("\"") + key + "\" must be a whole number from 0");
    return v.get<std::uint64_t>();
}

constexpr double kDegrees = CV_PI / 180.0;

// Spreads a seed and a salt over all 64 bits with the SplitMix64 steps, so that close seeds or
// salts give unrelated generators. The + 1 makes salt 0 change the seed too.
std::uint64_t MixSeed(std::uint64_t seed, std::uint64_t salt) {
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (salt + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Clockwise from the top left. PoseCorners and the corners in a scene must keep this order, as
// getPerspectiveTransform pairs the points by position.
std::vector<cv::Point2f> ImageCorners(cv::Size size) {
    float w = float(size.width), h = float(size.height);
    return {{0, 0}, {w, 0}, {w, h}, {0, h}};
}

cv::Mat LoadImage(const std::string& file, const std::string& baseDir) {
    fs::path path(file);
    // Relative names count from the folder of the scene file, not from the working directory.
    if (path.is_relative() && !baseDir.empty())
        path = fs::path(baseDir) / path;
    cv::Mat image = cv::imread(path.string(), cv::IMREAD_COLOR);
    if (image.empty())
        throw std::runtime_error("cannot read image " + path.string());
    return image;
}

// what names the value in the error message.
cv::Point2f ReadPoint(const json& j, const std::string& what) {
    if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number())
        throw std::runtime_error(what + " must be an [x, y] pair");
    return {j[0].get<float>(), j[1].get<float>()};
}

// Fields left out keep their defaults. The scale must be above 0 because PoseCorners takes it as
// the target's height in frame heights.
SyntheticPose ReadPose(const json& j) {
    SyntheticPose pose;
    if (!j.is_object())
        throw std::runtime_error("a pose must be an object");
    if (j.contains("center")) {
        cv::Point2f c = ReadPoint(j["center"], "pose center");
        pose.center = {c.x, c.y};
    }
    pose.scale = j.value("scale", pose.scale);
    pose.rotation = j.value("rotation", 0.0);
    pose.tiltX = j.value("tiltX", 0.0);
    pose.tiltY = j.value("tiltY", 0.0);
    if (!(pose.scale > 0))
        throw std::runtime_error("pose scale must be positive");
    return pose;
}

cv::Mat MotionBlurKernel(double length, double angle) {
    // Rounded up and made odd, so that the kernel has a middle cell: a length of 8 gives 9, and
    // 9.2 gives 11.
    int size = int(std::ceil(length)) | 1;
    cv::Mat kernel = cv::Mat::zeros(size, size, CV_32F);
    double c = (size - 1) / 2.0, dx = std::cos(angle * kDegrees), dy = std::sin(angle * kDegrees);
    // Four samples for each cell of the side, close enough together to leave no gap in the line.
    int steps = size * 4;
    for (int i = 0; i <= steps; ++i) {
        // Runs from one end of the stroke to the other about the middle: for a length of 9, from
        // -4 to 4, which fills nine cells at angle 0.
        double s = (double(i) / steps - 0.5) * (length - 1);
        int x = int(std::lround(c + s * dx)), y = int(std::lround(c + s * dy));
        if (x >= 0 && y >= 0 && x < size && y < size)
            kernel.at<float>(y, x) += 1.f;
    }
    // The weights must add up to 1, or the blur would change the brightness. The sum is not 0, as
    // the sample at s = 0 hits the middle cell.
    kernel /= cv::sum(kernel)[0];
    return kernel;
}

} // namespace

std::vector<cv::Point2f> SyntheticScene::PoseCorners(const SyntheticPose& pose, cv::Size imageSize,
                                                     cv::Size frameSize) {
    // The focal length is the frame width and the target's centre lies at that same depth, so an
    // untilted target is drawn at its plain size. A 640x480 image at scale 0.5 in a 1280x720 frame
    // is 360 high and 480 wide, with corners 240 and 180 pixels from the centre.
    double f = frameSize.width;
    double h = pose.scale * frameSize.height;
    double w = h * imageSize.width / std::max(1, imageSize.height);
    double ty = pose.tiltY * kDegrees, tx = pose.tiltX * kDegrees, r = pose.rotation * kDegrees;
    std::vector<cv::Point2f> out;
    for (auto [u, v] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}) {
        double x = u * w, y = v * h, z = 0;
        // Turn about the vertical axis, then tip about the horizontal one, then roll in the image plane.
        double x1 = x * std::cos(ty), z1 = x * std::sin(ty);
        // A positive tiltY moves the right edge away from the viewer, a positive tiltX the top
        // edge.
        double y2 = y * std::cos(tx), z2 = z1 - y * std::sin(tx);
        double x3 = x1 * std::cos(r) - y2 * std::sin(r), y3 = x1 * std::sin(r) + y2 * std::cos(r);
        // The depth stays at a tenth of the focal length or more, so a large, steeply tilted
        // target cannot reach or pass the camera, where the division would blow up or flip the
        // corner.
        z = std::max(f + z2, 0.1 * f);
        out.emplace_back(float(pose.center.x + f * x3 / z), float(pose.center.y + f * y3 / z));
    }
    return out;
}

SyntheticScene SyntheticScene::FromJson(const json& j, const std::string& baseDir) {
    if (!j.is_object())
        throw std::runtime_error("the scene must be a JSON object");
    SyntheticScene scene;
    scene.size = {IntField(j, "width", 1280), IntField(j, "height", 720)};
    scene.fps = j.value("fps", 30.0);
    scene.frames = IntField(j, "frames", 300);
    scene.seed = SeedField(j, "seed", 1);
    // Checked before any picture is generated, as the size decides how much memory each one takes.
    if (scene.size.width < 16 || scene.size.height < 16 || scene.size.width > 8192 ||
        scene.size.height > 8192)
        throw std::runtime_error("frame size must be between 16 and 8192 pixels");
    // Frame times are divided by fps, so it must be above 0.
    if (!(scene.fps > 0) || scene.fps > 1000)
        throw std::runtime_error("fps must be between 0 and 1000");
    if (scene.frames < 0)
        throw std::runtime_error("frames must not be negative");

    // Without this key the background stays empty, and the constructor of SyntheticCameraSource
    // generates one from the scene's seed.
    if (j.contains("background")) {
        const json& b = j["background"];
        if (b.contains("image")) {
            // Kept at its own size here; the constructor resizes it to the frame.
            scene.background = LoadImage(b["image"].get<std::string>(), baseDir);
        } else {
            std::string kind = b.value("generate", std::string("texture"));
            std::uint64_t seed = SeedField(b, "seed", scene.seed);
            if (kind == "texture")
                scene.background = ProceduralImage::Background(seed, scene.size);
            else if (kind == "noise")
                scene.background = ProceduralImage::Noise(seed, scene.size, b.value("sigma", 40.0));
            else if (kind == "flat") {
                // Mid grey unless "color" is an array of at least three values, taken as blue,
                // green, red.
                cv::Scalar colour(128, 128, 128);
                if (b.contains("color") && b["color"].is_array() && b["color"].size() >= 3)
                    colour = {b["color"][0].get<double>(), b["color"][1].get<double>(),
                              b["color"][2].get<double>()};
                scene.background = ProceduralImage::Flat(scene.size, colour);
            } else
                throw std::runtime_error("unknown background kind \"" + kind + "\"");
        }
    }

    double fps = scene.fps;
    // Gives a keyframe's position in frames. "frame" wins over "t", which is in seconds: 1.5 at 30
    // fps is frame 45.
    auto frameOf = [fps](const json& k) {
        if (k.contains("frame"))
            return k["frame"].get<double>();
        if (k.contains("t"))
            return k["t"].get<double>() * fps;
        throw std::runtime_error("a keyframe needs \"frame\" or \"t\"");
    };

    for (const json& t : j.value("targets", json::array())) {
        SyntheticTarget target;
        if (t.contains("image")) {
            std::string file = t["image"].get<std::string>();
            target.image = LoadImage(file, baseDir);
            target.name = fs::path(file).stem().string();
        } else if (t.contains("generate")) {
            const json& g = t["generate"];
            cv::Size size(IntField(g, "width", 640), IntField(g, "height", 480));
            if (size.width < 16 || size.height < 16 || size.width > 8192 || size.height > 8192)
                throw std::runtime_error("a generated target's size must be between 16 and 8192 pixels");
            target.image = ProceduralImage::Target(SeedField(g, "seed", 1), size);
        } else {
            throw std::runtime_error("a target needs \"image\" or \"generate\"");
        }
        // An explicit name replaces the file's stem; a generated target has no stem to fall back
        // on, so the name is required there.
        target.name = t.value("name", target.name);
        if (target.name.empty())
            throw std::runtime_error("a generated target needs a \"name\"");
        for (const json& k : t.value("path", json::array())) {
            SyntheticKeyframe key;
            key.frame = frameOf(k);
            key.visible = k.value("visible", true);
            // A pose wins when corners are given too. A hidden keyframe may have neither, as its
            // place is not asked for.
            if (k.contains("pose"))
                key.pose = ReadPose(k["pose"]);
            else if (k.contains("corners")) {
                // Exactly four, because CornersAt blends the corners by index and Render needs
                // four point pairs.
                if (!k["corners"].is_array() || k["corners"].size() != 4)
                    throw std::runtime_error("keyframe corners must be four [x, y] pairs");
                for (const json& p : k["corners"])
                    key.corners.push_back(ReadPoint(p, "a corner"));
            } else if (key.visible)
                throw std::runtime_error("a visible keyframe needs \"pose\" or \"corners\"");
            target.path.push_back(std::move(key));
        }
        scene.targets.push_back(std::move(target));
    }

    // Each background is a whole frame held for the run: a description may not ask for endless ones.
    constexpr size_t kMaxConditionBackgrounds = 16;
    std::set<std::uint64_t> backgroundSeeds;
    for (const json& c : j.value("conditions", json::array())) {
        SyntheticCondition cond;
        cond.fromFrame = IntField(c, "from", 0);
        // Both ends are included in Render. The default is one past the last frame index, so the
        // condition runs to the end of the sequence.
        cond.toFrame = IntField(c, "to", scene.frames);
        if (c.contains("blur")) {
            cond.blurLength = c["blur"].value("length", 0.0);
            cond.blurAngle = c["blur"].value("angle", 0.0);
        }
        cond.noise = c.value("noise", 0.0);
        cond.brightness = c.value("brightness", 0.0);
        cond.contrast = c.value("contrast", 1.0);
        if (c.contains("occlusion")) {
            const json& o = c["occlusion"];
            SyntheticOcclusion occ;
            occ.target = o.value("target", std::string());
            occ.share = std::clamp(o.value("share", 0.3), 0.0, 1.0);
            occ.side = o.value("side", std::string("right"));
            if (occ.side != "left" && occ.side != "right" && occ.side != "top" && occ.side != "bottom")
                throw std::runtime_error("occlusion side must be left, right, top or bottom");
            cond.occlusion = occ;
        }
        if (c.contains("background")) {
            const json& b = c["background"];
            if (!b.is_object() || !b.contains("seed") || !b["seed"].is_number_integer() ||
                b["seed"].get<std::int64_t>() < 0)
                throw std::runtime_error("a condition's background needs a \"seed\" (a whole number from 0)");
            cond.backgroundSeed = b["seed"].get<std::uint64_t>();
            // A set, so that conditions sharing a seed count once. The limit is tested here,
            // before the constructor generates any of the pictures; at 1280x720 each takes about
            // 2.8 MB.
            backgroundSeeds.insert(*cond.backgroundSeed);
            if (backgroundSeeds.size() > kMaxConditionBackgrounds)
                throw std::runtime_error("at most " + std::to_string(kMaxConditionBackgrounds) +
                                         " different condition backgrounds");
        }
        // The blur length sets the side of a square kernel, so its limit bounds the work per
        // pixel.
        if (cond.blurLength > 200 || cond.noise < 0 || cond.contrast < 0)
            throw std::runtime_error("condition values out of range");
        scene.conditions.push_back(cond);
    }
    return scene;
}

std::unique_ptr<CameraSource> MakeSyntheticCameraSource(const std::string& jsonPath, std::string& error) {
    std::ifstream in(jsonPath);
    if (!in) {
        error = "synthetic:" + jsonPath + ": cannot open the scene file";
        return nullptr;
    }
    // Covers parsing, the checks in FromJson and the constructor, so a caller gets nullptr and a
    // text for a failure in any of them.
    try {
        json j = json::parse(in);
        std::string baseDir = fs::path(jsonPath).parent_path().string();
        return std::make_unique<SyntheticCameraSource>(SyntheticScene::FromJson(j, baseDir),
                                                       "synthetic:" + jsonPath);
    } catch (const std::exception& e) {
        error = "synthetic:" + jsonPath + ": " + e.what();
        return nullptr;
    }
}

SyntheticCameraSource::SyntheticCameraSource(SyntheticScene scene, std::string description)
    : scene_(std::move(scene)), description_(std::move(description)) {
    if (scene_.background.empty())
        scene_.background = ProceduralImage::Background(scene_.seed, scene_.size);
    else if (scene_.background.size() != scene_.size)
        cv::resize(scene_.background, scene_.background, scene_.size, 0, 0, cv::INTER_AREA);
    // One picture per seed, shared by the conditions that ask for it.
    std::map<std::uint64_t, cv::Mat> made;
    // conditionBackgrounds_ gets one entry per condition, in the same order, since Render looks it
    // up by the condition's index. An empty entry means the condition keeps the current
    // background. Copies of a cv::Mat share their pixels, so the map's pictures are not
    // duplicated.
    for (const auto& c : scene_.conditions) {
        if (c.backgroundSeed && !made.count(*c.backgroundSeed))
            made[*c.backgroundSeed] = ProceduralImage::Background(*c.backgroundSeed, scene_.size);
        conditionBackgrounds_.push_back(c.backgroundSeed ? made[*c.backgroundSeed] : cv::Mat());
    }
    // CornersAt needs keyframes in rising order. The stable sort keeps those of one frame in the
    // order given, which lets a pair of them make a jump.
    for (auto& target : scene_.targets)
        std::stable_sort(
            target.path.begin(), target.path.end(),
            [](const SyntheticKeyframe& a, const SyntheticKeyframe& b) { return a.frame < b.frame; });
}

bool SyntheticCameraSource::Read(CameraFrame& frame) {
    // Serves indices 0 to frames - 1; a scene with 0 frames ends at once.
    if (next_ >= scene_.frames)
        return false;
    Render(next_++, frame);
    return true;
}

// Gives the target's corners at a frame, or nothing when it has no path or is hidden then. Before
// the first and after the last keyframe, that keyframe holds.
std::optional<std::vector<cv::Point2f>> SyntheticCameraSource::CornersAt(const SyntheticTarget& target,
                                                                         double index) const {
    const auto& path = target.path;
    if (path.empty())
        return std::nullopt;
    cv::Size imageSize = target.image.size();
    auto cornersOf = [&](const SyntheticKeyframe& k) {
        return k.pose ? SyntheticScene::PoseCorners(*k.pose, imageSize, scene_.size) : k.corners;
    };
    if (index <= path.front().frame)
        return path.front().visible ? std::optional(cornersOf(path.front())) : std::nullopt;
    if (index >= path.back().frame)
        return path.back().visible ? std::optional(cornersOf(path.back())) : std::nullopt;
    // Here the index lies strictly between the first and last keyframes, so the search stops
    // before the last one and i + 1 exists. Of several keyframes on one frame the last is taken:
    // with two at 30, frame 29 still heads for the first and frame 30 starts from the second.
    size_t i = 0;
    while (i + 1 < path.size() && path[i + 1].frame <= index)
        ++i;
    const SyntheticKeyframe& a = path[i];
    const SyntheticKeyframe& b = path[i + 1];
    if (!a.visible)
        return std::nullopt;
    // There is nothing to move towards, so the target stands still until the hidden keyframe is
    // reached.
    if (!b.visible)
        return cornersOf(a);
    // Share of the way from a to b: with keyframes at 30 and 60, frame 45 gives 0.5.
    double f = (index - a.frame) / std::max(1e-9, b.frame - a.frame);
    if (a.pose && b.pose) {
        // The pose values are blended, not the corners, so that the target stays a proper view of
        // a rectangle. In a turn from 0 to 180 degrees, blended corners would shrink to a point
        // half way. The rotation is a plain number here: 350 to 10 turns back through 340 degrees.
        SyntheticPose p;
        p.center = a.pose->center + (b.pose->center - a.pose->center) * f;
        p.scale = a.pose->scale + (b.pose->scale - a.pose->scale) * f;
        p.rotation = a.pose->rotation + (b.pose->rotation - a.pose->rotation) * f;
        p.tiltX = a.pose->tiltX + (b.pose->tiltX - a.pose->tiltX) * f;
        p.tiltY = a.pose->tiltY + (b.pose->tiltY - a.pose->tiltY) * f;
        return SyntheticScene::PoseCorners(p, imageSize, scene_.size);
    }
    // With corners on either side, each corner moves in a straight line; a pose on the other side
    // is turned into corners first.
    std::vector<cv::Point2f> ca = cornersOf(a), cb = cornersOf(b), out(4);
    for (int k = 0; k < 4; ++k)
        out[k] = ca[k] + (cb[k] - ca[k]) * float(f);
    return out;
}

// Gives one entry per target in scene order, hidden ones included, because Render finds a target's
// truth by its index.
std::vector<TargetTruth> SyntheticCameraSource::Truth(int index) const {
    std::vector<TargetTruth> truth;
    std::vector<cv::Point2f> frameRect = ImageCorners(scene_.size);
    for (const auto& target : scene_.targets) {
        TargetTruth t;
        t.name = target.name;
        if (auto corners = CornersAt(target, index)) {
            t.corners = *corners;
            std::vector<cv::Point2f> overlap;
            std::vector<cv::Point2f> hull;
            // The hull puts the corners into a consistent convex outline, which the intersection
            // needs. A target counts as visible when more than one square pixel lies in the frame;
            // occlusion is not considered, and corners outside the frame are still reported.
            cv::convexHull(t.corners, hull);
            t.visible = cv::intersectConvexConvex(hull, frameRect, overlap) > 1.0f;
        }
        truth.push_back(std::move(t));
    }
    return truth;
}

// Draws in a fixed order: background, then each target with its occlusion, then blur, contrast and
// noise over the whole picture. A later target covers earlier ones and their occlusion patches.
void SyntheticCameraSource::Render(int index, CameraFrame& frame) const {
    frame.index = index;
    frame.time = index / scene_.fps;
    frame.truth = Truth(index);
    cv::Rect frameRect({0, 0}, scene_.size);
    std::vector<const SyntheticCondition*> active;
    const cv::Mat* background = &scene_.background;
    for (size_t i = 0; i < scene_.conditions.size(); ++i) {
        const auto& c = scene_.conditions[i];
        if (index < c.fromFrame || index > c.toFrame)
            continue;
        active.push_back(&c);
        // When several active conditions bring a background, the last in the list wins.
        if (!conditionBackgrounds_[i].empty())
            background = &conditionBackgrounds_[i];
    }
    // A copy, as the drawing below would otherwise stay in the stored background for later frames.
    cv::Mat image = background->clone();

    for (size_t t = 0; t < scene_.targets.size(); ++t) {
        const SyntheticTarget& target = scene_.targets[t];
        const TargetTruth& truth = frame.truth[t];
        if (!truth.visible)
            continue;
        // Maps pixels of the target image to pixels of the frame; the occlusion below uses it too.
        cv::Mat h = cv::getPerspectiveTransform(ImageCorners(target.image.size()), truth.corners);
        cv::Rect roi = cv::boundingRect(truth.corners) & frameRect;
        // One pixel more on each side leaves room for the soft edge, then the box is clipped to
        // the frame again.
        roi = cv::Rect(roi.x - 1, roi.y - 1, roi.width + 2, roi.height + 2) & frameRect;
        if (roi.empty())
            continue;
        // Moves the origin to the corner of roi, so that only this part is warped: with roi at
        // (100, 50), frame point (130, 70) lands on (30, 20).
        cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1);
        cv::Mat m = shift * h;
        cv::Mat warped, alpha;
        cv::warpPerspective(target.image, warped, m, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        // A picture of ones, warped the same way, gives the target's cover of each pixel: 1
        // inside, 0 outside and fractions along the edge. beta is the rest, left to what is
        // already there.
        cv::Mat ones(target.image.size(), CV_32F, cv::Scalar(1));
        cv::warpPerspective(ones, alpha, m, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::Mat beta = 1.0 - alpha;
        // A view into image, so the blend writes straight into the frame.
        cv::Mat region = image(roi);
        cv::blendLinear(warped, region, alpha, beta, region);

        for (const SyntheticCondition* c : active) {
            // An occlusion without a target name applies to every target.
            if (!c->occlusion || (!c->occlusion->target.empty() && c->occlusion->target != target.name))
                continue;
            const auto& o = *c->occlusion;
            // The patch is laid out in the target's own pixels: a share of 0.3 on the right of a
            // 640 wide image covers 448 to 640. Mapped through h, it then follows the target's
            // position and tilt.
            float w = float(target.image.cols), hh = float(target.image.rows), s = float(o.share);
            cv::Rect2f r(0, 0, w, hh);
            if (o.side == "right")
                r = {w * (1 - s), 0, w * s, hh};
            else if (o.side == "left")
                r = {0, 0, w * s, hh};
            else if (o.side == "top")
                r = {0, 0, w, hh * s};
            else
                r = {0, hh * (1 - s), w, hh * s};
            std::vector<cv::Point2f> quad{r.tl(), {r.x + r.width, r.y}, r.br(), {r.x, r.y + r.height}}, out;
            cv::perspectiveTransform(quad, out, h);
            std::vector<cv::Point> poly;
            for (auto& p : out)
                poly.emplace_back(int(std::lround(p.x)), int(std::lround(p.y)));
            // Seeded without the frame index, so that a target's patch keeps its colour through
            // the sequence.
            cv::RNG rng(MixSeed(scene_.seed, 1000 + t));
            cv::Scalar colour(rng.uniform(40, 200), rng.uniform(40, 200), rng.uniform(40, 200));
            cv::fillConvexPoly(image, poly, colour, cv::LINE_AA);
        }
    }

    // Each effect goes over all active conditions before the next begins. Blur comes first and
    // noise last, so the noise is neither smeared nor stretched by the contrast. A length of 1.5
    // or less leaves the picture as it is.
    for (const SyntheticCondition* c : active) {
        if (c->blurLength > 1.5)
            cv::filter2D(image, image, -1, MotionBlurKernel(c->blurLength, c->blurAngle), {-1, -1}, 0,
                         cv::BORDER_REFLECT);
    }
    for (const SyntheticCondition* c : active) {
        // The contrast turns about mid grey: with contrast 0.5 and brightness 10, 128 becomes 138
        // and 200 becomes 174. Results outside 0 to 255 are clamped.
        if (c->contrast != 1 || c->brightness != 0)
            image.convertTo(image, -1, c->contrast, 128 * (1 - c->contrast) + c->brightness);
    }
    for (const SyntheticCondition* c : active) {
        if (c->noise > 0) {
            // Seeded with the frame index, so the grain changes from frame to frame but is the
            // same whenever that frame is rendered.
            cv::RNG rng(MixSeed(scene_.seed, std::uint64_t(index) * 7919 + 17));
            cv::Mat noise(image.size(), CV_16SC3);
            rng.fill(noise, cv::RNG::NORMAL, 0, c->noise);
            cv::Mat sum;
            // The sum is kept in signed 16 bits, so that values below 0 or above 255 survive until
            // the conversion clamps them. OpenCV needs the result type stated when the inputs
            // differ in type.
            cv::add(image, noise, sum, cv::noArray(), CV_16SC3);
            sum.convertTo(image, CV_8UC3);
        }
    }
    frame.image = image;
}

} // namespace Tovrel::Senvale::Platform
