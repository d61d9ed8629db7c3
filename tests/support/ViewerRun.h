#pragma once
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace Tovrel::Senvale::Testing {

// `senvale run` as a first start over a recorded camera and its target images, against a content server
// at configLink: the tutorial is closed in the main scene's second frame, once it is up. Writes dir/ar.mp4,
// dir/events.jsonl and dir/run.log; gives the exit code.
inline int RunViewerOverCamera(const TempDir& dir, const std::string& configLink, const std::string& camera,
                               const std::string& targets) {
    TempDir::Write(
        dir / "input.jsonl",
        R"({"frame": 1, "action": "click", "path": "Manager/UI/SafeArea/TutorialPanel/Card/CloseButton"})");
    ChildProcess viewer(SENVALE_BINARY, {"run",
                                         "--data-dir",
                                         dir / "data",
                                         "--config-link",
                                         configLink,
                                         "--camera",
                                         camera,
                                         "--targets",
                                         targets,
                                         "--screen",
                                         "480x640",
                                         "--fps",
                                         "30",
                                         "--out",
                                         dir / "ar.mp4",
                                         "--events",
                                         dir / "events.jsonl",
                                         "--input",
                                         dir / "input.jsonl",
                                         "--log",
                                         dir / "run.log",
                                         "--network",
                                         "online",
                                         "--grant",
                                         "camera,microphone,storage"});
    return viewer.Wait();
}

} // namespace Tovrel::Senvale::Testing
