/*
 * Turns requests from the interface into calls on the single CaptureCore and reports back through
 * events. A photo or video request first makes sure that a suitable core exists, because a core
 * keeps one last result, either a photo or a video. MediaSave and MediaShare read that result from
 * the core and pass it to SaveShareManager. ExamineMicrophones finds the frequency that later
 * cores are created with. Callbacks that can arrive late carry the component's lifetime token and
 * do nothing once it has expired.
 */
#include "capture/CaptureControl.h"

#include "capture/SaveShareManager.h"
#include "platform/base/Log.h"
#include "platform/capture/Microphone.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/render/Camera.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Utils::CaptureAndShare {

using namespace Tovrel::Senvale::Platform;

void CaptureControl::VisitFields(FieldVisitor& v) {
    v.Ref("_mainCamera", _mainCamera);
    v.Value("_clearTempWhenSave", _clearTempWhenSave);
    v.Value("_clearTempWhenShare", _clearTempWhenShare);
}

// The settings pointer may be null; SetSettings then copies the default settings instead.
void CaptureControl::OnCreate() {
    CaptureCore::CheckVersions();
    CaptureCore::SetSettings(_mainCaptureSettings.get());
}

void CaptureControl::OnStart() {
    StartRoutine(ExamineMicrophones());
}

Task<> CaptureControl::ExamineMicrophones() {
    auto present = [] { return !Microphone::Devices().empty(); };
    // Without a microphone the routine keeps waiting here and maxFreq stays 0, which SetCapture
    // replaces by its default frequency.
    co_await WaitUntil(present);
    for (const auto& name : Microphone::Devices()) {
        int lo = 0, hi = 0;
        Microphone::GetDeviceCaps(name, lo, hi);
        // Each device overwrites the values of the one before, so the range of the last device
        // listed is the one that stays.
        minFreq = lo;
        maxFreq = hi;
        Log::Info("<color=#00ff00ff> Name: " + name + "</color>");
        Log::Info("<color=#00ff00ff> Ferquency: MIN - " + std::to_string(minFreq) + " MAX - " +
                  std::to_string(maxFreq) + "</color>");
    }
}

// The result can be null when no camera is assigned and the scene has no main one.
// StartCaptureVideo checks for this, and SetCapture logs an error and creates nothing.
Camera* CaptureControl::CameraToUse() const {
    return _mainCamera ? _mainCamera : Camera::Main();
}

const std::string& CaptureControl::Album() const {
    // Without a settings asset the album of the settings in force is used rather than none.
    return _mainCaptureSettings ? _mainCaptureSettings->mainData.AlbumName
                                : CaptureCore::MainSettings().AlbumName;
}

void CaptureControl::MakeScreenshot() {
    // A core whose last content is a photo is used again. Its existence is tested first because
    // LastContentIsVideo logs an error when there is no core. The null listener makes SetCapture
    // look for one in the scene.
    if (!CaptureCore::CaptureCoreInstanced() || CaptureCore::LastContentIsVideo())
        CaptureCore::SetCapture(CameraToUse(), nullptr, maxFreq, false);
    // The photo arrives after the end of the frame at the earliest, and in real time after the
    // encoding too, so this component may be gone by then.
    auto life = Lifetime();
    CaptureCore::FrameCapture([this, life](const std::string& path) {
        if (life.expired())
            return;
        OnScreenshotCaptured.Invoke(path);
        Log::Info("TEMP SAVED " + path);
    });
}

void CaptureControl::StartCaptureVideo() {
    Camera* camera = CameraToUse();
    // A core still recording or finishing a video is kept: replacing it would lose that video.
    bool busy = CaptureCore::CaptureCoreInstanced() && CaptureCore::VideoNowRecording();
    if (!busy && (!CaptureCore::CaptureCoreInstanced() || !CaptureCore::LastContentIsVideo())) {
        // A listener on the recording camera is preferred. If there is none, null is passed and
        // SetCapture searches the scene.
        ListenerSound* listener = camera ? camera->Object().Find<ListenerSound>() : nullptr;
        CaptureCore::SetCapture(camera, listener, maxFreq, false);
    }
    // This is called for a busy core too, which then logs a warning and starts nothing. The
    // recording itself begins only after the core has waited for the microphone.
    CaptureCore::StartVideoRecord();
}

