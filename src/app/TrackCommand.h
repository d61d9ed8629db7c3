#pragma once

namespace Tovrel::Senvale::App {

// senvale track --target NAME=IMAGE ... [--targets DIR] --camera SOURCE [--frames N] [--events FILE]
//               [--found-after N] [--lost-after N] [--detect-every-frame]
// Recognition and tracking alone, as fast as the machine allows. Events are JSON lines (target_found with
// corners, pose with corners for every tracked frame, target_lost) written to FILE, or to stdout without
// --events; the last line on stdout is a summary: frames, found and lost counts, mean ms per frame.
// argv[0] is "track". Returns 0, 1 on a failure (unreadable target, camera that does not open), 2 on misuse.
int RunTrackCommand(int argc, char** argv);

} // namespace Tovrel::Senvale::App
