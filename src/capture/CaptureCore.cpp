/*
 * Takes photos of the composed screen and records videos, with one core registered at a time. The
 * static calls act on _mainCapture, which SetCapture creates as a scene object and Kill or
 * OnDestroy clears. A photo runs through PhotoRoutine; a video goes from Idle through Starting,
 * Recording and Finishing back to Idle, driven by StartCaptureTempVideo and EndCaptureVideo. These
 * video coroutines can outlast their core, so they test its lifetime token after waiting, before
 * they touch members. A photo's file is removed with its core, while older recordings go once a
 * newer one is finished.
 */
#include "capture/CaptureCore.h"

#include "core/AppEvents.h"

#include <atomic>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "capture/CaptureControl.h"
#include "capture/HideWhenCapture.h"
#include "capture/SaveShareManager.h"
#include "core/AppEvents.h"
#include "platform/base/Log.h"
#include "platform/capture/Microphone.h"
#include "platform/capture/PngWriter.h"
#include "platform/capture/Recorder.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/loop/Engine.h"
#include "platform/render/Camera.h"
#include "platform/render/Compositor.h"
#include "platform/scene/Scene.h"
#include "platform/scene/SceneObject.h"
#include "platform/store/Application.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;
using Tovrel::Senvale::AppEvents;
namespace fs = std::filesystem;

namespace {
const char* kNoCoreToGet = "[CaptureCore] 'CaptureCoreInstance' is null! Please, before get CaptureCore, "
                           "create it via 'SetCapture'.";
const char* kNoCoreToUse = "[CaptureCore] 'CaptureCoreInstance' is null! Please, before use FrameCapture, "
                           "create capture instance via "
                           "'SetCapture'.";
constexpr int kMicClipSeconds = 30;
// Stands in when SetCapture is given 0, as CaptureControl does until it has examined a microphone.
constexpr int kDefaultMicFrequency = 44100;
// The recorder is handed this fixed bit rate, whatever the settings' bit-rate fields say.
constexpr int64_t kVideoBitrate = 5909760;

// The stamp takes 19 characters and the terminator, which fits the buffer. IsRecordingFileName
// expects exactly this layout, so change both together.
std::string LocalTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

// Any listener below the scene's roots.
ListenerSound* AnyListener() {
    // Without a current engine no scene is asked for, and the caller gets null as if there were no
    // listener.
    Scene* scene = Engine::CurrentOrNull() ? Scenes::Active() : nullptr;
    if (!scene)
        return nullptr;
    for (auto& root : scene->Roots())
        if (auto* l = root->FindBelow<ListenerSound>(true))
            return l;
    return nullptr;
}

// Resumes once a recorder reports its file finished (or failed).
struct FinishState {
    bool done = false;
    std::string path, error;
};
} // namespace

// Everything that belongs to one recording. Members are destroyed in reverse order, so the two
// inputs go before the clock and the recorder they were built on; keep that order.
struct CaptureCore::Recording {
    MediaRecorder recorder;
    std::unique_ptr<RecorderClock> clock;
    std::unique_ptr<CameraInput> cameraInput;
    std::unique_ptr<AudioInput> audioInput;
    // Copied when the recording starts, so that changed settings cannot alter how a running
    // recording is ended.
    AudioRecordMode mode = AudioRecordMode::WithoutAudio;
};

std::string CaptureCore::RecordingsFolder() {
    return Application::PersistentDataFolder() + "/" + RecordingsFolderName;
}

bool CaptureCore::IsRecordingFileName(const std::string& fileName) {
    // The whole name has to match: the prefix, the time stamp, a counter and the extension.
    // DeleteOlderRecordings deletes by this test, so it must follow the names built in
    // StartCaptureTempVideo.
    static const std::regex pattern(R"(Recording_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_\d+\.mp4)");
    return std::regex_match(fileName, pattern);
}

