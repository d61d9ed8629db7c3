/*
 * Opens a clip on a worker, then shows pictures and feeds sound from the component's update, with
 * game time as the clock. Play or Prepare starts the open, and OnUpdate collects the result
 * through FinishPreparing and starts playback if it was asked for. While playing, each update
 * derives the position from an anchor pair set by Anchor, then passes it to ShowAt for the picture
 * and FeedAudio for the sound. Close invalidates an open under way by raising generation_, so a
 * late result is not taken for the current clip.
 */
#include "platform/media/VideoPlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/media/AudioMixer.h"
#include "platform/media/VideoDecoder.h"

namespace Tovrel::Senvale::Platform {

namespace {
// Sums of frame steps are not exact; a clip counts as ended this close to its length.
constexpr double kEndSlack = 1e-9;

std::string LocalPath(const std::string& url) {
    const std::string scheme = "file://";
    return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

// Without an engine the clock reads 0, so playback holds at its anchor position.
double GameTime() {
    return Engine::CurrentOrNull() ? Clock::GameSeconds() : 0;
}
} // namespace

// What the worker hands back. A null decoder means the open failed, and error then holds the
// reason.
struct VideoPlayer::Opened {
    std::unique_ptr<VideoDecoder> decoder;
    std::string error;
    uint64_t generation = 0;
};

VideoPlayer::VideoPlayer() = default;

// Before preparation time_ is a chosen start position and is copied; once prepared it is playback
// progress, so the copy starts at 0.
VideoPlayer::VideoPlayer(const VideoPlayer& other)
    : Component(other), startWhenEnabled(other.startWhenEnabled), loops(other.loops), source(other.source),
      output(other.output), outputTexture(other.outputTexture), speed(other.speed),
      feedsMixer(other.feedsMixer), url_(other.url_), muted_(other.muted_),
      time_(other.prepared_ ? 0 : other.time_) {}

VideoPlayer::~VideoPlayer() {
    // The worker still opening a file owns everything it touches; waiting here keeps it from outliving us.
    if (opening_.valid())
        opening_.wait();
}

void VideoPlayer::VisitFields(FieldVisitor& v) {
    v.Value("startWhenEnabled", startWhenEnabled);
    v.Value("loops", loops);
    v.Value("url", url_);
    v.Value("speed", speed);
}

void VideoPlayer::SetUrl(const std::string& url) {
    if (url == url_)
        return;
    Close();
    url_ = url;
    time_ = 0;
    current_ = Texture();
    if (startWhenEnabled && IsRunning() && !url_.empty())
        Play();
}

void VideoPlayer::Prepare() {
    if (prepared_ || opening_.valid() || url_.empty())
        return;
    if (source != VideoSource::Url) {
        Fail("only playing by address is supported ('" + url_ + "')");
        return;
    }
    std::string path = LocalPath(url_);
    uint64_t generation = ++generation_;
    // The lambda captures copies and not this, so the worker shares no state with the player. The
    // async policy matters: a deferred task never reports ready, and the real-time poll in
    // FinishPreparing would wait forever.
    opening_ = std::async(std::launch::async, [path, generation] {
        auto opened = std::make_shared<Opened>();
        opened->generation = generation;
        opened->decoder = std::make_unique<VideoDecoder>();
        if (!opened->decoder->Open(path)) {
            opened->error = opened->decoder->Error();
            opened->decoder.reset();
        }
        return opened;
    });
}

bool VideoPlayer::FinishPreparing() {
    if (!opening_.valid())
        return false;
    // At a fixed step the clip is ready in the very next update, whatever the machine's speed, so runs
    // repeat exactly; in real time the loop does not wait for the disk.
    Engine* engine = Engine::CurrentOrNull();
    bool fixedStep = !engine || engine->Options().fixedStep;
    if (!fixedStep && opening_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    // Blocks at a fixed step if the worker is still busy. get() also leaves opening_ invalid,
    // which lets the Prepare call below start a new open.
    std::shared_ptr<Opened> opened = opening_.get();
    if (opened->generation != generation_) {
        // Asked for before the address changed or the player stopped.
        if (playRequested_)
            Prepare();
        return true;
    }
    if (!opened->decoder) {
        Fail(opened->error);
        return true;
    }
    decoder_ = std::move(opened->decoder);
    length_ = decoder_->Length();
    fps_ = decoder_->FramesPerSecond();
    frameCount_ = static_cast<long>(decoder_->FrameCount());
    size_ = decoder_->FrameSize();
    hasAudio_ = decoder_->HasAudio();
    prepared_ = true;
    warnedDamaged_ = false;
    // Raised once the clip's values are filled in, so handlers can read them. The play request is
    // tested afterwards, so a handler that pauses keeps the clip from starting.
    Ready.Invoke(this);
    if (playRequested_ && IsRunning())
        BeginPlayback();
    return true;
}

void VideoPlayer::Play() {
    playRequested_ = true;
    if (!prepared_) {
        Prepare();
    } else if (!playing_) {
        // Played again after it ran to its end: from the start.
        if (!loops && length_ > 0 && time_ >= length_ - kEndSlack)
            time_ = 0;
        BeginPlayback();
    }
}

// An open under way carries on, but with the request cleared the clip does not start when it
// arrives.
void VideoPlayer::Pause() {
    playRequested_ = false;
    playing_ = false;
    startPending_ = false;
}

void VideoPlayer::Stop() {
    Close();
    time_ = 0;
    current_ = Texture();
}

void VideoPlayer::Close() {
    ++generation_; // an open still under way is dropped when it arrives
    decoder_.reset();
    prepared_ = false;
    playing_ = false;
    playRequested_ = false;
    startPending_ = false;
    needsShow_ = false;
    length_ = fps_ = 0;
    frameCount_ = 0;
    frameIndex_ = -1;
    size_ = {};
    hasAudio_ = false;
    audioPos_ = -1;
}

// A position set before preparation has no upper bound yet; BeginPlayback fits it to the length
// later. A non-finite value counts as 0.
void VideoPlayer::SetTime(double seconds) {
    time_ = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    if (prepared_ && length_ > 0)
        time_ = std::min(time_, length_);
    audioPos_ = -1;
    Anchor();
    needsShow_ = prepared_;
}

void VideoPlayer::SetTrackMuted(int track, bool mute) {
    if (track >= 0 && track < static_cast<int>(muted_.size()))
        muted_[track] = mute;
}

bool VideoPlayer::IsTrackMuted(int track) const {
    return track >= 0 && track < static_cast<int>(muted_.size()) && muted_[track];
}

void VideoPlayer::Anchor() {
    anchorGame_ = GameTime();
    anchorPos_ = time_;
}

void VideoPlayer::BeginPlayback() {
    // A looping clip of 10 s asked to start at 23 s begins at 3 s; one that doesn't loop begins at
    // its end.
    if (length_ > 0 && time_ >= length_ - kEndSlack)
        time_ = loops ? std::fmod(time_, length_) : length_;
    playing_ = true;
    startPending_ = true;
    audioPos_ = -1;
    Anchor();
    ShowAt(time_);
}

void VideoPlayer::OnEnable() {
    // The resume flag also covers a clip that was still opening when the component was disabled.
    if (resumeOnEnable_ || (startWhenEnabled && !url_.empty()))
        Play();
    resumeOnEnable_ = false;
}

void VideoPlayer::OnDisable() {
    // Paused, not stopped: whoever reads the position while going away sees where it was.
    resumeOnEnable_ = playing_ || playRequested_;
    playing_ = false;
    startPending_ = false;
}

void VideoPlayer::OnDestroy() {
    Close();
}

void VideoPlayer::OnUpdate() {
    FinishPreparing();
    if (!prepared_)
        return;
    if (!playing_) {
        if (needsShow_)
            ShowAt(time_);
        needsShow_ = false;
        return;
    }
    needsShow_ = false;
    if (startPending_) {
        // The clock starts with the frame that raises Started, wherever Play was called.
        startPending_ = false;
        Anchor();
        ShowAt(time_);
        Started.Invoke(this);
        return;
    }
    double previous = time_;
    // Computed from the anchor instead of adding up steps, so rounding does not build up. Anchored
    // at position 2 and game time 100, speed 1.5 gives position 8 at game time 104. With no known
    // length the clip neither ends nor wraps.
    double t = anchorPos_ + (GameTime() - anchorGame_) * speed;
    if (length_ <= 0 || t < length_ - kEndSlack) {
        time_ = std::max(t, 0.0);
        ShowAt(time_);
        FeedAudio(previous, time_);
        return;
    }
    if (!loops) {
        FeedAudio(previous, length_);
        time_ = length_;
        playing_ = false;
        playRequested_ = false;
        ShowAt(length_);
        // Raised last, with playing_ already false and time_ at the end, so a handler that calls
        // Play starts the clip over from 0.
        Ended.Invoke(this);
        return;
    }
    int wraps = 0;
    // One long update can cross the end several times: with length 4 and t = 9, two wraps leave t
    // = 1. Moving the anchor back by 8 keeps later updates in step.
    while (t >= length_ - kEndSlack) {
        t -= length_;
        anchorPos_ -= length_;
        ++wraps;
    }
    FeedAudio(previous, length_);
    // Without this reset the next call would continue from the clip's end and find nothing to
    // feed.
    audioPos_ = -1;
    time_ = std::max(t, 0.0);
    FeedAudio(0, time_);
    ShowAt(time_);
    for (int i = 0; i < wraps && playing_; ++i)
        Ended.Invoke(this);
}

void VideoPlayer::ShowAt(double t) {
    if (!decoder_)
        return;
    const DecodedFrame* picture = decoder_->FrameAt(t);
    if (!warnedDamaged_ && decoder_->Damaged()) {
        warnedDamaged_ = true;
        std::string text = decoder_->Error();
        Log::Warning("VideoPlayer: " + text);
        Failed.Invoke(this, text);
    }
    if (!picture)
        return;
    // Several updates can fall on one picture; the texture and FrameShown are touched only when
    // the index moves. A lost render target is redrawn without raising the event.
    bool changed = picture->index != frameIndex_ || !current_.HasPicture();
    if (changed) {
        current_.SetImage(picture->image);
        frameIndex_ = static_cast<long>(picture->index);
    }
    bool textureLost = outputTexture && !outputTexture->IsCreated();
    if (output == VideoOutput::ToTexture && outputTexture && (changed || textureLost))
        outputTexture->DrawHandedOver(current_.Picture()); // the decoder makes every picture anew
    if (changed)
        FrameShown.Invoke(this, frameIndex_);
}

void VideoPlayer::FeedAudio(double from, double to) {
    if ((!audioSink && !feedsMixer) || !hasAudio_ || muted_[0] || !decoder_) {
        audioPos_ = -1;
        return;
    }
    const int rate = decoder_->AudioSampleRate();
    // Continuing from the last sample fed, not from the rounded start time, avoids gaps and
    // repeats between updates. At 48000 Hz, 1.0 to 1.02 s covers samples 48000 up to 48960.
    int64_t begin = audioPos_ >= 0 ? audioPos_ : std::llround(from * rate);
    int64_t end = std::llround(to * rate);
    if (end <= begin)
        return;
    // After a stall, sound older than a second is not worth catching up on.
    begin = std::max(begin, end - rate);
    // Reused between calls to save allocations, so a sink must copy samples it wants to keep.
    static thread_local std::vector<float> pcm;
    decoder_->ReadAudio(static_cast<double>(begin) / rate, static_cast<size_t>(end - begin), pcm);
    if (audioSink)
        audioSink(pcm.data(), static_cast<size_t>(end - begin), decoder_->AudioChannels(), rate);
    else
        AudioMixer::Shared().Mix(pcm.data(), static_cast<size_t>(end - begin), decoder_->AudioChannels(),
                                 rate);
    audioPos_ = end;
}

// Clearing the request before the event lets a handler ask for playback again without it being
// undone here.
void VideoPlayer::Fail(const std::string& text) {
    playRequested_ = false;
    Log::Error("VideoPlayer: " + text);
    Failed.Invoke(this, text);
}

} // namespace Tovrel::Senvale::Platform
