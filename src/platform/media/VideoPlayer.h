#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "platform/base/Texture.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

class VideoDecoder;

enum class VideoSource { VideoClip = 0, Url = 1 };
// ToTexture: draws into outputTexture. FramesOnly: frames only reach code (CurrentFrame, CurrentTexture(),
// FrameShown).
enum class VideoOutput { ToTexture, FramesOnly };

// Plays a local video file by its address. Playback follows game time: a clip started at game time T
// shows at game time T + t the picture the file has at t, so a fixed-step run is reproducible. The file
// is opened on a worker; being prepared, and every event, become visible on the main thread in the
// update phase.
class VideoPlayer : public Component {
public:
    SENVALE_COMPONENT(VideoPlayer)

    VideoPlayer();
    VideoPlayer(const VideoPlayer& other); // copies the settings, not the playback
    ~VideoPlayer() override;

    // Settings.
    bool startWhenEnabled = true; // plays by itself once prepared with an address
    bool loops = false;
    VideoSource source = VideoSource::Url;
    VideoOutput output = VideoOutput::ToTexture;
    std::shared_ptr<RenderTarget> outputTexture; // shared with whatever shows it
    double speed = 1.0;
    bool feedsMixer = true;

    // Address of the file (a local path). A new address drops the open clip; with startWhenEnabled the new
    // one is prepared and played.
    const std::string& Url() const { return url_; }
    void SetUrl(const std::string& url);

    void Prepare();
    void Play();
    void Pause();
    // Stops, goes back to the start and closes the file.
    void Stop();

    bool IsPrepared() const { return prepared_; }
    bool IsPlaying() const { return playing_; }
    // Playback position in seconds. Set before the clip is prepared it is where playback starts.
    double Time() const { return time_; }
    void SetTime(double seconds);
    double Length() const { return length_; }
    long Frame() const { return frameIndex_; }
    long FrameCount() const { return frameCount_; }
    double FrameRate() const { return fps_; }
    int Width() const { return size_.width; }
    int Height() const { return size_.height; }

    // The picture shown now (BGR), empty before the first one.
    const cv::Mat& CurrentFrame() const { return current_.Picture(); }
    // The same picture as a texture (for players that only hand frames to code).
    Texture* CurrentTexture() { return current_.HasPicture() ? &current_ : nullptr; }

    // Sound. The clip's sound is handed to audioSink as it plays (interleaved float PCM), unless the
    // track is muted; without a sink it goes into the scene's mix (AudioMixer) when feedsMixer is set.
    int AudioTrackCount() const { return hasAudio_ ? 1 : 0; }
    void SetTrackMuted(int track, bool mute);
    bool IsTrackMuted(int track) const;
    std::function<void(const float* samples, size_t frames, int channels, int sampleRate)> audioSink;

    Event<VideoPlayer*> Ready;
    Event<VideoPlayer*> Started;
    // At the end of the clip: for a looping clip at every wrap, otherwise once when it stops there.
    Event<VideoPlayer*> Ended;
    Event<VideoPlayer*, long> FrameShown;
    Event<VideoPlayer*, const std::string&> Failed;

    void VisitFields(FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnUpdate() override;
    void OnDestroy() override;

private:
    struct Opened;
    void Close();
    bool FinishPreparing(); // true once a pending open has finished (either way)
    void BeginPlayback();
    void ShowAt(double t);
    void Anchor();
    void FeedAudio(double from, double to);
    void Fail(const std::string& text);

    std::string url_;
    double startTime_ = 0;
    std::array<bool, 8> muted_{};

    std::unique_ptr<VideoDecoder> decoder_;
    std::future<std::shared_ptr<Opened>> opening_;
    std::string openingUrl_;
    bool prepared_ = false;
    bool playRequested_ = false;
    bool playing_ = false;
    bool startPending_ = false; // the Started event is due in this update
    bool resumeOnEnable_ = false;
    bool warnedDamaged_ = false;
    bool needsShow_ = false;  // a new position waits to be shown while paused
    uint64_t generation_ = 0; // which open is still wanted
    double time_ = 0;
    double anchorGame_ = 0; // game time at which playback was at anchorPos_
    double anchorPos_ = 0;
    double length_ = 0;
    double fps_ = 0;
    long frameCount_ = 0;
    long frameIndex_ = -1;
    cv::Size size_;
    bool hasAudio_ = false;
    int64_t audioPos_ = -1;
    Texture current_;
};

} // namespace Tovrel::Senvale::Platform