void CaptureCore::CheckVersions() {
    // The versions are logged once, until ResetClassState clears the flag.
    if (VersionChecked)
        return;
    VersionChecked = true;
    Log::Info("[CaptureCore] VERSION CHECKER");
    auto line = [](const char* prefix, int version) {
        std::ostringstream out;
        // The integer division keeps the major version: 102 / 100 is 1 and counts as correct,
        // shown as 1.02, while 200 would be reported as another version.
        out << prefix << (version / 100 == 1 ? "Correct version" : "<color=red>ANOTHER version</color>")
            << "] Version: " << version / 100.0;
        Log::Info(out.str());
    };
    line("[CaptureCore] [CaptureCore] [", CaptureCore::CodeVersion);
    line("[CaptureCore] [CaptureControl] [", CaptureControl::CodeVersion);
    line("[CaptureCore] [CaptureSettings] [", CaptureSettings::CodeVersion);
    line("[CaptureCore] [HideWhenCapture] [", HideWhenCapture::CodeVersion);
    line("[CaptureCore] [SaveShareManager] [", SaveShareManager::CodeVersion);
}

void CaptureCore::SetSettings(const CaptureSettings* set) {
    // The data is copied, so later edits of the settings asset have no effect until SetSettings is
    // called again.
    _mainSettings =
        std::make_unique<SettingsData>(set ? set->mainData : CaptureSettings::GetDefault()->mainData);
}

const SettingsData& CaptureCore::MainSettings() {
    if (!_mainSettings)
        _mainSettings = std::make_unique<SettingsData>(CaptureSettings::GetDefault()->mainData);
    return *_mainSettings;
}

void CaptureCore::ResetClassState() {
    // The core goes first, while the settings still exist, because ending a running recording
    // reads the microphone device from them.
    if (_mainCapture)
        _mainCapture->Kill();
    _mainCapture = nullptr;
    _mainSettings.reset();
    _maxMicFreq = kDefaultMicFrequency;
    VersionChecked = false;
}

void CaptureCore::SetCapture(Camera* mainCamera, ListenerSound* mainListener, int micMaxFreq,
                             bool DestroyWhenCallbackInvoked) {
    if (!mainCamera) {
        Log::Info("[CaptureCore] 'mainCamera' and is null!");
        mainCamera = Camera::Main();
        if (!mainCamera) {
            Log::Error(
                "[CaptureCore] Neither 'mainCamera' nor the scene's main camera exists: capture cannot work "
                "without a camera!");
            // Returns before the old core is killed, so a call that finds no camera leaves the
            // existing core in place.
            return;
        }
    }
    if (!mainListener) {
        Log::Info("[CaptureCore] 'mainListener' is null!");
        if (!mainCamera->Object().Find<ListenerSound>())
            Log::Info("[CaptureCore] 'mainListener' is null!");
        // Any listener in the scene will do when the caller has none. Its absence does not stop
        // the capture; only the sound of the scene is then missing.
        mainListener = AnyListener();
        if (!mainListener)
            Log::Info("[CaptureCore] 'mainListener' is null! Recorder work without audio!");
    }
    _maxMicFreq = micMaxFreq == 0 ? kDefaultMicFrequency : micMaxFreq;
    // The old core has to go before the new one is registered. Its temporary photo is removed with
    // it, and a recording still running is told to end.
    KillRecorder();
    auto* go = SceneObject::Create("CAPTURE_CORE_INSTANCE");
    auto* core = go->Add<CaptureCore>();
    core->_targetCamera = mainCamera;
    core->_targetListener = mainListener;
    core->destroyWhenCallbackInvoked = DestroyWhenCallbackInvoked;
    _mainCapture = core;
    if (!_mainSettings) {
        Log::Info("[CaptureCore] '_mainSettings' is null, load default!");
        MainSettings();
    }
}

bool CaptureCore::CaptureCoreInstanced() {
    return _mainCapture != nullptr;
}

CaptureCore* CaptureCore::GetCaptureCoreInstance() {
    // Logs when there is no core, so code that only wants to know whether one exists should ask
    // CaptureCoreInstanced.
    if (!_mainCapture)
        Log::Error(kNoCoreToGet);
    return _mainCapture;
}

bool CaptureCore::LastContentIsVideo() {
    if (!_mainCapture) {
        Log::Error(kNoCoreToGet);
        return false;
    }
    return _mainCapture->_lastContentIsVideo;
}

