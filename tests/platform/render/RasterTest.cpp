// The painter's shortcuts (kept buffers, copying opaque pictures straight through) must not change a pixel:
// each case is painted next to the plain per-pixel reference and compared exactly.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ProceduralImage.h"
#include "platform/render/Compositor.h"
#include "platform/render/Raster.h"
#include "platform/ui/Screen.h"

using namespace Tovrel::Senvale::Platform;

namespace {

int Div255(int x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}
int Fixed(float v) {
    return std::clamp(int(std::lround(v * 256.0f)), 0, 256);
}

// The painting as it is defined: a fresh coverage mask and warp, then every pixel blended by the formula.
void ReferenceQuad(cv::Mat& canvas, const std::array<cv::Point2d, 4>& quad, const Raster::Paint& p) {
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (auto& q : quad)
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y),
        maxY = std::max(maxY, q.y);
    const int x0 = int(std::floor(std::max(minX, -1.0))), y0 = int(std::floor(std::max(minY, -1.0)));
    const int x1 = int(std::ceil(std::min(maxX, canvas.cols + 1.0))),
              y1 = int(std::ceil(std::min(maxY, canvas.rows + 1.0)));
    const cv::Rect roi = cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)) &
                         cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (roi.empty())
        return;
    cv::Mat mask(roi.size(), CV_8U, cv::Scalar(0));
    cv::Point pts[4];
    for (int i = 0; i < 4; ++i)
        pts[i] = cv::Point(int(std::lround((quad[i].x - roi.x - 0.5) * 16)),
                           int(std::lround((quad[i].y - roi.y - 0.5) * 16)));
    cv::fillConvexPoly(mask, pts, 4, cv::Scalar(255), cv::LINE_AA, 4);
    cv::Mat warped;
    if (!p.picture.empty()) {
        const cv::Vec4d w =
            p.window == cv::Vec4d(0, 0, 0, 0) ? cv::Vec4d(0, 0, p.picture.cols, p.picture.rows) : p.window;
        const cv::Point2f from[4] = {{float(w[0]), float(w[1])},
                                     {float(w[2]), float(w[1])},
                                     {float(w[2]), float(w[3])},
                                     {float(w[0]), float(w[3])}};
        cv::Point2f to[4];
        for (int i = 0; i < 4; ++i)
            to[i] = cv::Point2f(float(quad[i].x - roi.x), float(quad[i].y - roi.y));
        cv::Matx33d h = cv::getPerspectiveTransform(from, to);
        const cv::Matx33d toIndex(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1), fromIndex(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
        cv::warpPerspective(p.picture, warped, cv::Mat(toIndex * h * fromIndex), roi.size(), cv::INTER_LINEAR,
                            cv::BORDER_REPLICATE);
    }
    const int tb = Fixed(p.tint.b), tg = Fixed(p.tint.g), tr = Fixed(p.tint.r);
    const int amount = Fixed(std::clamp(p.opacity, 0.0f, 1.0f) * std::clamp(p.tint.a, 0.0f, 1.0f));
    const int cn = warped.empty() ? 0 : warped.channels();
    for (int y = 0; y < roi.height; ++y)
        for (int x = 0; x < roi.width; ++x) {
            int cover = mask.at<uchar>(y, x);
            int b = std::min(255, tb * 255 >> 8), g = std::min(255, tg * 255 >> 8),
                r = std::min(255, tr * 255 >> 8);
            if (cn == 1) {
                cover = Div255(cover * warped.at<uchar>(y, x));
            } else if (cn >= 3) {
                const uchar* px = warped.ptr<uchar>(y) + x * cn;
                b = px[0] * tb >> 8, g = px[1] * tg >> 8, r = px[2] * tr >> 8;
                if (cn == 4 && p.useAlpha)
                    cover = Div255(cover * px[3]);
            }
            const int a = cover * amount >> 8;
            if (a == 0)
                continue;
            uchar* d = canvas.ptr<uchar>(roi.y + y) + (roi.x + x) * 3;
            const int keep = 255 - a;
            d[0] = uchar(a == 255 ? b : Div255(d[0] * keep + b * a));
            d[1] = uchar(a == 255 ? g : Div255(d[1] * keep + g * a));
            d[2] = uchar(a == 255 ? r : Div255(d[2] * keep + r * a));
        }
}

} // namespace

