/*
 * Replays scripted input from a file with one JSON object per line. Load turns the lines into
 * actions and checks their shape and timing; each call of Apply runs the actions that have come
 * due, in file order, and marks them done, and Pending counts the rest. Action, key and
 * orientation names are checked only when an action runs, so a misspelt one gets past Load and
 * shows up as a logged error.
 */
#include "app/InputScript.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/Errors.h"
#include "platform/loop/Engine.h"
#include "platform/os/Log.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ClickableText.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

InputScript InputScript::Load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw FileNotFoundException("Could not find input file \"" + path + "\"");
    InputScript script;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            auto j = nlohmann::json::parse(line);
            Action a;
            // -1 stands for not given, so a line with neither a frame nor a time is refused below.
            a.frame = j.value("frame", -1L);
            a.t = j.value("t", -1.0);
            a.action = j.at("action").get<std::string>();
            a.key = j.value("key", "");
            a.value = j.value("value", "");
            a.path = j.value("path", "");
            a.x = j.value("x", 0.0f);
            a.y = j.value("y", 0.0f);
            if (a.frame < 0 && a.t < 0) throw ArgumentException("needs \"frame\" or \"t\"");
            script.actions_.push_back(a);
        } catch (const std::exception& e) {
            throw ArgumentException("Input file " + path + " line " + std::to_string(number) + ": " + e.what());
        }
    }
    return script;
}

size_t InputScript::Pending() const {
    size_t n = 0;
    for (auto& a : actions_)
        if (!a.done) ++n;
    return n;
}

namespace {

Key ParseKey(const std::string& k) {
    if (k == "escape" || k == "back") return Key::Escape;
    if (k == "space") return Key::Space;
    if (k == "return" || k == "enter") return Key::Return;
    throw ArgumentException("unknown key \"" + k + "\"");
}

} // namespace

void InputScript::Apply(long frame, double t) {
    for (auto& a : actions_) {
        if (a.done) continue;
        // The frame number wins when both are given. Comparing with >= catches a moment that was
        // stepped over, and 1e-9 absorbs rounding: an action at 0.5 still fires when t has come to
        // 0.4999999999.
        bool due = (a.frame >= 0 && frame >= a.frame) || (a.frame < 0 && t + 1e-9 >= a.t);
        if (!due) continue;
        // Marked before it runs, so a failing action is logged once and not tried again on the
        // next call.
        a.done = true;
        try {
            if (a.action == "key") {
                Input::PressKey(ParseKey(a.key));
            } else if (a.action == "orientation") {
                DeviceOrientation o;
                if (!ParseDeviceOrientation(a.value, o)) throw ArgumentException("unknown orientation \"" + a.value + "\"");
                Input::SetOrientation(o);
            } else if (a.action == "tap") {
                // The pointer goes down and up again within one call; press and release are there
                // to spread this over several frames.
                Input::SetPointer({a.x, a.y}, true);
                UiPointer::Tap({a.x, a.y});
                Input::SetPointer({a.x, a.y}, false);
            } else if (a.action == "press") {
                Input::SetPointer({a.x, a.y}, true);
            } else if (a.action == "release") {
                // Lets go at the pointer's present place; x and y on a release line are ignored.
                Input::SetPointer(Input::PointerPosition(), false);
            } else if (a.action == "click") {
                // A missing scene, object or button falls through as null to the one error below.
                Scene* scene = Engine::Current().AllScenes().ActiveScene();
                SceneObject* go = scene ? scene->Find(a.path) : nullptr;
                Button* b = go ? go->Find<Button>() : nullptr;
                if (!b) throw ArgumentException("no button at \"" + a.path + "\"");
                b->Click();
            } else {
                throw ArgumentException("unknown action \"" + a.action + "\"");
            }
        } catch (const std::exception& e) {
            Log::Error(std::string("Input action failed: ") + e.what());
        }
    }
}

} // namespace Tovrel::Senvale::App
