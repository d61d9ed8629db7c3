/*
 * Runs the app from the command line: options become settings, process-wide state is set from
 * them, and then an engine is built and stepped frame by frame. Work around each step is attached
 * as hooks for scripted input, camera pictures and the load-all flag, while the compositor and an
 * optional window show or save the result. Options and files are checked before the engine exists,
 * and the engine lives in an inner block so that it is gone before web requests are shut down.
 */
#include "app/RunCommand.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/AppSettings.h"
#include "app/EventLog.h"
#include "app/InputScript.h"
#include "app/MainScene.h"
#include "core/Manager.h"
#include "platform/loop/Engine.h"
#include "platform/ar/CameraSource.h"
#include "platform/net/Reachability.h"
#include "platform/os/Links.h"
#include "platform/render/Compositor.h"
#include "platform/window/Window.h"
#include "platform/os/Log.h"
#include "platform/os/Permissions.h"
#include "platform/scene/Scene.h"
#include "platform/store/Application.h"
#include "platform/store/StoredSettings.h"
#include "platform/ui/Screen.h"
#include "presentation/ContentManager.h"
#include "ui/UIManager.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

namespace {

// A negative frames or seconds means not given; with neither, the run goes on until something asks
// to quit.
struct RunOptions {
    std::string settingsPath, dataDir, configLink, camera = "none", eventsPath, inputPath, logPath;
    long frames = -1;
    double seconds = -1;
    double fps = 30;
    int screenW = 720, screenH = 1280;
    std::string grant, deny;
    std::string network = "auto";
    bool loadAll = false;
    bool realTime = false;
    bool fast = false;
    bool quiet = false;
    bool window = false;
    bool openLinks = false;
    std::string safeArea, framesOut;
};

const char* kRunUsage =
    "usage: senvale run [--settings FILE] [--data-dir DIR] [--config-link URL] [--camera none]\n"
    "                   [--frames N | --seconds S] [--fps F] [--screen WxH] [--events FILE] [--input FILE]\n"
    "                   [--grant LIST] [--deny LIST] [--network auto|online|offline] [--load-all]\n"
    "                   [--real-time | --fast] [--log FILE] [--quiet]\n"
    "                   [--camera SOURCE] [--window] [--open-links] [--safe-area L,T,R,B] [--frames-out DIR]\n";

// Stops at the first bad argument with error set and o partly filled, so o is of use only after
// true. A repeated option overwrites the earlier one.
bool ParseArgs(int argc, char** argv, RunOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        // stol and stod throw both for text without a number and for a number out of range, and
        // both cases end in the same message.
        try {
            if (a == "--settings") { if (!value(o.settingsPath)) return false; }
            else if (a == "--data-dir") { if (!value(o.dataDir)) return false; }
            else if (a == "--config-link") { if (!value(o.configLink)) return false; }
            else if (a == "--camera") { if (!value(o.camera)) return false; }
            else if (a == "--events") { if (!value(o.eventsPath)) return false; }
            else if (a == "--input") { if (!value(o.inputPath)) return false; }
            else if (a == "--log") { if (!value(o.logPath)) return false; }
            else if (a == "--grant") { if (!value(o.grant)) return false; }
            else if (a == "--deny") { if (!value(o.deny)) return false; }
            else if (a == "--network") { if (!value(o.network)) return false; }
            else if (a == "--frames") { if (!value(v)) return false; o.frames = std::stol(v); }
            else if (a == "--seconds") { if (!value(v)) return false; o.seconds = std::stod(v); }
            else if (a == "--fps") { if (!value(v)) return false; o.fps = std::stod(v); }
            else if (a == "--screen") {
                if (!value(v)) return false;
                if (std::sscanf(v.c_str(), "%dx%d", &o.screenW, &o.screenH) != 2 || o.screenW <= 0 || o.screenH <= 0) {
                    error = "--screen takes WxH, e.g. 720x1280";
                    return false;
                }
            }
            else if (a == "--safe-area") { if (!value(o.safeArea)) return false; }
            else if (a == "--frames-out") { if (!value(o.framesOut)) return false; }
            else if (a == "--window") o.window = true;
            else if (a == "--open-links") o.openLinks = true;
            else if (a == "--load-all") o.loadAll = true;
            else if (a == "--real-time") o.realTime = true;
            else if (a == "--fast") o.fast = true;
            else if (a == "--quiet") o.quiet = true;
            else {
                error = "unknown option " + a;
                return false;
            }
        } catch (const std::exception&) {
            error = a + " takes a number";
            return false;
        }
    }
    if (o.network != "auto" && o.network != "online" && o.network != "offline") {
        error = "--network takes auto, online or offline";
        return false;
    }
    // The pacing in the frame loop divides by fps, so zero must not get through.
    if (o.fps <= 0) {
        error = "--fps must be above 0";
        return false;
    }
    return true;
}

