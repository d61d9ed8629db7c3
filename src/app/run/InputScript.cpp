/*
 * Replays a script of timed user actions into the running scene. Load turns each non-blank line
 * into an Action and gives up on the whole file at the first bad one, so Apply mainly meets
 * failures that depend on the live scene, such as a path that leads to no object. Apply takes the
 * current frame and time, marks a due action done and then tries it; a failure becomes a warning
 * and the run goes on. A hold becomes a press now and a release appended to the same list, so
 * Pending and PendingLines see that release too.
 */
#include "app/run/InputScript.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/base/Errors.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/loop/Input.h"
#include "platform/scene/Scene.h"
#include "platform/ui/ClickableText.h"
#include "platform/ui/PointerEvents.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "presentation/CameraSettingsController.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

namespace {

// Serves twice: Check calls it at load only for the exception, Apply for the key itself. Matching
// is exact, so "Escape" is refused, and so is a key action without "key", which arrives here as
// "".
Key ParseKey(const std::string& k) {
    if (k == "escape" || k == "back")
        return Key::Escape;
    if (k == "space")
        return Key::Space;
    if (k == "return" || k == "enter")
        return Key::Return;
    throw InvalidValueError("unknown key \"" + k + "\"");
}

// What a line can ask for is checked when the file is read, so a typo stops the run before it starts.
void Check(const InputScript::Action& a) {
    static const char* kActions[] = {"key",   "orientation", "tap",           "press", "release",
                                     "click", "hold",        "switch_camera", "flash", "zoom",
                                     "focus", "autofocus",   "background_tap"};
    // This list has to agree with the branches in Apply and ApplyCameraAction. A name missing here
    // is refused at load; a name added only here passes the load and ends as an "unknown action"
    // warning when it falls due.
    if (std::none_of(std::begin(kActions), std::end(kActions), [&](const char* k) { return a.action == k; }))
        throw InvalidValueError(
            "unknown action \"" + a.action +
            "\" (key, orientation, tap, press, release, click, hold, switch_camera, flash, zoom, "
            "focus, autofocus, background_tap)");
    // Only a target for the parse below; the result is dropped and Apply parses the value again.
    DeviceOrientation o;
    if (a.action == "key")
        ParseKey(a.key);
    if (a.action == "orientation" && !ParseDeviceOrientation(a.value, o))
        throw InvalidValueError("unknown orientation \"" + a.value + "\"");
    if (a.action == "click" && a.path.empty())
        throw InvalidValueError("click needs a \"path\"");
}

} // namespace

InputScript InputScript::Load(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw MissingFileError("Could not find input file \"" + path + "\"");
    InputScript script;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // "\r" counts as blank, so an empty line in a file with Windows line endings is skipped
        // too. The number has already gone up, so messages keep the file's own line numbers.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        try {
            auto j = nlohmann::json::parse(line);
            Action a;
            // Negative defaults mean "not given" for frame, t, frames and seconds. The defaults
            // stand in for missing keys only: a key of the wrong type, such as "frame": "30",
            // throws and is reported with its line.
            a.frame = j.value("frame", -1L);
            a.t = j.value("t", -1.0);
            a.action = j.at("action").get<std::string>();
            a.key = j.value("key", "");
            a.value = j.value("value", "");
            a.path = j.value("path", "");
            a.line = number;
            // One coordinate is enough to make a point; the other is then 0, so "x": 360 alone
            // means (360, 0).
            a.atPoint = j.contains("x") || j.contains("y");
            a.x = j.value("x", 0.0f);
            a.y = j.value("y", 0.0f);
            a.amount = j.value("amount", 0.0f);
            a.holdFrames = j.value("frames", -1L);
            a.holdSeconds = j.value("seconds", -1.0);
            // A hold needs both a target and a length, because Apply works out the moment of its
            // release from the length.
            if (a.action == "hold" &&
                ((a.path.empty() && !a.atPoint) || (a.holdFrames < 0 && a.holdSeconds < 0)))
                throw InvalidValueError(
                    "\"hold\" needs \"path\" (or \"x\" and \"y\") and \"frames\" or \"seconds\"");
            // A release is not held to this: without path or point it lifts the finger wherever
            // the pointer is.
            if ((a.action == "tap" || (a.action == "press" && a.path.empty())) && !a.atPoint)
                throw InvalidValueError("\"" + a.action +
                                        "\" needs \"x\" and \"y\" (or, to press, \"path\")");
            // When both are given the frame wins, since Apply looks at t only if frame is
            // negative.
            if (a.frame < 0 && a.t < 0)
                throw InvalidValueError("needs \"frame\" or \"t\"");
            Check(a);
            script.actions_.push_back(a);
        } catch (const std::exception& e) {
            throw InvalidValueError("Input file " + path + " line " + std::to_string(number) + ": " +
                                    e.what());
        }
    }
    return script;
}