bool CaptureCore::VideoNowRecording() {
    if (!_mainCapture) {
        Log::Error(kNoCoreToGet);
        return false;
    }
    // True from the start request on, including the wait for the microphone, and until the
    // handlers of the finished recording have run.
    return _mainCapture->_videoRecording;
}

std::string CaptureCore::GetLastContentPass() {
    if (!_mainCapture) {
        Log::Error(kNoCoreToUse);
        return "";
    }
    return _mainCapture->_lastContentRecordTemp;
}

void CaptureCore::FrameCapture(StringCallback callback) {
    if (!_mainCapture) {
        Log::Error(kNoCoreToUse);
        return;
    }
    _mainCapture->CreateTempScreenshot(std::move(callback));
}

void CaptureCore::StartVideoRecord() {
    if (!_mainCapture) {
        Log::Error(kNoCoreToUse);
        return;
    }
    // The coroutine is not awaited: the caller goes on at once and learns of the progress through
    // the capturing events.
    Forget(_mainCapture->StartCaptureTempVideo());
}

void CaptureCore::EndVideoRecord() {
    if (!_mainCapture) {
        Log::Error(kNoCoreToUse);
        return;
    }
    Forget(_mainCapture->EndCaptureVideo());
}

void CaptureCore::KillRecorder() {
    if (_mainCapture)
        _mainCapture->Kill();
}

void CaptureCore::Kill() {
    // Only a recording in progress has to be ended here. One that is Starting stops when its
    // coroutine finds the lifetime expired, and one that is Finishing is completed and then
    // discarded by EndCaptureVideo.
    if (videoState_ == VideoState::Recording)
        Forget(EndCaptureVideo());
    // Another core may be registered by now, and its registration must stay.
    if (_mainCapture == this)
        _mainCapture = nullptr;
    ClearTemp();
    Destroy(&Object());
}

// Covers a core that is destroyed without Kill. After a Kill this runs the clean-up a second time,
// which does no harm: removing a missing file through an error code does not throw.
void CaptureCore::OnDestroy() {
    if (_mainCapture == this)
        _mainCapture = nullptr;
    ClearTemp();
}

void CaptureCore::ClearTemp() {
    if (photoRoutine_)
        StopRoutine(photoRoutine_);
    photoRoutine_ = 0;
    if (!_tempImageURL.empty()) {
        std::error_code ec;
        fs::remove(_tempImageURL, ec);
    }
    _tempImage.reset();
}

void CaptureCore::CreateTempScreenshot(StringCallback tempCallback) {
    // Stops a photo still in progress and removes the previous one, so there is one photo routine
    // and one temporary photo at a time.
    ClearTemp();
    photoRoutine_ = StartRoutine(PhotoRoutine(std::move(tempCallback)));
}

