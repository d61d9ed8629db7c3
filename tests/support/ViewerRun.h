#pragma once
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ar/SyntheticCameraSource.h"
#include "platform/capture/Mp4Writer.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace Tovrel::Senvale::Testing {

// A camera video as a phone would record it: the synthetic scene encoded into an MP4 file at its own size
// and frame rate.
inline void RecordCameraVideo(const nlohmann::json& scene, const std::filesystem::path& file) {
    Platform::SyntheticCameraSource source(Platform::SyntheticScene::FromJson(scene, "/"));
    Platform::Mp4Writer writer;
    const cv::Size size = source.FrameSize();
    ASSERT_TRUE(writer.Open(file.string(), {.width = size.width,
                                            .height = size.height,
                                            .fps = source.FramesPerSecond(),
                                            .videoBitrate = 8000000}));
    Platform::CameraFrame frame;
    while (source.Read(frame))
        ASSERT_TRUE(writer.WriteVideoFrame(frame.image));
    ASSERT_TRUE(writer.Finish());
}

// The address `senvale serve --port 0` says it serves on ("http://127.0.0.1:PORT"), from its first line;
// "" (and a test failure) when the line says none.
inline std::string ServedAddress(ChildProcess& serve) {
    const std::string first = serve.ReadLine();
    std::smatch m;
    if (!std::regex_search(first, m, std::regex(R"((http://127\.0\.0\.1:\d+)/)"))) {
        ADD_FAILURE() << "senvale serve said: " << first;
        return "";
    }
    return m[1];
}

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
