// A fixed scene composed as the viewer composes it: the camera picture covering a portrait screen, a video
// plane on a target seen at a tilt, a half-transparent sprite standing off the target, and a UI icon. The
// picture is compared with a stored one made by the painter as it first was, so a faster painter has to
// paint the same pictures.
//
// Set SENVALE_WRITE_FIXTURES=1 to store the picture anew after a change that is meant to alter it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/render/Compositor.h"
#include "platform/render/Raster.h"
#include "platform/render/TargetSpace.h"
#include "platform/ui/Screen.h"

using namespace Tovrel::Senvale::Platform;

namespace {

const std::string kFixture = std::string(SENVALE_SOURCE_DIR) + "/tests/fixtures/composed-scene.png";

// Pictures drawn here rather than taken from elsewhere, so that nothing but the painter can change them:
// smooth ramps, hard edges and thin anti-aliased lines, which show both blur and shifts.
cv::Mat CameraPicture() {
    cv::Mat m(180, 320, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 3 / 4), uchar(60 + y), uchar(220 - x / 2));
    cv::rectangle(m, {135, 15}, {185, 165}, cv::Scalar(30, 30, 30), -1);
    cv::circle(m, {160, 90}, 34, cv::Scalar(250, 250, 250), 3, cv::LINE_AA);
    cv::putText(m, "shelf 42", {137, 158}, cv::FONT_HERSHEY_SIMPLEX, 0.35, cv::Scalar(0, 220, 255), 1,
                cv::LINE_AA);
    return m;
}

cv::Mat VideoPicture() {
    cv::Mat m(180, 320, CV_8UC3);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(255 - y), uchar(x * 255 / 319), uchar((x ^ y) & 0x3f));
    for (int x = 0; x < m.cols; x += 40)
        cv::line(m, {x, 0}, {x + 60, 179}, cv::Scalar(255, 255, 255), 1, cv::LINE_AA);
    cv::rectangle(m, {100, 50}, {220, 130}, cv::Scalar(20, 20, 200), -1);
    cv::putText(m, "PLAY", {112, 102}, cv::FONT_HERSHEY_DUPLEX, 1.0, cv::Scalar(255, 255, 255), 2,
                cv::LINE_AA);
    return m;
}

// A round spot, solid in the middle, fading out to clear at its rim.
cv::Mat SpritePicture() {
    cv::Mat m(64, 64, CV_8UC4);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const double d = std::hypot(x - 31.5, y - 31.5) / 32;
            m.at<cv::Vec4b>(y, x) =
                cv::Vec4b(255, uchar(30 + y), uchar(255 - x), uchar(255 * std::clamp(2 * (1 - d), 0.0, 1.0)));
        }
    return m;
}

// Target-space points to screen pixels, as the compositor places a target's renderers.
std::array<cv::Point2d, 4> OnScreen(const TargetProjection& projection, const cv::Matx33d& frameToScreen,
                                    const std::array<Vector3, 4>& corners) {
    std::array<cv::Point2d, 4> quad;
    for (int i = 0; i < 4; ++i) {
        const auto frame = projection.ToFrame(corners[i]);
        EXPECT_TRUE(frame.has_value());
        const cv::Vec3d s = frameToScreen * cv::Vec3d(frame->x, frame->y, 1);
        quad[i] = {s[0] / s[2], s[1] / s[2]};
    }
    return quad;
}

cv::Mat ComposeScene() {
    Screen::Reset();
    Screen::SetResolution(180, 320);
    CameraFrame frame;
    frame.image = CameraPicture();
    Compositor compositor;
    compositor.SetFrameSource([&] { return &frame; });
    cv::Mat screen = compositor.Render().clone();

    // The target (400 x 300) seen from the lower left: its image corners where the tracker would put them.
    const cv::Point2f image[4] = {{0, 0}, {400, 0}, {400, 300}, {0, 300}};
    const cv::Point2f seen[4] = {{127.4f, 52.2f}, {196.9f, 63.6f}, {192.3f, 124.7f}, {130.1f, 116.5f}};
    const cv::Matx33d homography = cv::getPerspectiveTransform(image, seen);
    const auto projection = TargetProjection::Make(homography, {400, 300}, frame.image.size());
    EXPECT_TRUE(projection.has_value());

    Raster::Paint video;
    video.picture = VideoPicture();
    video.useAlpha = false;
    Raster::PaintQuad(
        screen,
        OnScreen(*projection, compositor.FrameToScreen(),
                 {{{-0.5f, 0, 0.375f}, {0.5f, 0, 0.375f}, {0.5f, 0, -0.375f}, {-0.5f, 0, -0.375f}}}),
        video);

    Raster::Paint sprite;
    sprite.picture = SpritePicture();
    sprite.tint = {1, 0.9f, 0.8f, 0.85f};
    Raster::PaintQuad(screen,
                      OnScreen(*projection, compositor.FrameToScreen(),
                               {{{-0.05f, 0.5f, -0.05f},
                                 {0.45f, 0.5f, -0.05f},
                                 {0.45f, 0.02f, -0.05f},
                                 {-0.05f, 0.02f, -0.05f}}}),
                      sprite);

    Raster::Paint icon;
    icon.picture = SpritePicture();
    icon.opacity = 0.7f;
    Raster::PaintRect(screen, cv::Rect2d(8.4, 262.6, 40, 40), icon);
    Screen::Reset();
    return screen;
}

} // namespace

TEST(ComposedSceneTest, PaintsTheStoredPicture) {
    const cv::Mat screen = ComposeScene();
    if (const char* write = std::getenv("SENVALE_WRITE_FIXTURES"); write && std::string(write) == "1") {
        ASSERT_TRUE(cv::imwrite(kFixture, screen));
        GTEST_SKIP() << "stored " << kFixture;
    }
    const cv::Mat stored = cv::imread(kFixture, cv::IMREAD_COLOR);
    ASSERT_FALSE(stored.empty()) << kFixture;
    ASSERT_EQ(stored.size(), screen.size());
    cv::Mat diff;
    cv::absdiff(screen, stored, diff);
    diff = diff.reshape(1, int(diff.total()));
    cv::Mat worst;
    cv::reduce(diff, worst, 1, cv::REDUCE_MAX); // per pixel, its worst channel
    const int off = cv::countNonZero(worst > 2);
    // Rounding of sample positions may move a value by a step or two; only a pixel on a hard edge of the
    // video, met at a slightly different sub-pixel position, may move by more, and those are a few.
    EXPECT_LE(off, int(worst.total() / 1000))
        << off << " of " << worst.total() << " pixels differ by more than 2";
    double maxDiff = 0;
    cv::minMaxLoc(worst, nullptr, &maxDiff);
    EXPECT_LE(maxDiff, 96) << "a pixel far from its stored value: something is painted elsewhere";
}
