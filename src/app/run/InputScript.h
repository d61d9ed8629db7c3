#pragma once
#include <string>
#include <vector>

namespace Tovrel::Senvale::App {

// Timed user actions for a headless run, one JSON object per line:
//   {"frame": 30, "action": "key", "key": "escape"}
//   {"t": 2.5, "action": "orientation", "value": "landscape_left"}
//   {"frame": 90, "action": "tap", "x": 360, "y": 200}        (screen pixels, origin bottom left)
//   {"frame": 120, "action": "press", "x": 360, "y": 100}  ... {"frame": 200, "action": "release"}
//   {"frame": 10, "action": "click", "path": "Manager/UI/SafeArea/PortraitLayout/InfoButton"}
//   {"frame": 40, "action": "switch_camera"}   also "flash", "background_tap",
//   {"frame": 50, "action": "zoom", "amount": 0.5}   "focus" (distance), "autofocus" (0 none, 1 near, 2 far)
// Presses, releases and taps by position go through the UI as a finger's would (UiPointer); one that lands
// on no UI at all is a tap on the background.
//   {"frame": 10, "action": "press", "path": "CaptureUI/Controls/RecordButton"}  ... "release" with the path
//   {"frame": 40, "action": "hold", "path": "CaptureUI/Controls/RecordButton", "frames": 75}  (or "seconds";
//   or "x" and "y" instead of "path")
// An action happens at the start of the first frame whose index or time reaches its time; the caller counts
// both from the main scene's first frame. One that cannot be done (nothing at its point or path) is a
// warning naming its line.
class InputScript {
public:
    struct Action {
        long frame = -1;
        double t = -1;
        std::string action, key, value, path;
        float x = 0, y = 0;
        bool atPoint = false; // x and y were given
        int line = 0;
        float amount = 0;
        long holdFrames = -1;
        double holdSeconds = -1;
        bool done = false;
    };

    // Throws with the line number when a line cannot be read.
    static InputScript Load(const std::string& path);
    // Applies the actions that are due in the current frame.
    void Apply(long frame, double t);
    size_t Pending() const;
    // The lines of actions that have not happened yet.
    std::vector<int> PendingLines() const;

private:
    std::vector<Action> actions_;
};

} // namespace Tovrel::Senvale::App