// Counts the releases that holds have scheduled as well as the script's own actions.
size_t InputScript::Pending() const {
    size_t n = 0;
    for (auto& a : actions_)
        if (!a.done)
            ++n;
    return n;
}

// A hold's release carries the hold's line, so a hold that is still pressed is reported under the
// line that began it. The order is that of the list, with scheduled releases after the script's
// own actions, so the numbers need not ascend.
std::vector<int> InputScript::PendingLines() const {
    std::vector<int> lines;
    for (auto& a : actions_)
        if (!a.done && a.line > 0 && std::find(lines.begin(), lines.end(), a.line) == lines.end())
            lines.push_back(a.line);
    return lines;
}

namespace {

// Searched anew for each camera action, so no pointer is kept across a change of scene. The first
// controller found in root order is used; null means no active scene or no controller in it.
CameraSettingsController* CameraControls() {
    Scene* scene = Scenes::Active();
    if (!scene)
        return nullptr;
    for (auto& root : scene->Roots())
        if (auto* c = root->FindBelow<CameraSettingsController>())
            return c;
    return nullptr;
}

// The camera controls a user has: switching camera, the flash, zoom (0..1 of the range), focus distance,
// auto-focus restriction (0 none, 1 near, 2 far) and a tap on the background.
bool ApplyCameraAction(const InputScript::Action& a) {
    static const char* kActions[] = {"switch_camera", "flash",     "zoom",
                                     "focus",         "autofocus", "background_tap"};
    // False means "not a camera action" and lets Apply report an unknown action. A camera action
    // without a camera throws instead, so the two cases get different messages.
    if (std::find(std::begin(kActions), std::end(kActions), a.action) == std::end(kActions))
        return false;
    CameraSettingsController* c = CameraControls();
    if (!c)
        throw InvalidValueError("\"" + a.action + "\" needs a camera (--camera)");
    // Zoom and autofocus are brought into range here: a zoom of 1.4 becomes 1, an autofocus of 2.9
    // is cut to 2 and -3 becomes 0. The focus distance is passed on as given. A missing "amount"
    // counts as 0.
    if (a.action == "switch_camera")
        c->OnPositionChanged();
    else if (a.action == "flash")
        c->OnFlashModeChanged();
    else if (a.action == "zoom")
        c->OnZoomLevelChanged(std::clamp(a.amount, 0.0f, 1.0f));
    else if (a.action == "focus")
        c->OnManualFocusChanged(a.amount);
    else if (a.action == "autofocus")
        c->OnAutoFocusChanged(std::clamp(static_cast<int>(a.amount), 0, 2));
    else
        c->OnBackgroundClicked();
    return true;
}

// Having no active scene and having no such object give the same message, which Apply turns into a
// warning.
SceneObject& ObjectAt(const std::string& path) {
    Scene* scene = Scenes::Active();
    SceneObject* go = scene ? scene->Find(path) : nullptr;
    if (!go)
        throw InvalidValueError("no object at \"" + path + "\"");
    return *go;
}

void Press(const std::string& path) {
    if (!PressObject(ObjectAt(path)))
        throw InvalidValueError("\"" + path + "\" takes no presses");
}

void Release(const std::string& path) {
    if (!ReleaseObject(ObjectAt(path)))
        throw InvalidValueError("\"" + path + "\" takes no presses");
}

} // namespace

namespace {

std::string PointText(const InputScript::Action& a) {
    char text[64];
    std::snprintf(text, sizeof text, "(%g, %g)", a.x, a.y);
    return text;
}

// Whether what a finger reached does something with it: a button, a link text, a press target.
bool IsControl(Component* c) {
    return dynamic_cast<Button*>(c) || dynamic_cast<ClickableText*>(c) || dynamic_cast<PointerTarget*>(c);
}

// A finger that lands where nothing takes it is worth knowing about: the script's point is probably wrong.
void CheckLanding(const InputScript::Action& a, Component* reached) {
    // Runs after the press has been delivered: throwing produces the warning but does not take the
    // press back.
    if (!reached) {
        // With no listener for background taps, nothing would react to the tap.
        if (UiPointer::BackgroundTapped().Empty())
            throw InvalidValueError(a.action + " at " + PointText(a) +
                                    " reaches no control, and there is no camera picture to tap");
        return; // the background: the camera focuses there
    }
    if (!IsControl(reached))
        throw InvalidValueError(a.action + " at " + PointText(a) + " lands on '" + reached->Object().Name() +
                                "', which takes no presses");
}

} // namespace

