#pragma once

namespace Tovrel::Senvale::App {

// senvale track --target NAME=IMAGE ... [--targets DIR] --camera SOURCE [--frames N | --seconds S] [--fast]
//               [--events FILE] [--found-after N] [--lost-after N] [--detect-every-frame]
// Recognition and tracking alone, paced at the source's frame rate unless --fast. Events are JSON lines
// (target_found with corners, pose with corners for every tracked frame, target_lost) written to FILE, or
// to stdout without --events; the summary (frames, found and lost counts, mean ms per frame) goes to stderr.
// A source that never ends runs until SIGINT or SIGTERM without --frames or --seconds.
// argv[0] is "track". Returns 0, 1 on a failure (unreadable target, camera that does not open), 2 on
// misuse, 128 + the signal when one stopped it.
int RunTrackCommand(int argc, char** argv);

} // namespace Tovrel::Senvale::App
