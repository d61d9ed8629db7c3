/*
 * Prepares and clears the state that capture tests share across a process: permissions, screen,
 * microphone, the capture core's class state and the two album variables. SetUp resets these
 * before it attaches the compositor and creates the camera, and it passes the settings to the core
 * last, because an earlier reset comes before them. A test then moves time itself, by a number of
 * frames or until a condition holds. TearDown resets the core while the fixture's members still
 * exist.
 */
#pragma once
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "MediaProbe.h"
#include "TempDir.h"
#include "capture/CaptureCore.h"
#include "capture/CaptureSettings.h"
#include "platform/ar/CameraSource.h"
#include "platform/base/Log.h"
#include "platform/capture/Microphone.h"
#include "platform/loop/Engine.h"
#include "platform/os/Gallery.h"
#include "platform/os/Permissions.h"
#include "platform/render/Camera.h"
#include "platform/render/Compositor.h"
#include "platform/scene/SceneObject.h"
#include "platform/store/Application.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale::Testing {

// A fixed-step engine at 30 fps rendering a 72 x 128 screen over a camera frame whose colour changes every
// frame; a main camera; the data folder and the albums in a temporary folder.
class CaptureTest : public ::testing::Test {
protected:
    using CaptureCore = Utils::CaptureAndShare::CaptureCore;
    using SettingsData = Utils::CaptureAndShare::SettingsData;
    using CaptureSettings = Utils::CaptureAndShare::CaptureSettings;

    void SetUp() override {
        Platform::Application::SetPersistentDataFolder(dir / "data");
        ::setenv("XDG_PICTURES_DIR", (dir / "Pictures").c_str(), 1);
        ::setenv("XDG_VIDEOS_DIR", (dir / "Videos").c_str(), 1);
        Platform::Permissions::Reset();
        Platform::Permissions::SetState(Platform::Permissions::ExternalStorageWrite,
                                        Platform::PermissionState::Granted);
        Platform::Screen::Reset();
        Platform::Screen::SetResolution(72, 128);
        CaptureCore::ResetClassState();
        Platform::Microphone::Reset();
        Platform::ShareSheet::SetCommand("");
        // The index is clamped to 0 so that a negative one gives no negative colour. Frame 1 gives
        // (37, 11, 128) and frame 7 gives (3, 77, 128), since 259 % 256 is 3.
        compositor.Attach(engine, [this] {
            long i = std::max(0L, Platform::Clock::FrameIndex());
            frame.image = cv::Mat(96, 64, CV_8UC3, cv::Scalar((i * 37) % 256, (i * 11) % 256, 128));
            return &frame;
        });
        camera = Platform::SceneObject::Create("Main Camera")->Add<Platform::Camera>();
        camera->isMain = true;
        // The record size differs from the 72 x 128 screen, so a test can tell which of the two an
        // output follows.
        settings.mainData.resolutionMode = Utils::CaptureAndShare::ResolutionMode::FixedResolution;
        settings.mainData.width = 64;
        settings.mainData.height = 112;
        CaptureCore::SetSettings(&settings);
    }
    void TearDown() override {
        CaptureCore::ResetClassState();
        Platform::Microphone::Reset();
        ::unsetenv("XDG_PICTURES_DIR");
        ::unsetenv("XDG_VIDEOS_DIR");
        Platform::Screen::Reset();
    }
    void UseMicFile(double seconds = 10) {
        WriteToneWav(dir / "mic.wav", 44100, seconds);
        Platform::Microphone::UseFile(dir / "mic.wav");
    }
    void Steps(int n) { engine.RunFrames(n); }
    // Steps until pred holds; fails the test after maxFrames.
    void StepUntil(const std::function<bool()>& pred, int maxFrames = 600) {
        ASSERT_TRUE(engine.RunUntil(pred, maxFrames)) << "condition not reached";
    }
    // Steps until the recorder's worker has posted its result (it runs on its own thread).
    bool StepUntilReal(const std::function<bool()>& pred, double seconds = 30) {
        // The limit is wall-clock time, as engine frames say nothing about how far another thread
        // has come. The condition is read after a step, and a timeout returns false, which the
        // caller must check.
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            engine.Step();
            if (pred())
                return true;
            std::this_thread::yield();
        }
        return false;
    }

    // Declared first and so destroyed last: the folder outlives the engine, the compositor and the
    // log.
    TempDir dir;
    Platform::Engine engine{{.fixedStep = true, .fps = 30}};
    Platform::Compositor compositor;
    Platform::CameraFrame frame;
    Platform::Camera* camera = nullptr;
    CaptureSettings settings;
    Platform::LogCapture log;
};

} // namespace Tovrel::Senvale::Testing