Task<> CaptureCore::PhotoRoutine(StringCallback callback) {
    // Raised before the wait for the end of the frame, so that handlers can still hide elements
    // from the picture.
    OnScreenshotCapturingStart.Invoke();
    co_await EndOfFrame();
    Compositor* compositor = Compositor::Current();
    const cv::Mat* screen = compositor ? &compositor->LastFrame() : nullptr;
    std::vector<uint8_t> png;
    if (!screen || screen->empty()) {
        Log::Error("[CaptureCore] There is no rendered screen to take a photo of!");
    } else {
        // The photo keeps the picture of this frame; the compositor draws the next one into its own.
        _tempImage = std::make_shared<Texture>(screen->clone());
        Engine* engine = Engine::CurrentOrNull();
        if (!engine || engine->Options().fixedStep) {
            png = PngWriter::Encode(_tempImage->Picture()); // same frame: a scripted run stays reproducible
        } else {
            // In real time the encoding (tens of milliseconds) runs beside the loop, which goes on drawing.
            struct Encoding {
                std::vector<uint8_t> bytes;
                std::atomic<bool> done{false};
            };
            auto job = std::make_shared<Encoding>();
            // The thread holds its own references to the job and the picture, so it can finish
            // even if the core is destroyed meanwhile. The flag is set after the bytes are stored,
            // so the loop does not read them half written.
            std::thread([job, picture = _tempImage->Picture()] {
                job->bytes = PngWriter::Encode(picture);
                job->done = true;
            }).detach();
            auto encoded = [job] { return job->done.load(); };
            co_await WaitUntil(encoded);
            png = std::move(job->bytes);
        }
    }
    // Cleared before the callback and the Kill below. Either can lead to ClearTemp, which would
    // otherwise stop the very routine it is running in.
    photoRoutine_ = 0;
    if (!png.empty()) {
        const SettingsData& settings = MainSettings();
        std::string folder = Application::PersistentDataFolder() + "/" + settings.tempMediaPath;
        std::error_code ec;
        fs::create_directories(folder, ec);
        std::string path = folder + "/TEMP_" + settings.FileNamePrefix + "_" + LocalTimeStamp() + ".png";
        // Recorded before the file is written, so that ClearTemp also removes a file whose writing
        // failed halfway.
        _tempImageURL = path;
        _lastContentRecordTemp = path;
        _lastContentIsVideo = false;
        if (!PngWriter::WriteBytes(path, png)) {
            Log::Error("[CaptureCore] Cannot write the photo to '" + path + "'");
        } else if (callback) {
            callback(path);
        }
    }
    // Raised even when the photo failed, so that hidden elements come back.
    OnScreenshotCapturingEnd.Invoke();
    if (destroyWhenCallbackInvoked)
        Kill();
}

Task<bool> CaptureCore::StartMicrophone() {
    auto life = Lifetime();
    const SettingsData& settings = MainSettings();
    // The microphone is started in each audio mode, but a failure counts as an error only when the
    // recording takes its sound from it. In the other modes it is just a warning.
    bool needed = settings.audioRecordMode == AudioRecordMode::Microphone;
    _micAudioClip = Microphone::Start(settings.MicDevice, true, kMicClipSeconds, _maxMicFreq);
    if (!_micAudioClip) {
        std::string line = "[CaptureCore] Microphone cannot start: " + Microphone::LastError();
        if (needed)
            Log::Error(line + ". Recording without sound!");
        else
            Log::Warning(line);
        co_return false;
    }
    RecorderClock waited;
    // A position above 0 means that samples have arrived. The time limit keeps a silent device
    // from holding up the recording for good.
    auto heard = [&waited] {
        return Microphone::GetPosition(CaptureCore::MainSettings().MicDevice) > 0 ||
               waited.Seconds() >= MicrophoneStartTimeoutSeconds;
    };
    co_await WaitUntil(heard);
    // The core may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (life.expired())
        co_return false;
    if (Microphone::GetPosition(settings.MicDevice) <= 0) {
        std::string line = "[CaptureCore] Microphone gave no sound within " +
                           std::to_string(static_cast<int>(MicrophoneStartTimeoutSeconds)) + " s";
        if (needed)
            Log::Error(line + ". Recording without sound!");
        else
            Log::Warning(line);
        // A device that gave no sound is released again, and the missing clip together with the
        // false result leaves the recording without a microphone feed.
        Microphone::End(settings.MicDevice);
        _micAudioClip.reset();
        co_return false;
    }
    co_return true;
}

void CaptureCore::StopMicrophone() {
    Microphone::End(MainSettings().MicDevice);
    _micAudioClip.reset();
}

