#include "app/run/ArRun.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include <malloc.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/run/MainFrames.h"
#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTargetTracker.h"
#include "platform/base/Log.h"
#include "platform/capture/ScreenOutputs.h"
#include "platform/loop/Engine.h"
#include "platform/render/Compositor.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using namespace Platform;

bool LoadTargetImages(const std::string& dir, std::vector<TargetImage>& targets,
                      std::vector<std::string>& refused, std::string& error,
                      std::shared_ptr<const ImageTargetTracker>* described) {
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
    std::sort(files.begin(), files.end());
    std::map<std::string, fs::path> byName;
    for (const auto& f : files) {
        auto [it, fresh] = byName.emplace(f.stem().string(), f);
        if (!fresh) {
            error = "two target images are named '" + it->first + "': " + it->second.string() + " and " +
                    f.string();
            return false;
        }
    }
    // A tracker of its own rates every image the way the scene's will, a batch at a time: a collection of
    // large pictures is never decoded all at once.
    constexpr size_t kBatch = 128;
    std::vector<TargetImage> read(files.size());
    std::vector<std::string> why(files.size());
    auto check = std::make_shared<ImageTargetTracker>();
    for (size_t from = 0; from < files.size(); from += kBatch) {
        const size_t to = std::min(files.size(), from + kBatch);
        // Decoded on several cores: each file is its own.
        cv::parallel_for_(cv::Range(int(from), int(to)), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                read[i] = {files[i].stem().string(), files[i].string(), {}, {}};
                try {
                    read[i].image = cv::imread(read[i].file, cv::IMREAD_COLOR);
                } catch (const cv::Exception&) {
                    read[i].image.release(); // refused below as unreadable
                }
                read[i].size = read[i].image.size();
            }
        });
        std::vector<ImageTargetTracker::TargetSource> sources;
        std::vector<size_t> sourceOf;
        for (size_t i = from; i < to; ++i) {
            if (read[i].image.empty()) {
                why[i] = "target '" + read[i].name + "' (" + read[i].file + ") cannot be read as an image";
                continue;
            }
            sources.push_back({read[i].name, read[i].image, read[i].file});
            sourceOf.push_back(i);
        }
        std::vector<std::string> errors;
        check->AddTargets(sources, errors, false);
        for (size_t k = 0; k < sources.size(); ++k)
            if (!errors[k].empty())
                why[sourceOf[k]] = errors[k];
        // What the scene needs of a described image is in the check's tracker.
        sources.clear();
        if (described)
            for (size_t i = from; i < to; ++i)
                read[i].image.release();
    }
    for (size_t i = 0; i < files.size(); ++i) {
        if (!why[i].empty())
            refused.push_back(why[i]);
        else
            targets.push_back(std::move(read[i]));
    }
    if (described)
        *described = check;
    // The decoded images were freed a batch at a time, into memory the allocator would otherwise keep.
    malloc_trim(0);
    return true;
}

ArRun::ArRun(const ArOptions& options, double fps) : options_(options), fps_(fps) {}

ArRun::~ArRun() = default;

bool ArRun::Start(Engine& engine, const MainFrames& frames, cv::Size outSize, std::string& error) {
    frames_ = &frames;
    outSize_ = outSize;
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
    outputs_ = std::make_unique<ScreenOutputs>(*compositor_);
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
    // The outputs hold the main scene's frames from its first, so that frame k of them is frame k of the
    // events and of an input script.
    if (recording_ || outputsFailed_ || !frames_ || !frames_->Started())
        return;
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

bool ArRun::Finish() {
    if (!compositor_)
        return true;
    compositor_->Detach();
    bool ok = outputs_->Finish() && !outputsFailed_;
    return ok;
}

std::vector<std::string> ArRun::Summary() const {
    std::vector<std::string> lines;
    if (options_.camera != "none") {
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
                        std::to_string(outputs_ ? outputs_->PngFramesWritten() : 0) + " PNG files)");
    return lines;
}

} // namespace Tovrel::Senvale::App
