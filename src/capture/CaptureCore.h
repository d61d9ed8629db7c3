#pragma once
#include <functional>
#include <memory>
#include <string>

#include "capture/CaptureSettings.h"
#include "platform/base/Texture.h"
#include "platform/loop/Task.h"
#include "platform/scene/Component.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {
class Camera;
class ListenerSound;
class AudioClip;
} // namespace Tovrel::Senvale::Platform

namespace Tovrel::Utils::CaptureAndShare {

using VoidCallback = std::function<void()>;
using StringCallback = std::function<void(const std::string&)>;

// The one capture core: photos of the composed screen as temporary PNG files, and recordings of the AR
// view with sound as MP4 files. Reached through class-level operations; created by SetCapture on an
// object of its own. Misuse is logged and answered with false, none or "".
class CaptureCore : public Senvale::Platform::Component {
public:
    SENVALE_COMPONENT_UNIQUE(CaptureCore)
    using Camera = Senvale::Platform::Camera;
    using ListenerSound = Senvale::Platform::ListenerSound;

    static constexpr int CodeVersion = 102;
    static inline bool VersionChecked = false;
    static inline Senvale::Platform::Event<> OnScreenshotCapturingStart;
    static inline Senvale::Platform::Event<> OnScreenshotCapturingEnd;
    static inline Senvale::Platform::Event<> OnVideoCapturingStart;
    static inline Senvale::Platform::Event<> OnVideoCapturingEnd;

    // How long a recording waits for the microphone's first sound before it goes on without it.
    static constexpr double MicrophoneStartTimeoutSeconds = 2.0;
    // Recordings live in a folder of their own below the persistent data folder; only files named as the
    // recorder names them are ever deleted there.
    static constexpr const char* RecordingsFolderName = "Recordings";
    static std::string RecordingsFolder();
    static bool IsRecordingFileName(const std::string& fileName);

    static void CheckVersions();
    static void SetSettings(const CaptureSettings* set);
    static void SetCapture(Camera* mainCamera, ListenerSound* mainListener, int micMaxFreq,
                           bool DestroyWhenCallbackInvoked);
    static bool CaptureCoreInstanced();
    static CaptureCore* GetCaptureCoreInstance();
    static bool LastContentIsVideo();
    static bool VideoNowRecording();
    static std::string GetLastContentPass();
    static void FrameCapture(StringCallback callback);
    static void StartVideoRecord();
    static void EndVideoRecord();
    static void KillRecorder();

    // The settings in force (the built-in defaults until some are set).
    static const SettingsData& MainSettings();
    static int MaxMicFreq() { return _maxMicFreq; }
    // Forgets the class-level state between runs (tests).
    static void ResetClassState();

    std::shared_ptr<Senvale::Platform::Texture> GetTempScreenshot() const { return _tempImage; }
    void CreateTempScreenshot(StringCallback tempCallback);
    Senvale::Platform::Task<> StartCaptureTempVideo();
    Senvale::Platform::Task<> EndCaptureVideo();

    Camera* TargetCamera() const { return _targetCamera; }
    ListenerSound* TargetListener() const { return _targetListener; }

protected:
    void OnDestroy() override;

private:
    struct Recording;
    void Kill();
    void ClearTemp();
    Senvale::Platform::Task<> PhotoRoutine(StringCallback callback);
    Senvale::Platform::Task<bool> StartMicrophone();
    void StopMicrophone();
    static void DeleteOlderRecordings(const std::string& keep);

    static inline std::unique_ptr<SettingsData> _mainSettings;
    static inline CaptureCore* _mainCapture = nullptr;
    static inline int _maxMicFreq = 44100;

    Camera* _targetCamera = nullptr;
    ListenerSound* _targetListener = nullptr;
    std::shared_ptr<Recording> _videoRecorder; // recorder, clock and inputs of the running or last recording
    std::shared_ptr<Senvale::Platform::AudioClip> _micAudioClip;
    std::string _tempImageURL;
    std::shared_ptr<Senvale::Platform::Texture> _tempImage;
    bool destroyWhenCallbackInvoked = false;
    bool _lastContentIsVideo = false;
    bool _videoRecording = false;
    std::string _lastContentRecordTemp;
    int photoRoutine_ = 0;
    // Where the recording is; _videoRecording covers all but Idle, as the flag always did.
    enum class VideoState { Idle, Starting, Recording, Finishing } videoState_ = VideoState::Idle;
    bool endWhenStarted_ = false; // the end was asked for while the microphone was still starting
};

} // namespace Tovrel::Utils::CaptureAndShare