// Writes out only when all four insets are good, so on failure the caller's values stand.
// "0,88,0,34" gives four values; "1,,2,3" fails because stof throws on the empty item.
bool ParseSafeArea(const std::string& text, std::vector<float>& out) {
    std::vector<float> v;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        try {
            size_t used = 0;
            const float f = std::stof(item, &used);
            // used tells how many characters the number took: for "88px" it is 2 of 4, so the item
            // is refused. !(f >= 0) also catches NaN, which stof accepts as text.
            if (used != item.size() || !(f >= 0) || f > 100000) return false;
            v.push_back(f);
        } catch (const std::exception&) {
            return false;
        }
    }
    if (v.size() != 4) return false;
    out = v;
    return true;
}

std::string PermissionName(const std::string& shortName) {
    if (shortName == "camera") return Permissions::Camera;
    if (shortName == "microphone") return Permissions::Microphone;
    if (shortName == "storage") return Permissions::ExternalStorageWrite;
    // Any other name passes through unchanged, so a full permission name can be given too.
    return shortName;
}

void ApplyPermissions(const std::string& list, PermissionState state) {
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) Permissions::SetState(PermissionName(item), state);
}

} // namespace

// Returns 2 for bad options, a camera source that cannot be opened, unreadable settings or input
// files, or an event log that cannot be written. It returns 1 when the window or the frame files
// cannot be started, and 0 once the frame loop has ended.
int RunRunCommand(int argc, char** argv) {
    RunOptions o;
    std::string error;
    if (!ParseArgs(argc, argv, o, error)) {
        std::fprintf(stderr, "senvale run: %s\n%s", error.c_str(), kRunUsage);
        return 2;
    }
    std::unique_ptr<CameraSource> camera;
    if (o.camera != "none") {
        camera = OpenCameraSource(o.camera, error);
        if (!camera) {
            std::fprintf(stderr, "senvale run: %s\n", error.c_str());
            return 2;
        }
    }

    AppSettings settings = AppSettings::Defaults();
    try {
        if (!o.settingsPath.empty()) settings.Load(o.settingsPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "senvale run: %s\n", e.what());
        return 2;
    }
    // Later sources win: the defaults, then the settings file, then this option.
    if (!o.configLink.empty()) settings.api.ConfigLink = o.configLink;
    WebRequest::Settings() = settings.network;

    if (!o.dataDir.empty()) Application::SetPersistentDataFolder(o.dataDir);
    StoredSettings::Reload();
    if (!o.logPath.empty()) LogSinks::SetLogFile(o.logPath);
    if (o.quiet) LogSinks::SetConsole(false);
    ApplyPermissions(o.grant, PermissionState::Granted);
    // Denials are applied last, so a permission named in both lists ends up denied.
    ApplyPermissions(o.deny, PermissionState::Denied);
    if (o.network == "online") Reachability::SetOverride(Reachability::OnlineByLocalNetwork);
    if (o.network == "offline") Reachability::SetOverride(Reachability::Offline);
    Screen::SetResolution(o.screenW, o.screenH);
    std::vector<float> insets = settings.safeArea;
    if (!o.safeArea.empty() && !ParseSafeArea(o.safeArea, insets)) {
        std::fprintf(stderr, "senvale run: --safe-area takes L,T,R,B in pixels, e.g. 0,88,0,34\n");
        return 2;
    }
    // The middle two are swapped on purpose: the list is ordered left, top, right, bottom, while
    // the call gets right before top. 0,88,0,34 is passed as 0, 0, 88, 34.
    if (insets.size() == 4) Screen::SetSafeAreaInsets(insets[0], insets[2], insets[1], insets[3]);
    Links::SetOpening(o.openLinks || o.window);

    std::optional<InputScript> input;
    try {
        if (!o.inputPath.empty()) input = InputScript::Load(o.inputPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "senvale run: %s\n", e.what());
        return 2;
    }

    {
        // --fast plays no part here: it only drops the sleep at the end of the frame loop. A
        // window or --real-time turns the fixed step off.
        Engine engine({.fixedStep = !o.realTime && !o.window, .fps = o.fps});
        std::unique_ptr<EventLog> events;
        if (!o.eventsPath.empty()) {
            events = std::make_unique<EventLog>(o.eventsPath);
            if (!events->ok()) {
                std::fprintf(stderr, "senvale run: cannot write events to %s\n", o.eventsPath.c_str());
                return 2;
            }
        }
        // input is declared outside this block, so it outlives the engine whose hook refers to it.
        if (input) engine.AddHook(FramePhase::Input, [&] { input->Apply(Clock::FrameIndex(), Clock::GameSeconds()); });
        bool loadAllSet = false;
        engine.AddHook(FramePhase::Input, [&] {
            // The content manager clears the flag when it wakes; set it again before the catalogues start.
            auto* cm = Managers::Manager::ContentManager;
            // The manager does not exist in the first frames, so this is tried every frame until
            // it does; loadAllSet then keeps the flag from being set twice.
            if (o.loadAll && !loadAllSet && cm && !cm->HasCatalogues()) {
                cm->IsLoadAllContent = true;
                loadAllSet = true;
            }
        });
        // The composed frame: over the camera source's pictures, into the window and the frame files.
        CameraFrame cameraFrame;
        if (camera)
            engine.AddHook(FramePhase::Camera, [&] {
                CameraFrame next;
                // When Read has nothing new the previous picture stays, so a camera slower than
                // the run shows its last picture instead of a gap.
                if (camera->Read(next)) cameraFrame = std::move(next);
            });
        Compositor compositor;
        std::unique_ptr<Window> window;
        std::unique_ptr<WindowSession> session;
        if (o.window || !o.framesOut.empty()) {
            // Gives null until the first picture arrives. The pointer leads to a local declared
            // ahead of the compositor, so the picture outlives its user.
            compositor.Attach(engine, [&]() -> const CameraFrame* {
                return cameraFrame.image.empty() ? nullptr : &cameraFrame;
            });
            if (!o.framesOut.empty() && !compositor.StartFrames(o.framesOut + "/frame_%05d.png")) return 1;
        }
        if (o.window) {
            window = Window::Open("Senvale", Screen::Width(), Screen::Height(), error);
            if (!window) {
                std::fprintf(stderr, "senvale run: %s\n", error.c_str());
                return 1;
            }
            session = std::make_unique<WindowSession>(*window, engine, compositor);
            // The close button asks, as the back key does.
            session->onCloseRequested = [] {
                // Until a UI manager is in place there is nothing to ask with, so closing the
                // window quits at once.
                if (auto* ui = Managers::Manager::UIManager) ui->ShowQuitPopUp();
                else Engine::Current().Quit();
            };
        }
        RegisterScenes(settings);
        engine.AllScenes().Load(0);

        // --frames wins over --seconds. Adding 0.5 rounds to the nearest frame: half a second at
        // 25 fps is 12.5 frames, which becomes 13.
        long maxFrames = o.frames >= 0 ? o.frames : o.seconds >= 0 ? static_cast<long>(o.seconds * o.fps + 0.5) : -1;
        auto start = std::chrono::steady_clock::now();
        for (long f = 0; maxFrames < 0 || f < maxFrames; ++f) {
            engine.Step();
            // Comes before the quit check, so the panels are looked at after the final frame too.
            if (events) events->WatchPanels();
            if (engine.QuitRequested()) break;
            // Frames keep pace with the clock, so transfers and the server see real time pass; --fast runs
            // the fixed steps back to back (for content that is all local).
            if (!o.fast) {
                // Due times are counted from the start and not from the last frame, so lateness
                // does not add up. At 30 fps the 30th frame is due at 1 second; after a slow frame
                // the sleep returns at once until the run has caught up.
                auto due = start + std::chrono::duration<double>((f + 1) / o.fps);
                std::this_thread::sleep_until(due);
            }
        }
        compositor.FinishOutputs();
        // The session goes before the manager slots are cleared, because its close handler reads
        // one of them. Both happen while the engine is still alive.
        session.reset();
        Managers::Manager::ClearSlots();
    }
    WebRequest::Shutdown();
    // Log output is set for the whole process, and one process can come through here twice, as the
    // demo does, so the changes made above are undone.
    if (!o.logPath.empty()) LogSinks::SetLogFile("");
    if (o.quiet) LogSinks::SetConsole(true);
    return 0;
}

} // namespace Tovrel::Senvale::App
