#pragma once
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "app/scene/AppSettings.h"
#include "platform/ar/ImageTargetTracker.h"

namespace Tovrel::Senvale::App {

// One image target of the main scene: its name is the name of its video record.
struct TargetImage {
    std::string name;
    std::string file; // where it came from, for messages
    cv::Mat image;    // empty once described: the scene then reads it again only if it must describe it
    cv::Size size;    // of the image
};

// What the main scene's AR part is made of. Without a back camera the scene has no camera at all.
struct ArSetup {
    std::string backCamera;  // camera-source text
    std::string frontCamera; // what the camera switch turns to; "" mirrors the back camera
    std::vector<TargetImage> targets;
    // The targets already described (by the check of the target folder), in the order of targets; the scene
    // takes them from here instead of describing them again.
    std::shared_ptr<const Platform::ImageTargetTracker> described;
};

// Registers the loading scene (build index 0) and the main scene (build index 1) with the engine.
// settings must outlive the engine: the scene refers to its assets.
void RegisterScenes(AppSettings& settings, ArSetup ar = {});

} // namespace Tovrel::Senvale::App
