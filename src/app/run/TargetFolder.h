#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/scene/MainScene.h"

namespace Tovrel::Senvale::App {

// What a folder of target images gave, for every command that takes one (`run`, `track`).
struct TargetFolder {
    std::vector<TargetImage>
        targets; // the usable images, in name order; their pictures let go once described
    // The tracker that checked them, holding the usable ones as described: others take them from it.
    std::shared_ptr<const Platform::ImageTargetTracker> described;
    std::vector<std::string> refused;  // one line per image that is not used, naming it and why
    std::vector<std::string> warnings; // one line per image that is used but will track poorly
};

// Reads the target images of a folder (png, jpg, jpeg, bmp, webp; the file stem is the target's name).
// Images that cannot be read or are too plain are refused by name, the others kept; nothing is logged, the
// caller reports each line once. Throws UsageError, naming the folder or both files, for a folder that does
// not exist, two images with one name, or a folder without a usable image (after which refused says why).
TargetFolder ReadTargetFolder(const std::string& dir);

// Logs each refusal as an error and each warning as a warning, once.
void ReportTargetFolder(const TargetFolder& folder);

// A line per pair of targets of the tracker that look alike, for the log.
std::vector<std::string> LookAlikeWarnings(const Platform::ImageTargetTracker& tracker);

} // namespace Tovrel::Senvale::App