Task<> CaptureCore::StartCaptureTempVideo() {
    auto life = Lifetime();
    if (videoState_ != VideoState::Idle) {
        // Starting now would leave the running or finishing recording without its end.
        Log::Warning("[CaptureCore] A recording is still running or being finished; no new one starts");
        co_return;
    }
    // Set before the microphone wait, so that callers see a recording under way, do not replace
    // the core and can already ask for its end.
    _videoRecording = true;
    videoState_ = VideoState::Starting;
    // Forgets a stop request left over from an earlier start.
    endWhenStarted_ = false;
    bool micHeard = co_await StartMicrophone();
    if (life.expired())
        co_return;
    // The core keeps one kind of content, so the temporary photo goes when a video begins.
    ClearTemp();
    OnVideoCapturingStart.Invoke();

    const SettingsData& settings = MainSettings();
    // Shared, because EndCaptureVideo keeps its own reference while the file is being finished,
    // even if the core goes.
    auto rec = std::make_shared<Recording>();
    // Created only after the microphone wait, so that this wait does not count as recording time.
    rec->clock = std::make_unique<RecorderClock>();
    std::unique_ptr<AudioFeed> feed;
    rec->mode = settings.audioRecordMode;
    if (rec->mode == AudioRecordMode::Microphone) {
        // If the microphone was not heard, the feed stays null and the video is recorded without a
        // sound track.
        if (micHeard && _micAudioClip)
            feed = std::make_unique<ClipFeed>(_micAudioClip, AudioOutputFormat::SampleRate,
                                              AudioOutputFormat::Channels);
    } else if (rec->mode != AudioRecordMode::WithoutAudio) {
        // The remaining modes with sound take it from the scene's listener.
        if (_targetListener)
            feed = _targetListener->OpenFeed(AudioOutputFormat::SampleRate, AudioOutputFormat::Channels);
        else
            Log::Warning("[CaptureCore] No audio listener: recording without sound");
    }

    auto [width, height] = settings.GetRecordResolution();
    MediaRecorder::Options options;
    options.width = width;
    options.height = height;
    options.frameRate = static_cast<double>(settings.framerateParam);
    // A recording with no sound source gets no sound track rather than a silent one.
    options.sampleRate = feed ? AudioOutputFormat::SampleRate : 0;
    options.channels = feed ? AudioOutputFormat::Channels : 0;
    options.videoBitrate = kVideoBitrate;
    options.keyframeInterval = settings.keyframes;
    options.waitWhenFull = rec->clock->FollowsGameTime();

    std::error_code ec;
    fs::create_directories(RecordingsFolder(), ec);
    // The counter separates recordings started within the same second, which would share a time
    // stamp. It begins again with each run of the program, so the loop also skips names that
    // already exist.
    static int counter = 0;
    std::string path;
    do {
        path =
            RecordingsFolder() + "/Recording_" + LocalTimeStamp() + "_" + std::to_string(++counter) + ".mp4";
    } while (fs::exists(path, ec));

    if (!rec->recorder.Start(path, options)) {
        // The state returns to Idle before the exception leaves; otherwise each later start would
        // be refused as still running.
        _videoRecording = false;
        videoState_ = VideoState::Idle;
        AppEvents::Emit("capture_failed", {{"error", "the recorder cannot start"}});
        throw std::runtime_error("[CaptureCore] The recorder cannot start: " + path);
    }
    Camera* main = Camera::Main();
    Log::Info("[CaptureCore] Main camera: " + (main ? main->Object().Name() : std::string("none")));
    const auto& all = Camera::All();
    std::vector<Camera*> cameras;
    // The recording gets at most three cameras: the first two of the list, then the target camera.
    for (size_t i = 0; i < 2 && i < all.size(); ++i)
        cameras.push_back(all[i]);
    if (_targetCamera)
        cameras.push_back(_targetCamera);
    rec->cameraInput = std::make_unique<CameraInput>(rec->recorder, *rec->clock, cameras);
    if (!rec->cameraInput->Ok()) {
        _videoRecording = false;
        videoState_ = VideoState::Idle;
        throw std::runtime_error("[CaptureCore] Nothing renders the screen: the recording cannot start");
    }
    if (feed)
        rec->audioInput = std::make_unique<AudioInput>(rec->recorder, *rec->clock, std::move(feed));
    // The recorder is stored before the state becomes Recording, because EndCaptureVideo relies on
    // it in that state.
    _videoRecorder = rec;
    videoState_ = VideoState::Recording;
    // Carries out a stop that was requested while the recording was still starting.
    if (endWhenStarted_)
        Forget(EndCaptureVideo());
}