TEST(RasterTest, QuadsPaintExactlyAsTheReference) {
    cv::Mat video = ProceduralImage::Target(3, {1280, 720});
    cv::Mat sprite(256, 256, CV_8UC4, cv::Scalar(0, 200, 255, 128));
    cv::circle(sprite, {128, 128}, 90, cv::Scalar(255, 40, 40, 255), -1);
    cv::Mat noise(400, 700, CV_8UC3); // every pixel unlike its neighbours, so a misplaced read shows
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat coverage(64, 200, CV_8U, cv::Scalar(0));
    cv::putText(coverage, "Senvale", {4, 48}, cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(255), 3, cv::LINE_AA);
    struct Case {
        const char* name;
        cv::Mat picture;
        Color tint;
        float opacity;
        std::array<cv::Point2d, 4> quad;
        cv::Vec4d window = {};
    } cases[] = {
        {"opaque video, tilted",
         video,
         Color::White(),
         1,
         {{{40.3, 80.7}, {690.2, 60.1}, {700.9, 690.4}, {20.5, 640.2}}}},
        {"tinted video", video, {0.5f, 1, 0.8f, 1}, 1, {{{100, 100}, {500, 120}, {480, 500}, {90, 470}}}},
        {"half-seen video",
         video,
         Color::White(),
         0.6f,
         {{{-200, -50}, {400, -40}, {420, 300}, {-180, 310}}}},
        {"sprite with alpha", sprite, {1, 1, 1, 0.9f}, 1, {{{300, 300}, {460, 320}, {440, 470}, {290, 450}}}},
        {"text coverage",
         coverage,
         {1, 0.9f, 0.2f, 1},
         1,
         {{{50, 900}, {650, 880}, {660, 1060}, {40, 1080}}}},
        {"colour alone",
         cv::Mat(),
         {0.2f, 0.4f, 0.9f, 0.5f},
         1,
         {{{10, 10}, {200, 30}, {210, 200}, {0, 190}}}},
        {"small video again",
         video,
         Color::White(),
         1,
         {{{600, 1000}, {700, 1010}, {690, 1100}, {605, 1090}}}},
        // Every sample at the picture's edges, where its pixels repeat.
        {"two pixels, magnified",
         cv::Mat(1, 2, CV_8UC3, cv::Scalar(10, 200, 90)),
         Color::White(),
         1,
         {{{200, 700}, {520, 690}, {530, 880}, {190, 900}}}},
        // A part of a larger picture, read through its own row stride, mirrored by its window.
        {"part of a picture, mirrored",
         noise(cv::Rect(31, 17, 641, 359)),
         Color::White(),
         1,
         {{{20, 1100}, {300, 1080}, {310, 1270}, {10, 1260}}},
         {641, 0, 0, 359}},
        {"sprite upside down",
         sprite,
         {1, 0.7f, 1, 1},
         0.8f,
         {{{420, 700}, {700, 720}, {690, 900}, {430, 880}}},
         {0, 256, 256, 0}},
    };
    struct Restore {
        ~Restore() { Raster::UseWideInstructions(true); }
    } restore;
    for (bool wide : {true, false}) {
        Raster::UseWideInstructions(wide);
        cv::Mat fast = ProceduralImage::Background(9, {720, 1280}), reference = fast.clone();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wide ? ", wide" : ", portable"));
            Raster::Paint paint;
            paint.picture = c.picture;
            paint.tint = c.tint;
            paint.opacity = c.opacity;
            paint.window = c.window;
            Raster::PaintQuad(fast, c.quad, paint);
            ReferenceQuad(reference, c.quad, paint);
            cv::Mat diff;
            cv::absdiff(fast, reference, diff);
            ASSERT_EQ(cv::countNonZero(diff.reshape(1)), 0);
        }
    }
}

