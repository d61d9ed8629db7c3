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
#include "app/run/EventLog.h"
#include "app/run/InputScript.h"
#include "app/run/RunOutputs.h"
#include "app/run/RunSummary.h"
#include "app/run/StopSignal.h"
#include "app/scene/AppSettings.h"
#include "app/scene/MainScene.h"
#include "capture/CaptureCore.h"
#include "capture/RecBtnScript.h"
#include "core/Manager.h"
#include "platform/base/Log.h"
#include "platform/capture/Microphone.h"
#include "platform/loop/Engine.h"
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

// Checks the AR options and reads the target images, before the run makes any file. Gives the refused
// images, each named, for the log; the others are used.
std::vector<std::string> PrepareAr(const ArOptions& o, ArSetup& ar) {
    if (o.camera != "none")
        ar.backCamera = o.camera;
    ar.frontCamera = o.frontCamera;
    if (!o.frontCamera.empty() && o.camera == "none")
        throw UsageError("--front-camera needs a --camera");
    std::vector<std::string> refused;
    if (o.targetsDir.empty())
        return refused;
    std::string error;
    if (!LoadTargetImages(o.targetsDir, ar.targets, refused, error, &ar.described))
        throw UsageError(error);
    if (ar.targets.empty())
        refused.push_back("every image: no usable target image in " + o.targetsDir);
    return refused;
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
    std::vector<std::string> refusedTargets = PrepareAr(o.ar, ar);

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
    for (const auto& why : refusedTargets)
        Log::Error("Refused " + why); // now that the log file is open
    std::vector<float> insets = settings.safeArea;
    if (!o.safeArea.empty() && !ParseSafeArea(o.safeArea, insets))
        throw UsageError("--safe-area takes L,T,R,B in pixels, e.g. 0,88,0,34");
    if (insets.size() == 4)
        Screen::SetSafeAreaInsets(insets[0], insets[2], insets[1], insets[3]);
    Links::SetOpening(o.openLinks || o.window);

    long frame = 0;
    {
        Engine engine({.fixedStep = !o.realTime && !o.window, .fps = o.fps});
        std::unique_ptr<EventLog> events;
        if (!o.eventsPath.empty()) {
            events = std::make_unique<EventLog>(o.eventsPath);
            if (!events->ok())
                throw CommandFailure("cannot write events to " + o.eventsPath);
        }
        if (input)
            engine.AddHook(FramePhase::Input,
                           [&] { input->Apply(Clock::FrameIndex(), Clock::GameSeconds()); });
        bool loadAllSet = false;
        engine.AddHook(FramePhase::Input, [&] {
            // The content manager clears the flag when it wakes; set it again before the catalogues start.
            Managers::ContentManager* cm = Managers::Manager::ContentManager;
            if (o.loadAll && !loadAllSet && cm && !cm->HasCatalogues()) {
                cm->IsLoadAllContent = true;
                loadAllSet = true;
            }
        });
        Microphone::UseFile(o.micPath);
        ShareSheet::SetCommand(o.shareCommand);
        RegisterScenes(settings, std::move(ar));
        ArRun arRun(o.ar, o.fps);
        std::string arError;
        if (!arRun.Start(engine, arError))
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

        long maxFrames = o.FrameLimit();
        ProgressLine progress(o.quiet);
        auto start = std::chrono::steady_clock::now();
        for (; (maxFrames < 0 || frame < maxFrames) && !StopSignal::Received(); ++frame) {
            engine.Step();
            if (events)
                events->WatchPanels();
            summary.SetFrames(frame + 1, engine.GameSeconds());
            progress.Show(summary);
            if (engine.QuitRequested()) {
                ++frame;
                break;
            }
            if (maxFrames < 0 && arRun.CameraEnded()) { // a recorded camera has shown all it has
                ++frame;
                break;
            }
            // Frames keep pace with the clock, so transfers and the server see real time pass; --fast runs
            // the fixed steps back to back (for content that is all local).
            if (!o.fast) {
                auto due = start + std::chrono::duration<double>((frame + 1) / o.fps);
                std::this_thread::sleep_until(due);
            }
        }
        progress.Clear();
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
        if (arRun.CameraNeverOpened())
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