Task<> CaptureCore::EndCaptureVideo() {
    auto life = Lifetime();
    switch (videoState_) {
    case VideoState::Starting:
        endWhenStarted_ = true;
        co_return; // ends as soon as it has started
    case VideoState::Finishing:
        Log::Warning("[CaptureCore] The recording is being finished already");
        co_return;
    case VideoState::Idle:
        _videoRecording = false;
        throw std::runtime_error("[CaptureCore] There is no recording to end");
    case VideoState::Recording:
        break;
    }
    // Set before the first wait, so that a second stop request gets the warning above instead of
    // finishing the same recording twice.
    videoState_ = VideoState::Finishing;
    // This local reference keeps the recorder alive until its file is finished, even when the core
    // is destroyed during the waits.
    std::shared_ptr<Recording> rec = _videoRecorder;
    if (rec->cameraInput && rec->cameraInput->Frames() == 0) {
        // Even a recording ended at once holds the frame it started in.
        co_await EndOfFrame();
        if (life.expired())
            co_return;
    }
    // Read before the camera input is released below. A last frame at 4.00 s with a length of 0.04
    // s gives an end of 4.04 s, which is handed to the sound input so that both tracks end
    // together.
    double length = rec->cameraInput ? rec->cameraInput->LastFrameLength() : 0;
    double end = rec->cameraInput ? rec->cameraInput->LastFrameSeconds() + length : 0;
    if (rec->mode != AudioRecordMode::WithoutAudio) {
        if (rec->mode == AudioRecordMode::Microphone)
            StopMicrophone();
        if (rec->audioInput)
            rec->audioInput->Dispose(end);
    }
    rec->cameraInput.reset();
    // Shared with the callback, so it stays valid whichever of the two, the callback or this
    // coroutine, lasts longer.
    auto state = std::make_shared<FinishState>();
    rec->recorder.FinishWriting(
        [state](const std::string& path, const std::string& error) {
            state->done = true;
            state->path = path;
            state->error = error;
        },
        length);
    if (rec->clock->FollowsGameTime())
        rec->recorder.WaitForWorker(); // a scripted run stays reproducible: the end comes in the next frame
    auto finished = [state] { return state->done; };
    co_await WaitUntil(finished);
    if (rec->recorder.FramesDropped() > 0)
        Log::Warning("[CaptureCore] " + std::to_string(rec->recorder.FramesDropped()) +
                     " frames were dropped from the recording");
    if (life.expired()) {
        // Its core is gone, and the file with it: nobody can save or share it any more.
        std::error_code ec;
        if (!state->path.empty())
            fs::remove(state->path, ec);
        Log::Warning("[CaptureCore] The capture core went before its recording was finished: the recording "
                     "is discarded");
        co_return;
    }
    // Set before the error check, so that the core can record again after a failed recording too.
    videoState_ = VideoState::Idle;
    if (!state->error.empty()) {
        _videoRecording = false; // a dead recording is not running
        AppEvents::Emit("capture_failed", {{"error", state->error}});
        throw std::runtime_error("[CaptureCore] The recording failed: " + state->error);
    }
    // The path and the kind are stored before the event, because a handler that saves the video
    // asks the core for them.
    _lastContentRecordTemp = state->path;
    _lastContentIsVideo = true;
    OnVideoCapturingEnd.Invoke();
    // A handler may have destroyed the core (a save that clears the capture); the older recordings go all
    // the same, or the folder would grow by one with each such save.
    if (!life.expired())
        _videoRecording = false;
    // The path comes from the local state and not from the member, since the core may be gone at
    // this point.
    DeleteOlderRecordings(state->path);
}

void CaptureCore::DeleteOlderRecordings(const std::string& keep) {
    std::error_code ec;
    fs::path folder = fs::path(keep).parent_path();
    // The loop uses error codes throughout, so a folder that cannot be read ends the clean-up
    // quietly instead of throwing.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        // Spares the newest recording and leaves files alone that do not carry a recording's name.
        if (p == fs::path(keep) || !IsRecordingFileName(p.filename().string()))
            continue;
        // Each file has its own error code, so one that cannot be removed does not end the loop
        // through ec. Only files that were really removed are logged.
        std::error_code removeError;
        if (it->is_regular_file(removeError) && fs::remove(p, removeError))
            Log::Info(p.string());
    }
}

} // namespace Tovrel::Utils::CaptureAndShare