void InputScript::Apply(long frame, double t) {
    // Kept apart because adding to actions_ inside the loop could reallocate it and leave the loop
    // and the reference a dangling.
    std::vector<Action> later; // releases that holds schedule
    for (auto& a : actions_) {
        if (a.done)
            continue;
        // Comparing with >= rather than == lets an action whose exact frame was missed still
        // happen. The 1e-9 absorbs rounding in the clock: an action at 2.5 s is due when t reads
        // 2.4999999999.
        bool due = (a.frame >= 0 && frame >= a.frame) || (a.frame < 0 && t + 1e-9 >= a.t);
        if (!due)
            continue;
        // Set before the attempt, so an action that fails warns once instead of in every later
        // frame.
        a.done = true;
        try {
            const Vector2 point{a.x, a.y};
            if (a.action == "key") {
                Input::PressKey(ParseKey(a.key));
            } else if (a.action == "orientation") {
                DeviceOrientation o;
                if (!ParseDeviceOrientation(a.value, o))
                    throw InvalidValueError("unknown orientation \"" + a.value + "\"");
                Input::SetOrientation(o);
            } else if (a.action == "tap") {
                // Down and up at one point, through the UI: what is under the finger takes it; a tap on no
                // UI element is a tap on the background (the camera focuses there).
                Component* pressed = UiPointer::Press(point);
                // The finger is lifted before the landing check, because the check can throw and
                // would leave the pointer down.
                UiPointer::Release(point);
                CheckLanding(a, pressed);
            } else if (a.action == "press" && !a.path.empty()) {
                // The branches with a path come before those by position, so a line that gives
                // both goes by its path.
                Press(a.path);
            } else if (a.action == "release" && !a.path.empty()) {
                Release(a.path);
            } else if (a.action == "hold") {
                if (!a.path.empty())
                    Press(a.path);
                else
                    CheckLanding(a, UiPointer::Press(point));
                // The release repeats the hold's target and counts from the frame or time in which
                // the hold was really applied: a hold applied at frame 40 with 75 frames is
                // released at frame 115. Frames win over seconds if both are given. Even with 0
                // frames the release waits for the next call of Apply, since it joins the list
                // after the loop.
                Action release;
                release.action = "release";
                release.path = a.path;
                release.atPoint = a.atPoint;
                release.x = a.x;
                release.y = a.y;
                release.line = a.line;
                if (a.holdFrames >= 0)
                    release.frame = frame + a.holdFrames;
                else
                    release.t = t + a.holdSeconds;
                later.push_back(release);
            } else if (a.action == "press") {
                CheckLanding(a, UiPointer::Press(point));
            } else if (a.action == "release") {
                // Only releases without a path get here, and those act on the pointer, so one must
                // be down.
                if (!UiPointer::IsDown())
                    throw InvalidValueError("release with no finger down");
                UiPointer::Release(a.atPoint ? point : Input::PointerPosition());
            } else if (a.action == "click") {
                Scene* scene = Scenes::Active();
                SceneObject* go = scene ? scene->Find(a.path) : nullptr;
                Button* b = go ? go->Find<Button>() : nullptr;
                if (!b)
                    throw InvalidValueError("no button at \"" + a.path + "\"");
                // The click goes straight to the button rather than through a point on the screen,
                // so its state has to be checked here.
                if (!b->IsRunning() || !b->pressable)
                    throw InvalidValueError("the button at \"" + a.path + "\" is not shown now");
                b->Click();
            } else if (!ApplyCameraAction(a)) {
                throw InvalidValueError("unknown action \"" + a.action + "\"");
            }
        } catch (const std::exception& e) {
            Log::Warning("Input file line " + std::to_string(a.line) + ": " + e.what());
        }
    }
    // Finished actions stay in the list with done set, which is why the pending counts filter on
    // it.
    actions_.insert(actions_.end(), later.begin(), later.end());
}

} // namespace Tovrel::Senvale::App
