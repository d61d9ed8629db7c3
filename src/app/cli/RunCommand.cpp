#include "app/cli/RunCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/cli/Args.h"
#include "app/cli/RunOptions.h"
#include "app/run/ArRun.h"
#include "app/run/ContentCheck.h"
#include "app/run/EventLog.h"
#include "app/run/InputScript.h"
#include "app/run/MainFrames.h"
#include "app/run/RunOutputs.h"
#include "app/run/RunSummary.h"
#include "app/run/StopSignal.h"
#include "app/run/TargetFolder.h"
#include "app/scene/AppSettings.h"
#include "app/scene/MainScene.h"
#include "capture/CaptureCore.h"
#include "capture/RecBtnScript.h"
#include "core/Manager.h"
#include "platform/ar/CameraSource.h"
#include "platform/base/Log.h"
#include "platform/capture/Microphone.h"
#include "platform/loop/Engine.h"
#include "platform/loop/Input.h"
#include "platform/net/Reachability.h"
#include "platform/os/Gallery.h"
#include "platform/os/Links.h"
#include "platform/os/Permissions.h"
#include "platform/render/Compositor.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "platform/ui/Screen.h"
#include "platform/window/Window.h"
#include "presentation/ContentManager.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

namespace {

constexpr double kShareCommandWaitSeconds = 10;
// The loading scene takes a second or two; a main scene that never comes ends the run instead of hanging it.
constexpr double kStartupLimitSeconds = 60;
constexpr double kShareCommandGraceSeconds = 2;
// A recording running when the run ends is finished in frames beyond the last one (not in --out).
constexpr long kFramesToFinishARecording = 600;

// A recording still running when the run ends is ended as the record button ends one (so it is saved to the
// gallery like any other), and the frames it needs to be written are run; one that cannot be finished is a
// failure of the run, never a file left behind unsaid.
void FinishRecording(Engine& engine, RunSummary& summary) {
    using Tovrel::Utils::CaptureAndShare::CaptureCore;
    using Tovrel::Utils::CaptureAndShare::RecBtnScript;
    auto recording = [] { return CaptureCore::CaptureCoreInstanced() && CaptureCore::VideoNowRecording(); };
    if (!recording())
        return;
    Log::Warning("A recording was still running when the run ended: it is finished and saved now");
    bool ended = false;
    if (Scene* scene = Scenes::Active())
        for (auto& root : scene->Roots())
            for (RecBtnScript* button : root->FindAllBelow<RecBtnScript>(true))
                if (button->record && button->IsEnabled()) {
                    button->SetEnabled(false); // a button disabled while recording ends the recording
                    ended = ended || !button->record;
                }
    if (!ended)
        CaptureCore::EndVideoRecord();
    for (long i = 0; i < kFramesToFinishARecording && recording(); ++i)
        engine.Step();
    engine.Step(); // the gallery's answer arrives in the frame after the save
    if (recording())
        summary.AddFailure("a recording still running when the run ended could not be finished");
}

void ApplyPermissions(const std::vector<std::string>& names, PermissionState state) {
    for (auto& name : names)
        Permissions::SetState(name, state);
}

// Checks the AR options and the cameras they name, and reads the target images, before the run makes any
// file. Gives what the log is to say about the images (refused, poor, alike) once it is open.
TargetFolder PrepareAr(const ArOptions& o, ArSetup& ar) {
    if (o.camera != "none")
        ar.backCamera = o.camera;
    ar.frontCamera = o.frontCamera;
    if (!o.frontCamera.empty() && o.camera == "none")
        throw UsageError("--front-camera needs a --camera");
    for (const std::string& camera : {o.camera, o.frontCamera})
        if (!camera.empty() && camera != "none")
            if (std::string problem = CameraSourceProblem(camera); !problem.empty())
                throw UsageError(problem);
    if (o.targetsDir.empty())
        return {};
    TargetFolder folder = ReadTargetFolder(o.targetsDir);
    for (auto& line : LookAlikeWarnings(*folder.described))
        folder.warnings.push_back(std::move(line));
    ar.targets = std::move(folder.targets);
    ar.described = folder.described;
    return folder;
}

// "L,T,R,B" in pixels, each from 0 to 100000.
bool ParseSafeArea(const std::string& text, std::vector<float>& out) {
    std::vector<float> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        try {
            size_t used = 0;
            const float f = std::stof(item, &used);
            if (used != item.size() || !(f >= 0) || f > 100000)
                return false;
            v.push_back(f);
        } catch (const std::exception&) {
            return false;
        }
    }
    if (v.size() != 4)
        return false;
    out = v;
    return true;
}

} // namespace

