#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/Recorder.h"

namespace Tovrel::Senvale::Platform {

class Camera;
class Compositor;

// Hands the composed screen of every rendered frame to a recorder, stamped by its clock. The cameras
// say what is recorded; the compositor already draws all of them, back to front, into that screen.
class CameraInput {
public:
    // False (logged) when no compositor renders frames.
    CameraInput(MediaRecorder& recorder, const RecorderClock& clock, std::vector<Camera*> cameras);
    ~CameraInput(); // same as Dispose
    CameraInput(const CameraInput&) = delete;
    CameraInput& operator=(const CameraInput&) = delete;

    bool Ok() const { return compositor_ != nullptr; }
    void Dispose();
    // Time of the last frame handed on, and the interval before it (the frame's length), in seconds.
    double LastFrameSeconds() const { return last_; }
    double LastFrameLength() const { return length_; }
    long Frames() const { return frames_; }

private:
    MediaRecorder& recorder_;
    const RecorderClock& clock_;
    Compositor* compositor_ = nullptr;
    int subscription_ = 0;
    double last_ = -1, length_ = 0;
    long frames_ = 0;
};

// Hands sound to a recorder once per rendered frame: as many samples as the clock says have passed.
class AudioInput {
public:
    AudioInput(MediaRecorder& recorder, const RecorderClock& clock, std::unique_ptr<AudioFeed> feed);
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // Tops the sound up to endSeconds (the end of the last frame) and stops.
    void Dispose(double endSeconds);

private:
    void TopUp(double seconds);
    MediaRecorder& recorder_;
    const RecorderClock& clock_;
    std::unique_ptr<AudioFeed> feed_;
    Compositor* compositor_ = nullptr;
    int subscription_ = 0;
    int64_t written_ = 0;
    std::vector<float> buffer_;
};

} // namespace Tovrel::Senvale::Platform