// Upright rectangles keep to the per-pixel formula too: painted with the wide blend and without it, and
// from a picture prepared once and kept (painted again from what was kept).
TEST(RasterTest, RectsPaintTheSameWideOrNotKeptOrNot) {
    cv::Mat noise(90, 130, CV_8UC4);
    cv::RNG(3).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat bgr, gray;
    cv::cvtColor(noise, bgr, cv::COLOR_BGRA2BGR);
    cv::cvtColor(noise, gray, cv::COLOR_BGRA2GRAY);
    // Like drawn text or a sprite: clear around, solid inside, soft between.
    cv::Mat spot(60, 200, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    cv::ellipse(spot, {100, 30}, {90, 22}, 0, 0, 360, cv::Scalar(40, 200, 250, 255), -1, cv::LINE_AA);
    cv::putText(spot, "kept", {70, 40}, cv::FONT_HERSHEY_SIMPLEX, 0.9, cv::Scalar(250, 30, 30, 160), 2,
                cv::LINE_AA);
    struct Case {
        const char* name;
        cv::Mat picture;
        Color tint;
        float opacity;
        bool useAlpha;
        cv::Rect2d rect;
        cv::Vec4d window = {};   // none: the whole picture
        bool paintsOver = false; // counts as covering what is under it
    } cases[] = {
        {"colour alone, half seen",
         cv::Mat(),
         {0.1f, 0.5f, 0.9f, 0.7f},
         0.6f,
         true,
         {-20.4, 30.2, 301.3, 77.7}},
        {"opaque colour over all", cv::Mat(), {0.3f, 0.6f, 0.2f, 1}, 1, true, {-1, 0, 330, 400.4}, {}, true},
        {"picture with alpha, tinted", noise, {1, 0.8f, 0.6f, 1}, 0.9f, true, {40, 120, 133, 91}},
        {"picture, its alpha unused", noise, Color::White(), 1, false, {13.6, 250.2, 99, 45}},
        {"opaque picture, scaled", bgr, Color::White(), 1, true, {180, 10, 117, 203}},
        {"opaque picture over all, flipped",
         bgr,
         Color::White(),
         1,
         true,
         {0, 0, 320, 400},
         {130, 0, 0, 90},
         true},
        {"faded picture", bgr, {1, 1, 1, 0.5f}, 1, true, {200, 230, 61, 59}},
        {"coverage", gray, {0.9f, 0.2f, 0.4f, 1}, 0.75f, true, {5, 320, 250, 7}},
        {"sprite at its size, cut by the edge", spot, Color::White(), 1, true, {230, 300, 200, 60}},
        {"sprite tinted, faded, shrunk, flipped, cut at the top left",
         spot,
         {0.2f, 0.9f, 0.7f, 0.8f},
         0.7f,
         true,
         {-30.4, -10.2, 90.4, 29.6},
         {200, 60, 0, 0}},
    };
    struct Restore {
        ~Restore() { Raster::UseWideInstructions(true); }
    } restore;
    // Portable and wide, each painted directly and from what was kept.
    cv::Mat canvas[4];
    for (auto& c : canvas)
        c = ProceduralImage::Background(4, {320, 400});
    Raster::KeptPictures kept[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raster::Paint paint;
        paint.picture = c.picture;
        paint.tint = c.tint;
        paint.opacity = c.opacity;
        paint.useAlpha = c.useAlpha;
        paint.window = c.window;
        EXPECT_EQ(Raster::PaintsOver(canvas[0], c.rect, paint), c.paintsOver);
        for (int wide = 0; wide < 2; ++wide) {
            Raster::UseWideInstructions(wide == 1);
            Raster::PaintRect(canvas[wide], c.rect, paint);
            cv::Mat scratch = canvas[2 + wide].clone();
            Raster::PaintRect(scratch, c.rect, paint, &kept[wide]); // prepared and kept here
            const long made = kept[wide].Made();
            Raster::PaintRect(canvas[2 + wide], c.rect, paint, &kept[wide]);
            EXPECT_EQ(kept[wide].Made(), made) << "painted the same way, the kept picture serves";
            kept[wide].EndFrame();
        }
        for (int i = 1; i < 4; ++i) {
            cv::Mat diff;
            cv::absdiff(canvas[0], canvas[i], diff);
            ASSERT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "canvas " << i;
        }
        if (c.paintsOver) {
            cv::Mat other(400, 320, CV_8UC3, cv::Scalar(1, 2, 3));
            Raster::PaintRect(other, c.rect, paint);
            cv::Mat diff;
            cv::absdiff(canvas[0], other, diff);
            EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "nothing under it shows";
        }
    }
}

TEST(CompositorBuffersTest, AFrameSomeoneHoldsIsNotPaintedOver) {
    Screen::Reset();
    Screen::SetResolution(64, 48);
    CameraFrame frame;
    frame.image = cv::Mat(48, 64, CV_8UC3, cv::Scalar(10, 20, 30));
    Compositor compositor;
    compositor.SetFrameSource([&] { return &frame; });
    cv::Mat held = compositor.Render();
    const uchar* heldData = held.data;
    frame.image = cv::Mat(48, 64, CV_8UC3, cv::Scalar(200, 100, 50));
    compositor.Render();
    EXPECT_EQ(held.at<cv::Vec3b>(10, 10), cv::Vec3b(10, 20, 30));
    held.release(); // nobody holds the last one now: its buffer is used again
    const uchar* last = compositor.LastFrame().data;
    compositor.Render();
    EXPECT_EQ(compositor.LastFrame().data, last);
    EXPECT_NE(last, heldData);
    compositor.SetFrameSource([] { return nullptr; });
    compositor.Render();
    EXPECT_EQ(compositor.LastFrame().at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0)); // black without a camera
    Screen::Reset();
}