int RunViewer(int argc, char** argv);

int RunRunCommand(int argc, char** argv) {
    return RunGuarded("run", [&] { return RunViewer(argc, argv); });
}

int RunViewer(int argc, char** argv) {
    RunOptions o;
    if (!ParseRunOptions(argc, argv, o))
        return 0;

    // A write past the file-size limit fails like a full disk, reported where it happens, instead of ending
    // the run.
    std::signal(SIGXFSZ, SIG_IGN);
    AppSettings settings = AppSettings::Defaults();
    try {
        if (!o.settingsPath.empty())
            settings.Load(o.settingsPath);
    } catch (const std::exception& e) {
        throw UsageError(e.what());
    }
    std::optional<InputScript> input;
    try {
        if (!o.inputPath.empty())
            input = InputScript::Load(o.inputPath);
    } catch (const std::exception& e) {
        throw UsageError(e.what());
    }
    ArSetup ar;
    const TargetFolder targetFolder = PrepareAr(o.ar, ar);

    if (!o.configLink.empty())
        settings.api.ConfigLink = o.configLink;
    WebRequest::Settings() = settings.network;

    RunSummary summary;
    RunOutputs outputs(o, settings.api.ConfigLink.value_or(""), summary);
    StoredSettings::Reload();
    ApplyPermissions(o.grant, PermissionState::Granted);
    ApplyPermissions(o.deny, PermissionState::Denied);
    if (o.network == "online")
        Reachability::SetOverride(Reachability::OnlineByLocalNetwork);
    if (o.network == "offline")
        Reachability::SetOverride(Reachability::Offline);
    Screen::SetResolution(o.screenW, o.screenH);
    // The device starts held the way its screen is shaped, wider than high is landscape, unless the settings
    // say how it is held (an input script's first action may turn it).
    DeviceOrientation held =
        o.screenW > o.screenH ? DeviceOrientation::LandscapeLeft : DeviceOrientation::Portrait;
    if (!settings.orientation.empty())
        ParseDeviceOrientation(settings.orientation, held); // checked when the settings were read
    Input::SetOrientation(held);
    if (held == DeviceOrientation::LandscapeLeft || held == DeviceOrientation::LandscapeRight)
        Screen::SetOrientation(held == DeviceOrientation::LandscapeLeft ? ScreenOrientation::LandscapeLeft
                                                                        : ScreenOrientation::LandscapeRight);
    if (o.skipTutorial || settings.skipTutorial)
        StoredSettings::SetInt("TutorialShowed", 1); // as if a first start had been closed before
    ReportTargetFolder(targetFolder);                // now that the log file is open
    std::vector<float> insets = settings.safeArea;
    if (!o.safeArea.empty() && !ParseSafeArea(o.safeArea, insets))
        throw UsageError("--safe-area takes L,T,R,B in pixels, e.g. 0,88,0,34");
    if (insets.size() == 4)
        Screen::SetSafeAreaInsets(insets[0], insets[2], insets[1], insets[3]);
    Links::SetOpening(o.openLinks || o.window);

    {
        Engine engine({.fixedStep = !o.realTime && !o.window, .fps = o.fps});
        MainFrames frames(engine); // first of the input hooks: the others see this frame's count
        std::unique_ptr<EventLog> events;
        if (!o.eventsPath.empty()) {
            events = std::make_unique<EventLog>(o.eventsPath, &frames);
            if (!events->ok())
                throw CommandFailure("cannot write events to " + o.eventsPath);
        }
        if (input)
            engine.AddHook(FramePhase::Input, [&] {
                if (frames.Started())
                    input->Apply(frames.Index(), frames.Seconds());
            });
        bool loadAllSet = false;
        engine.AddHook(FramePhase::Input, [&] {
            // The content manager clears the flag when it wakes; set it again before the catalogues start.
            Managers::ContentManager* cm = Managers::Manager::ContentManager;
            if (o.loadAll && !loadAllSet && cm && !cm->HasCatalogues()) {
                cm->IsLoadAllContent = true;
                loadAllSet = true;
            }
        });
        // Content mistakes are named once each list arrives, before any target is looked for in it.
        std::vector<std::string> targetNames;
        for (const auto& t : ar.targets)
            targetNames.push_back(t.name);
        ContentCheck contentCheck(std::move(targetNames), o.ar.targetsDir, summary);
        engine.AddHook(FramePhase::Input, [&contentCheck] { contentCheck.Watch(); });
        Microphone::UseFile(o.micPath);
        ShareSheet::SetCommand(o.shareCommand);
        RegisterScenes(settings, std::move(ar));
        ArRun arRun(o.ar, o.fps);
        std::string arError;
        if (!arRun.Start(engine, frames, cv::Size(Screen::Width(), Screen::Height()), arError))
            throw CommandFailure(arError);
        Scenes::Load(0);
        std::unique_ptr<Window> window;
        std::unique_ptr<WindowSession> session;
        if (o.window) {
            std::string windowError;
            window = Window::Open("Senvale", Screen::Width(), Screen::Height(), windowError);
            if (!window)
                throw CommandFailure(windowError);
            session = std::make_unique<WindowSession>(*window, engine, arRun.Composer());
            // The close button asks, as the back key does.
            session->onCloseRequested = [] {
                if (Managers::UIManager* ui = Managers::Manager::UIManager)
                    ui->ShowQuitPopUp();
                else
                    Engine::Current().Quit();
            };
        }

        // --frames and --seconds count the main scene's frames; start-up comes before them.
        const long maxFrames = o.FrameLimit();
        ProgressLine progress;
        auto start = std::chrono::steady_clock::now();
        for (long step = 0; !StopSignal::Received(); ++step) {
            if (maxFrames >= 0 && frames.Count() >= maxFrames)
                break;
            engine.Step();
            if (events)
                events->WatchPanels();
            summary.SetFrames(frames.Count(), frames.Seconds());
            summary.SetStartup(frames.StartupFrames(), frames.StartupSeconds(), frames.Started());
            progress.Show(summary);
            if (engine.QuitRequested())
                break;
            if (maxFrames < 0 && arRun.CameraEnded()) // a recorded camera has shown all it has
                break;
            if (!frames.Started() && frames.StartupSeconds() > kStartupLimitSeconds) {
                summary.AddFailure("the main scene did not start within " +
                                   std::to_string(int(kStartupLimitSeconds)) + " s");
                break;
            }
            // Frames keep pace with the clock, so transfers and the server see real time pass; --fast runs
            // the fixed steps back to back (for content that is all local).
            if (!o.fast) {
                auto due = start + std::chrono::duration<double>((step + 1) / o.fps);
                std::this_thread::sleep_until(due);
            }
        }
        progress.Clear();
        summary.SetFrames(frames.Count(), frames.Seconds());
        summary.SetStartup(frames.StartupFrames(), frames.StartupSeconds(), frames.Started());
        if (!arRun.Finish())
            summary.AddFailure("finishing the video " + o.ar.out + " failed");
        FinishRecording(engine, summary);
        // A share command still running when the last frame is done is waited for a while, so that its
        // result is reported rather than lost with the run; then it is ended, with all it started.
        if (!ShareSheet::WaitForCommands(kShareCommandWaitSeconds)) {
            Log::Warning("The share command was still running when the viewer ended: it is ended now");
            ShareSheet::EndCommands(kShareCommandGraceSeconds);
        }
        engine.RunPosted();
        if (input && input->Pending() > 0) {
            std::string lines;
            for (int line : input->PendingLines())
                lines += (lines.empty() ? "" : ", ") + std::to_string(line);
            Log::Warning("Input file " + o.inputPath + ": line" +
                         (input->PendingLines().size() > 1 ? "s " : " ") + lines +
                         " never came: the run ended at frame " + std::to_string(frames.Count()) +
                         (frames.Started() ? "" : " of start-up"));
        }
        // A run that ended in start-up never opened the camera: that is no fault of the camera.
        if (arRun.CameraNeverOpened() && frames.Started())
            summary.AddFailure("the camera " + o.ar.camera + " never opened");
        // The camera and the screen outputs are lines of the one summary ("camera: 301 frames from ...").
        for (const std::string& line : arRun.Summary()) {
            auto colon = line.find(": ");
            summary.AddOutput(colon == std::string::npos ? "output" : line.substr(0, colon),
                              colon == std::string::npos ? line : line.substr(colon + 2));
        }
        session.reset();
        Managers::Manager::ClearSlots();
        if (events && !events->Close())
            summary.AddFailure("writing events to " + o.eventsPath + " failed");
    }
    WebRequest::Shutdown();
    outputs.Finish();
    std::fputs(summary.Text(StopSignal::Received()).c_str(), stderr);
    return summary.ExitCode(StopSignal::Received());
}

} // namespace Tovrel::Senvale::App