void CaptureControl::StopCaptureVideo() {
    OnVideoStartCapture.Invoke();
    // VideoNowRecording is already true while the core waits for the microphone, so a stop in that
    // time passes this check and the core ends the recording as soon as it has started.
    if (!CaptureCore::CaptureCoreInstanced() || !CaptureCore::VideoNowRecording()) {
        Log::Error("[CaptureControl] Before stop video record, please start video record");
        return;
    }
    CaptureCore::EndVideoRecord();
    OnVideoEndCapture.Invoke(CaptureCore::GetLastContentPass());
}

void CaptureControl::MediaSave() {
    auto life = Lifetime();
    if (CaptureCore::CaptureCoreInstanced() && CaptureCore::LastContentIsVideo()) {
        SaveShareManager::SaveVideo(CaptureCore::GetLastContentPass(), Album(), "Video_0",
                                    [this, life](const std::string& status) {
                                        if (life.expired())
                                            return;
                                        OnVideoSaved.Invoke();
                                        Log::Info("Video save to gallery status: " + status);
                                    });
    } else {
        // This branch also takes the case without a core: GetScreenshotTexture2D then logs an
        // error and SavePhoto receives null.
        SaveShareManager::SavePhoto(GetScreenshotTexture2D(), Album(), "Photo_0",
                                    [this, life](const std::string& status) {
                                        if (life.expired())
                                            return;
                                        OnScreenshotSaved.Invoke();
                                        Log::Info("Screenshot save to gallery status: " + status);
                                    });
    }
    // Killing the core comes last because it drops the result that the save call above has just
    // read.
    if (_clearTempWhenSave)
        CaptureCore::KillRecorder();
}

void CaptureControl::MediaShare() {
    bool video = CaptureCore::CaptureCoreInstanced() && CaptureCore::LastContentIsVideo();
    // The path is copied out of the core up front and is empty without one. The shared events are
    // raised before the content is handed over, so they mark the attempt and not its success.
    std::string path = CaptureCore::CaptureCoreInstanced() ? CaptureCore::GetLastContentPass() : "";
    if (video) {
        OnVideoShared.Invoke();
        Log::Info("Try video share: " + path);
    } else {
        OnScreenshotShared.Invoke();
        Log::Info("Try screenshot share: " + path);
    }
    Log::Info(path);
    SaveShareManager::ShareContent(path);
    if (_clearTempWhenShare)
        CaptureCore::KillRecorder();
}

void CaptureControl::ClearThisTemp() {
    CaptureCore::KillRecorder();
}

// Gives an empty string, with an error in the log, when there is no core or when its last content
// is a photo.
std::string CaptureControl::GetTempVideoPath() {
    if (!CaptureCore::CaptureCoreInstanced()) {
        Log::Error("[CaptureControl] CaptureCore not exist. Please wait OnVideoEndCapture event!");
        return "";
    }
    if (!CaptureCore::LastContentIsVideo()) {
        Log::Error("[CaptureControl] In this moment exist only screenshot. In temp can exist only one type "
                   "of content!");
        return "";
    }
    return CaptureCore::GetLastContentPass();
}

// Gives null, with an error in the log, when there is no core or when its last content is a video.
std::shared_ptr<Texture> CaptureControl::GetScreenshotTexture2D() {
    if (!CaptureCore::CaptureCoreInstanced()) {
        Log::Error("[CaptureControl] Before get ScreenshotTexture - call MakeScreenshot() and wait "
                   "OnScreenshotCaptured "
                   "event!");
        return nullptr;
    }
    if (CaptureCore::LastContentIsVideo()) {
        Log::Error(
            "[CaptureControl] In this moment exist only video. In temp can exist only one type of content!");
        return nullptr;
    }
    return CaptureCore::GetCaptureCoreInstance()->GetTempScreenshot();
}

// The caller owns the holder. It is null only when there is no core; otherwise dataType tells
// which of the two content fields was filled.
std::unique_ptr<CaptureControl::TempContentHolder> CaptureControl::GetTempData() {
    if (!CaptureCore::CaptureCoreInstanced()) {
        Log::Error("[CaptureControl] Before get ScreenshotTexture - call MakeScreenshot() and wait "
                   "OnScreenshotCaptured "
                   "event!");
        return nullptr;
    }
    auto holder = std::make_unique<TempContentHolder>();
    if (CaptureCore::LastContentIsVideo()) {
        holder->dataType = TempContentHolder::tempDataType::videoPath;
        holder->videoPath = GetTempVideoPath();
    } else {
        holder->dataType = TempContentHolder::tempDataType::screenshotTexture2D;
        holder->screenshotTexture2D = GetScreenshotTexture2D();
    }
    return holder;
}

} // namespace Tovrel::Utils::CaptureAndShare
