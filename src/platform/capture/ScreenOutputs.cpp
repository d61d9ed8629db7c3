/*
 * Writes the screens a compositor renders into an MP4 file, numbered PNG files or both. The
 * constructor subscribes Write to frameRendered; StartVideo and StartFrames only set up what Write
 * then feeds. When the video took a screen unscaled, Write publishes the writer's 4:2:0 planes in
 * converted, where ConvertedScreen offers them to handlers running later in the same frame. Finish
 * withdraws them before it releases the writer.
 */
#include "platform/capture/ScreenOutputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/base/Log.h"
#include "platform/capture/Mp4Writer.h"
#include "platform/capture/PngWriter.h"
#include "platform/media/AudioMixer.h"
#include "platform/render/Compositor.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale::Platform {

namespace {
// The one conversion handed out now: whose it is, of which compositor's which frame.
struct Converted {
    const ScreenOutputs* owner = nullptr;
    const Compositor* compositor = nullptr;
    long frame = -1;
    Yuv420Input planes;
};
Converted converted;

void Withdraw(const ScreenOutputs* owner) {
    // Clears only the owner's own entry, so finishing one output leaves another's conversion in
    // place.
    if (converted.owner == owner)
        converted = {};
}
} // namespace

bool ScreenOutputs::ConvertedScreen(const Compositor& compositor, Yuv420Input& planes) {
    // The frame number rejects stale planes: a handler that runs ahead of Write still finds the
    // previous frame's entry and gets false.
    if (!converted.owner || converted.compositor != &compositor ||
        converted.frame != compositor.FramesRendered())
        return false;
    planes = converted.planes;
    return true;
}

ScreenOutputs::ScreenOutputs(Compositor& compositor) : compositor_(compositor) {
    subscription_ = compositor_.frameRendered.Add([this](const cv::Mat& screen) { Write(screen); });
}

ScreenOutputs::~ScreenOutputs() {
    Finish();
    Withdraw(this);
    compositor_.frameRendered.Remove(subscription_);
}

bool ScreenOutputs::StartVideo(const std::string& path, double fps, bool withSound, cv::Size size) {
    if (video_)
        Finish();
    auto writer = std::make_unique<Mp4Writer>();
    Mp4Writer::Options options;
    // Width and height fall back separately: a size of 1280 by 0 takes its height from the screen.
    options.width = std::max(2, size.width > 0 ? size.width : Screen::Width());
    options.height = std::max(2, size.height > 0 ? size.height : Screen::Height());
    options.fps = fps > 0 ? fps : 30;
    if (withSound) {
        options.audioSampleRate = AudioMixer::kSampleRate;
        options.audioChannels = AudioMixer::kChannels;
    }
    if (!writer->Open(path, options)) {
        Log::Error("ScreenOutputs: cannot record the screen into " + path);
        return false;
    }
    // Handed over only once open, so a failed start leaves video_ empty.
    video_ = std::move(writer);
    videoSound_ = withSound;
    videoSize_ = {options.width, options.height};
    return true;
}

bool ScreenOutputs::StartFrames(const std::string& pattern) {
    // Exactly one integer conversion, so that every frame gets a name of its own.
    static const std::regex one(R"(^[^%]*(%%[^%]*)*%0?\d*d([^%]*(%%[^%]*)*)$)");
    // The pattern becomes a snprintf format with a single int argument. "100%%_%05d.png" passes,
    // while "%d_%d" and "%s" are refused because they would read arguments that are not passed.
    if (!std::regex_match(pattern, one)) {
        Log::Error("ScreenOutputs: the frame pattern needs one number like %05d: " + pattern);
        return false;
    }
    framePattern_ = pattern;
    pngIndex_ = 0;
    return true;
}

bool ScreenOutputs::Finish() {
    framePattern_.clear();
    Withdraw(this);
    if (!video_)
        return true;
    bool ok = video_->Finish();
    if (!ok)
        Log::Error("ScreenOutputs: the screen recording " + video_->Path() + " could not be finished");
    video_.reset();
    return ok;
}

const cv::Mat& ScreenOutputs::Fitted(const cv::Mat& screen) {
    if (screen.size() == videoSize_)
        return screen;
    // A turned screen keeps its shape: scaled to fit, centred, on black.
    const double scale =
        std::min(double(videoSize_.width) / screen.cols, double(videoSize_.height) / screen.rows);
    // The clamp keeps rounding from producing an empty picture or one that reaches outside
    // fitted_.
    const cv::Size size(std::clamp(int(std::lround(screen.cols * scale)), 1, videoSize_.width),
                        std::clamp(int(std::lround(screen.rows * scale)), 1, videoSize_.height));
    if (fitted_.size() != videoSize_ || fitted_.type() != screen.type())
        fitted_ = cv::Mat(videoSize_, screen.type());
    // Cleared for each picture, since a screen of another shape may have left pixels where the
    // borders are now.
    fitted_.setTo(cv::Scalar::all(0));
    // A view into fitted_. Its size and type already match the result, so resize writes into it
    // instead of allocating a new matrix.
    cv::Mat place = fitted_(cv::Rect((videoSize_.width - size.width) / 2,
                                     (videoSize_.height - size.height) / 2, size.width, size.height));
    cv::resize(screen, place, size, 0, 0, cv::INTER_AREA);
    return fitted_;
}

void ScreenOutputs::Write(const cv::Mat& screen) {
    if (video_ && video_->IsOpen()) {
        if (video_->WriteVideoFrame(Fitted(screen))) {
            ++videoFrames_;
            // The screen itself went in, unscaled: a recording of this size may take the same 4:2:0.
            Yuv420Input planes;
            // The planes are shared only if neither Fitted nor the writer's own picture size
            // changed the dimensions.
            if (screen.type() == CV_8UC3 && screen.size() == videoSize_ && screen.cols == video_->Width() &&
                screen.rows == video_->Height() && video_->LastPicture(planes))
                converted = {this, &compositor_, compositor_.FramesRendered(), planes};
        }
        if (videoSound_) {
            // The sound of the frame just drawn, so pictures and sound stay together frame by frame.
            const std::vector<float>& mix = AudioMixer::Shared().FrameMix();
            if (!mix.empty())
                video_->WriteAudio(mix.data(), mix.size() / AudioMixer::kChannels);
        }
    }
    if (!framePattern_.empty()) {
        std::vector<char> name(framePattern_.size() + 32);
        // The number advances even when the write fails, so names follow the rendered frames: if
        // number 3 fails, the next file is still 4, and pictureFrames_ is one lower than the
        // numbers suggest.
        std::snprintf(name.data(), name.size(), framePattern_.c_str(), int(pngIndex_++));
        if (PngWriter::Write(name.data(), screen))
            ++pictureFrames_;
    }
}

} // namespace Tovrel::Senvale::Platform
