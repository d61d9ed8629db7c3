#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/Recorder.h"

namespace Tovrel::Senvale::Platform {

// A looping mono clip that a microphone fills. Main thread.
class AudioClip {
public:
    AudioClip(int frequency, int seconds);
    int Frequency() const { return frequency_; }
    size_t Length() const { return samples_.size(); }
    // Samples written since the start; the clip holds the last Length() of them.
    int64_t Written() const { return written_; }
    void Append(const float* samples, size_t count);
    float At(int64_t absoluteIndex) const { return samples_[static_cast<size_t>(absoluteIndex % Length())]; }

private:
    int frequency_;
    std::vector<float> samples_;
    int64_t written_ = 0;
};

// The microphones: SDL2 capture devices, or one sound file that stands in for the default device
// (--mic FILE.wav, fed in step with the recorder's clock so headless runs are reproducible).
// Every operation runs on the main thread; a device that cannot be opened is a logged error, never a wait.
class Microphone {
public:
    static std::vector<std::string> Devices();
    static void GetDeviceCaps(const std::string& device, int& minFreq, int& maxFreq);
    // Starts recording into a new clip of lengthSec seconds at frequency hertz ("" is the default device).
    // nullptr, with the reason in LastError() (not logged: the caller knows how much it matters).
    static std::shared_ptr<AudioClip> Start(const std::string& device, bool loop, int lengthSec,
                                            int frequency);
    // Write position in the clip, in samples; 0 until the first sound arrived.
    static int GetPosition(const std::string& device);
    static bool IsRecording(const std::string& device);
    static void End(const std::string& device);
    static const std::string& LastError();

    // A sound file instead of the devices; "" goes back to the devices.
    static void UseFile(const std::string& path);
    // Decodes a sound file as UseFile reads it: mono floats at `rate`, at most Budgets::kMicFileSeconds,
    // samples that are no number made silence. "" on success, else the reason.
    static std::string DecodeFile(const std::string& path, int rate, std::vector<float>& out);
    static void Reset(); // ends recording, forgets the file
    // A device that opens and then stays silent, as a stuck driver does (for checking time-outs).
    static void HoldBackSound(bool hold);
};

// Plays a microphone clip into a recording: from where the clip was when it started, resampled to the
// recorder's rate and spread over its channels.
class ClipFeed : public AudioFeed {
public:
    ClipFeed(std::shared_ptr<AudioClip> clip, int outRate, int outChannels);
    void Read(float* out, size_t frames) override;

private:
    std::shared_ptr<AudioClip> clip_;
    int outRate_, outChannels_;
    double cursor_; // absolute sample index in the clip
};

} // namespace Tovrel::Senvale::Platform
