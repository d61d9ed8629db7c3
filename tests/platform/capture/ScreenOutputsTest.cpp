/*
 * Checks that rendered pictures go out as numbered PNG files and as an MP4, and that a recording
 * can share the pictures converted for that MP4. On an engine step the attached compositor asks a
 * callback for the camera frame and then passes the finished picture to the listeners of
 * frameRendered. Outputs are finished before their files are read. The screen's size is static
 * state, so it is set before the compositor is made and reset at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "TempDir.h"
#include "platform/base/Log.h"
#include "platform/capture/Recorder.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/capture/ScreenOutputs.h"
#include "platform/loop/Engine.h"
#include "platform/media/VideoDecoder.h"
#include "platform/render/Compositor.h"
#include "platform/ui/Screen.h"

using namespace Tovrel::Senvale::Platform;

TEST(ScreenOutputs, StreamsFramesToPngFilesAndAnMp4) {
    Screen::Reset();
    Screen::SetResolution(64, 48);
    TempDir dir;
    Engine engine{{.fixedStep = true, .fps = 30}};
    int n = 0;
    CameraFrame frame;
    Compositor compositor;
    ScreenOutputs outputs(compositor);
    compositor.Attach(engine, [&] {
        // The blue channel goes up by 40 with each call, 0, 40, 80 and so on, so a file holding
        // the wrong frame would differ from the picture shown.
        frame.image = cv::Mat(48, 64, CV_8UC3, cv::Scalar(n * 40, 0, 0));
        ++n;
        return &frame;
    });
    EXPECT_EQ(Compositor::Current(), &compositor);
    {
        LogCapture log;
        // The pattern needs exactly one place for the frame number: with none, frames would share
        // one name, and with two, the second would have no value.
        EXPECT_FALSE(outputs.StartFrames(dir / "frame.png"));
        EXPECT_FALSE(outputs.StartFrames(dir / "frame_%d_%d.png"));
        EXPECT_FALSE(log.Errors().empty());
    }
    ASSERT_TRUE(outputs.StartFrames(dir / "frame_%03d.png"));
    ASSERT_TRUE(outputs.StartVideo(dir / "screen.mp4", 30));
    std::vector<cv::Mat> shown;
    // Copying a cv::Mat shares its pixels, so without clone the pictures kept here could change
    // when the compositor draws again.
    compositor.frameRendered.Add([&](const cv::Mat& m) { shown.push_back(m.clone()); });
    engine.RunFrames(5);
    ASSERT_TRUE(outputs.Finish());
    EXPECT_EQ(compositor.FramesRendered(), 5);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(cv::norm(shown.back(), compositor.LastFrame(), cv::NORM_INF), 0);
    for (int i = 0; i < 5; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%03d.png", i);
        cv::Mat png = cv::imread(dir / name);
        ASSERT_FALSE(png.empty()) << name;
        // PNG loses nothing, so the match must be exact; the video is lossy and is compared by
        // size and frame count.
        EXPECT_EQ(cv::norm(png, shown[i], cv::NORM_INF), 0) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_005.png"));
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.Open(dir / "screen.mp4"));
    EXPECT_EQ(decoder.FrameSize(), compositor.LastFrame().size());
    EXPECT_EQ(decoder.FrameCount(), 5);
    // Later frames go nowhere once finished.
    engine.RunFrames(1);
    EXPECT_FALSE(std::filesystem::exists(dir / "frame_005.png"));
    Screen::Reset();
}

namespace {
// A fixed-step run of 12 frames of noise, recorded at the screen's size, with or without the screen also
// written to a file; the recording's path. `shared` counts the frames the recording found converted.
std::filesystem::path RecordRun(const std::filesystem::path& dir, bool screenFile, int& shared) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    int n = 0;
    CameraFrame frame;
    Compositor compositor;
    ScreenOutputs outputs(compositor);
    compositor.Attach(engine, [&] {
        frame.image = cv::Mat(48, 64, CV_8UC3);
        // The generator is seeded with the frame's number, so two runs see identical pictures,
        // without which their recordings could not be compared byte by byte.
        cv::RNG(n).fill(frame.image, cv::RNG::UNIFORM, 0, 256);
        ++n;
        return &frame;
    });
    if (screenFile && !outputs.StartVideo(dir / "screen.mp4", 30))
        return {};
    MediaRecorder recorder;
    MediaRecorder::Options o;
    o.width = 64;
    o.height = 48;
    if (!recorder.Start(dir / (screenFile ? "with-screen-file.mp4" : "alone.mp4"), o))
        return {};
    RecorderClock clock;
    CameraInput input(recorder, clock, {});
    // Asks on each rendered frame whether converted planes are on offer; the bool adds 1 or 0 to
    // the count.
    compositor.frameRendered.Add([&](const cv::Mat&) {
        Yuv420Input planes;
        shared += ScreenOutputs::ConvertedScreen(compositor, planes);
    });
    engine.RunFrames(12);
    // The step further down that delivers the result renders a frame too, and the listener above
    // would count it, so the figure is taken now and put back at the end.
    const int sharedWhileRecording = shared;
    // The camera input goes before that extra step, which keeps the recording at 12 frames.
    input.Dispose();
    std::string path;
    recorder.FinishWriting([&](const std::string& p, const std::string&) { path = p; });
    // Waiting for the worker makes its result ready, and the single step after it runs the
    // callback that fills in the path.
    recorder.WaitForWorker();
    engine.RunFrames(1);
    outputs.Finish();
    shared = sharedWhileRecording;
    return path;
}
} // namespace

TEST(ScreenOutputs, ARecordingOfTheScreensSizeTakesTheScreenFilesPicturesAndWritesTheSameFile) {
    Screen::Reset();
    Screen::SetResolution(64, 48);
    TempDir dir;
    int sharedAlone = 0, sharedWithFile = 0;
    const std::filesystem::path alone = RecordRun(dir.path(), false, sharedAlone);
    const std::filesystem::path withFile = RecordRun(dir.path(), true, sharedWithFile);
    ASSERT_FALSE(alone.empty());
    ASSERT_FALSE(withFile.empty());
    // Without a screen file there is nothing converted to share; with one, each of the 12 frames
    // is shared.
    EXPECT_EQ(sharedAlone, 0);
    EXPECT_EQ(sharedWithFile, 12);
    // Equal bytes show that the shared planes match what the recording converts for itself, so a
    // screen file running beside it leaves no trace in the result.
    EXPECT_EQ(TempDir::Read(alone), TempDir::Read(withFile));
    // Once the screen file is finished, nothing is handed out any more.
    Engine engine{{.fixedStep = true, .fps = 30}};
    Compositor compositor;
    Yuv420Input planes;
    EXPECT_FALSE(ScreenOutputs::ConvertedScreen(compositor, planes));
    Screen::Reset();
}
