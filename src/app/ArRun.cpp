/*
 * Loads target images from a folder and runs the recording side of an AR session. Start checks the
 * output paths, makes the compositor and hooks BeforeRender into the render phase; on each call
 * that hook notes the camera's state and decides when the outputs begin. Finish then closes the
 * outputs, and Summary turns the counters gathered by the hook into lines of text. A failed output
 * start is remembered in outputsFailed_, which both of them read.
 */
#include "app/ArRun.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <opencv2/imgcodecs.hpp>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTargetTracker.h"
#include "platform/loop/Engine.h"
#include "platform/os/Log.h"
#include "platform/render/Compositor.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;

// Failure has two levels. A missing folder or two files with one name end the load with false and
// error, while an image that cannot be read or used only adds its reason to refused and the rest
// go on. A folder without images gives true and no targets.
bool LoadTargetImages(const std::string& dir, std::vector<TargetImage>& targets,
                      std::vector<std::string>& refused, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = "target folder " + dir + " does not exist";
        return false;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (entry.is_regular_file(ec) &&
            (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp" || ext == ".webp"))
            files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes the order of the targets repeatable.
    std::sort(files.begin(), files.end());
    std::map<std::string, fs::path> byName;
    for (const auto& f : files) {
        // Names are file stems, so poster.png and poster.jpg clash, and the load stops before any
        // image is decoded.
        auto [it, fresh] = byName.emplace(f.stem().string(), f);
        if (!fresh) {
            error = "two target images are named '" + it->first + "': " + it->second.string() + " and " +
                    f.string();
            return false;
        }
    }
    // A tracker of its own rates every image the way the scene's will.
    ImageTargetTracker check;
    for (const auto& f : files) {
        TargetImage t{f.stem().string(), f.string(), cv::imread(f.string(), cv::IMREAD_COLOR)};
        std::string why;
        if (t.image.empty())
            why = "target '" + t.name + "' (" + t.file + ") cannot be read as an image";
        else if (!check.AddTarget(t.name, t.image, why, t.file) && why.empty())
            why = "target '" + t.name + "' was refused";
        if (!why.empty()) {
            refused.push_back(why);
            continue;
        }
        targets.push_back(std::move(t));
    }
    return true;
}

ArRun::ArRun(const ArOptions& options, double fps) : options_(options), fps_(fps) {}

ArRun::~ArRun() = default;

// The output paths are checked before anything is hooked up. The render hook holds this, so the
// object must stay alive as long as the engine runs frames.
bool ArRun::Start(Engine& engine, std::string& error) {
    if (!options_.framesOut.empty()) {
        std::error_code ec;
        fs::create_directories(options_.framesOut, ec);
        if (!fs::is_directory(options_.framesOut, ec)) {
            error = "cannot make the frames folder " + options_.framesOut;
            return false;
        }
    }
    if (!options_.out.empty()) {
        fs::path parent = fs::path(options_.out).parent_path();
        std::error_code ec;
        if (!parent.empty() && !fs::is_directory(parent, ec)) {
            error = "the folder of --out " + options_.out + " does not exist";
            return false;
        }
    }
    compositor_ = std::make_unique<Compositor>();
    // Runs before the compositor's own render hook, which is added after it.
    engine.AddHook(FramePhase::Render, [this] { BeforeRender(); });
    compositor_->Attach(engine);
    return true;
}

void ArRun::BeforeRender() {
    ARCamera* camera = ARCamera::Current();
    if (camera) {
        cameraSeen_ = true;
        cameraOpened_ = cameraOpened_ || camera->IsOpened();
        if (camera->HasFrame())
            ++cameraFrames_;
    }
    if (recording_ || outputsFailed_)
        return;
    const bool noCamera = options_.camera == "none";
    // A camera that did not open leaves the UI to be recorded from now on.
    const bool cameraFailed = camera && !camera->IsOpened() && !camera->HasFrame();
    // With a camera asked for, recording waits while there is no camera object, or an open one
    // without a picture. If HasFrame first holds on the third call, the outputs start there and
    // the first two frames are not recorded.
    if (!noCamera && !(camera && (camera->HasFrame() || cameraFailed)))
        return;
    // Set before the outputs are opened, so each is tried once; a failure is kept in
    // outputsFailed_ and not retried on the next frame.
    recording_ = true;
    if (!options_.out.empty() && !compositor_->StartVideo(options_.out, fps_, true))
        outputsFailed_ = true;
    if (!options_.framesOut.empty() &&
        !compositor_->StartFrames((fs::path(options_.framesOut) / "frame_%05d.png").string()))
        outputsFailed_ = true;
}

bool ArRun::CameraEnded() const {
    ARCamera* camera = ARCamera::Current();
    return camera && camera->HasEnded();
}

bool ArRun::Finish() {
    if (!compositor_)
        return true;
    compositor_->Detach();
    // FinishOutputs stands left of && so that it runs even after a failed start: the video may
    // have failed while the frame files were being written.
    bool ok = compositor_->FinishOutputs() && !outputsFailed_;
    return ok;
}

std::vector<std::string> ArRun::Summary() const {
    std::vector<std::string> lines;
    if (options_.camera != "none") {
        if (!cameraOpened_)
            lines.push_back("camera: never opened (" + options_.camera + ")");
        else
            lines.push_back("camera: " + std::to_string(cameraFrames_) + " frames from " + options_.camera);
    }
    if (!options_.out.empty())
        lines.push_back(std::string("screen video: ") + (outputsFailed_ ? "NOT written " : "") +
                        options_.out + " (" + std::to_string(compositor_ ? compositor_->FramesWritten() : 0) +
                        " frames)");
    if (!options_.framesOut.empty())
        lines.push_back("frames: " + options_.framesOut);
    return lines;
}

} // namespace Tovrel::Senvale::App
