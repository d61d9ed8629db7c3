/*
 * Ties a run's composed screen to its video and picture outputs and counts the camera frames seen
 * on the way. Start checks the output paths and adds a render hook; the hook then opens the
 * outputs once the main scene has started. Finish closes them, and Summary reports from the
 * counters and flags gathered in between.
 */
#include "app/run/ArRun.h"

#include <filesystem>

#include "app/run/MainFrames.h"
#include "platform/ar/ARCamera.h"
#include "platform/base/Log.h"
#include "platform/capture/ScreenOutputs.h"
#include "platform/loop/Engine.h"
#include "platform/render/Compositor.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;

ArRun::ArRun(const ArOptions& options, double fps) : options_(options), fps_(fps) {}

// Defined here because the unique_ptr members need the complete Compositor and ScreenOutputs
// types, which the header only declares.
ArRun::~ArRun() = default;

bool ArRun::Start(Engine& engine, const MainFrames& frames, cv::Size outSize, std::string& error) {
    frames_ = &frames;
    outSize_ = outSize;
    if (!options_.framesOut.empty()) {
        std::error_code ec;
        fs::create_directories(options_.framesOut, ec);
        // The folder's presence decides, not the error code of the call above, so an existing
        // folder is fine.
        if (!fs::is_directory(options_.framesOut, ec)) {
            error = "cannot make the frames folder " + options_.framesOut;
            return false;
        }
    }
    if (!options_.out.empty()) {
        fs::path parent = fs::path(options_.out).parent_path();
        std::error_code ec;
        // A bare file name such as "a.mp4" has an empty parent and means the current directory, so
        // there is nothing to check.
        if (!parent.empty() && !fs::is_directory(parent, ec)) {
            error = "the folder of --out " + options_.out + " does not exist";
            return false;
        }
    }
    compositor_ = std::make_unique<Compositor>();
    // Runs before the compositor's own render hook, which is added after it.
    engine.AddHook(FramePhase::Render, [this] { BeforeRender(); });
    compositor_->Attach(engine);
    outputs_ = std::make_unique<ScreenOutputs>(*compositor_);
    return true;
}

void ArRun::BeforeRender() {
    ARCamera* camera = ARCamera::Current();
    if (camera) {
        cameraSeen_ = true;
        // Stays true once set: a camera that closes later still counts as opened.
        cameraOpened_ = cameraOpened_ || camera->IsOpened();
        // Each frame of the source once: the last one stays shown after a file's end, and a window may draw
        // one camera frame twice.
        if (camera->HasFrame() && camera->RawFrame().index != lastCameraIndex_) {
            // Source indices 0, 1, 1, 2 over four renders count as 3 frames.
            lastCameraIndex_ = camera->RawFrame().index;
            ++cameraFrames_;
        }
    }
    // The outputs hold the main scene's frames from its first, so that frame k of them is frame k of the
    // events and of an input script.
    if (recording_ || outputsFailed_ || !frames_ || !frames_->Started())
        return;
    // Set before the attempts, so a failed start is remembered and not tried again on each frame.
    recording_ = true;
    if (!options_.out.empty() && !outputs_->StartVideo(options_.out, fps_, true, outSize_))
        outputsFailed_ = true;
    if (!options_.framesOut.empty() &&
        !outputs_->StartFrames((fs::path(options_.framesOut) / "frame_%05d.png").string()))
        outputsFailed_ = true;
}

bool ArRun::CameraEnded() const {
    ARCamera* camera = ARCamera::Current();
    return camera && camera->HasEnded();
}

// Without a compositor, as when Start refused a path, there is nothing to finish and the result is
// true.
bool ArRun::Finish() {
    if (!compositor_)
        return true;
    compositor_->Detach();
    // The outputs are finished first in the expression so that this happens even after a failed
    // start.
    bool ok = outputs_->Finish() && !outputsFailed_;
    return ok;
}

std::vector<std::string> ArRun::Summary() const {
    std::vector<std::string> lines;
    if (options_.camera != "none") {
        // A run that ended before the main scene's first frame is told apart from a camera that
        // stayed shut during the scene.
        if (!cameraOpened_ && frames_ && !frames_->Started())
            lines.push_back("camera: not opened, the run ended in start-up (" + options_.camera + ")");
        else if (!cameraOpened_)
            lines.push_back("camera: never opened (" + options_.camera + ")");
        else
            lines.push_back("camera: " + std::to_string(cameraFrames_) + " frames from " + options_.camera);
    }
    if (!options_.out.empty())
        lines.push_back(std::string("screen video: ") + (outputsFailed_ ? "NOT written " : "") +
                        options_.out + " (" + std::to_string(outputs_ ? outputs_->VideoFramesWritten() : 0) +
                        " frames)");
    if (!options_.framesOut.empty())
        lines.push_back("frames: " + options_.framesOut + " (" +
                        std::to_string(outputs_ ? outputs_->PictureFramesWritten() : 0) + " PNG files)");
    return lines;
}

} // namespace Tovrel::Senvale::App
