#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/scene/MainScene.h"

namespace Tovrel::Senvale::Platform {
class Compositor;
class ScreenOutputs;
class Engine;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Senvale::App {

class MainFrames;

// The AR part of `senvale run`: camera sources, target images and the outputs of the composed screen.
struct ArOptions {
    std::string camera = "none";
    std::string frontCamera;
    std::string targetsDir;
    std::string out;       // MP4 of the composed screen with the scene's sound
    std::string framesOut; // folder for one PNG per frame
};

// Drives the outputs over a run: rendering starts with the engine, the outputs with the main scene's first
// frame (so frame k of the video is frame k of the events; a camera's frame k too, at a fixed step).
class ArRun {
public:
    ArRun(const ArOptions& options, double fps);
    ~ArRun();
    // Prepares outputs, which start with the main scene's first frame of frames; --out is outSize (the
    // run's screen) whatever the screen turns to. False with a message when they cannot be written.
    bool Start(Platform::Engine& engine, const MainFrames& frames, cv::Size outSize, std::string& error);
    // Whether the camera has played all of its recorded frames (the run may end).
    bool CameraEnded() const;
    // A camera was asked for and never opened.
    bool CameraNeverOpened() const { return options_.camera != "none" && !cameraOpened_; }
    // Finishes the outputs; false when the video could not be finished.
    bool Finish();
    // The compositor of the run, once started (a window shows what it renders).
    Platform::Compositor& Composer() const { return *compositor_; }
    // One line per fact for the run's summary.
    std::vector<std::string> Summary() const;

private:
    void BeforeRender();

    ArOptions options_;
    double fps_;
    const MainFrames* frames_ = nullptr;
    cv::Size outSize_;
    std::unique_ptr<Platform::Compositor> compositor_;
    // --out and --frames-out, written from the compositor's frames; declared after it, so it goes first.
    std::unique_ptr<Platform::ScreenOutputs> outputs_;
    bool recording_ = false;
    bool outputsFailed_ = false;
    bool cameraOpened_ = false;
    bool cameraSeen_ = false;
    long cameraFrames_ = 0;
    long lastCameraIndex_ = -1;
    long videosStarted_ = 0;
    std::string cameraError_;
};

} // namespace Tovrel::Senvale::App
