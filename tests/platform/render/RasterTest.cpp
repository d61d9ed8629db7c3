// The painter's shortcuts (kept buffers, copying opaque pictures straight through) must not change a pixel,
// and its sampling of pictures through a quad keeps within a stated bound of OpenCV's warpPerspective:
// each case is painted next to a per-pixel reference and compared.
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

// What painting a quad is made of, worked out plainly: the region it touches, its anti-aliased coverage,
// and the picture warped onto the region by warpPerspective, with the lowest and highest samples that the
// bound allows at each pixel (see QuadsPaintWithinAStepOfWarpPerspective).
struct QuadReference {
    cv::Rect roi;
    cv::Mat mask, warped, low, high;
};

QuadReference ReferenceOf(const cv::Mat& canvas, const std::array<cv::Point2d, 4>& quad,
                          const Raster::Paint& p) {
    QuadReference r;
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (auto& q : quad)
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y),
        maxY = std::max(maxY, q.y);
    const int x0 = int(std::floor(std::max(minX, -1.0))), y0 = int(std::floor(std::max(minY, -1.0)));
    const int x1 = int(std::ceil(std::min(maxX, canvas.cols + 1.0))),
              y1 = int(std::ceil(std::min(maxY, canvas.rows + 1.0)));
    r.roi = cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)) &
            cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (r.roi.empty())
        return r;
    r.mask = cv::Mat(r.roi.size(), CV_8U, cv::Scalar(0));
    cv::Point pts[4];
    for (int i = 0; i < 4; ++i)
        pts[i] = cv::Point(int(std::lround((quad[i].x - r.roi.x - 0.5) * 16)),
                           int(std::lround((quad[i].y - r.roi.y - 0.5) * 16)));
    cv::fillConvexPoly(r.mask, pts, 4, cv::Scalar(255), cv::LINE_AA, 4);
    if (p.picture.empty())
        return r;
    const cv::Vec4d w =
        p.window == cv::Vec4d(0, 0, 0, 0) ? cv::Vec4d(0, 0, p.picture.cols, p.picture.rows) : p.window;
    const cv::Point2f from[4] = {{float(w[0]), float(w[1])},
                                 {float(w[2]), float(w[1])},
                                 {float(w[2]), float(w[3])},
                                 {float(w[0]), float(w[3])}};
    cv::Point2f to[4];
    for (int i = 0; i < 4; ++i)
        to[i] = cv::Point2f(float(quad[i].x - r.roi.x), float(quad[i].y - r.roi.y));
    const cv::Matx33d h = cv::getPerspectiveTransform(from, to);
    const cv::Matx33d toIndex(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1), fromIndex(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
    const cv::Mat forward(toIndex * h * fromIndex);
    cv::warpPerspective(p.picture, r.warped, forward, r.roi.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);

    // Each pixel's position in 1/32 pixel as warpPerspective works it out (in double precision), then the
    // picture sampled the same way (remap with fixed-point maps) at the nine positions a step around it.
    cv::Mat inverse;
    cv::invert(forward, inverse, cv::DECOMP_LU);
    const cv::Matx33d m = inverse;
    cv::Mat X(r.roi.size(), CV_32S), Y(r.roi.size(), CV_32S);
    for (int y = 0; y < r.roi.height; ++y)
        for (int x = 0; x < r.roi.width; ++x) {
            double s = m(2, 0) * x + m(2, 1) * y + m(2, 2);
            s = s ? 32 / s : 0;
            X.at<int>(y, x) = cvRound(std::clamp((m(0, 0) * x + m(0, 1) * y + m(0, 2)) * s, -1e9, 1e9));
            Y.at<int>(y, x) = cvRound(std::clamp((m(1, 0) * x + m(1, 1) * y + m(1, 2)) * s, -1e9, 1e9));
        }
    r.low = r.warped.clone();
    r.high = r.warped.clone();
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            cv::Mat whole(r.roi.size(), CV_16SC2), part(r.roi.size(), CV_16UC1), sampled;
            for (int y = 0; y < r.roi.height; ++y)
                for (int x = 0; x < r.roi.width; ++x) {
                    // Beyond a pixel outside the picture every sample is its edge's: held there.
                    const int px = std::clamp(X.at<int>(y, x) + dx, -64, 32 * p.picture.cols + 32);
                    const int py = std::clamp(Y.at<int>(y, x) + dy, -64, 32 * p.picture.rows + 32);
                    whole.at<cv::Vec2s>(y, x) = cv::Vec2s(short(px >> 5), short(py >> 5));
                    part.at<ushort>(y, x) = ushort((py & 31) * 32 + (px & 31));
                }
            cv::remap(p.picture, sampled, whole, part, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            r.low = cv::min(r.low, sampled);
            r.high = cv::max(r.high, sampled);
        }
    cv::subtract(r.low, cv::Scalar::all(1), r.low);
    cv::add(r.high, cv::Scalar::all(1), r.high);
    return r;
}

// Blends samples (a picture at the region's size, or none) into the canvas with the reference's coverage,
// every pixel by the formula.
void BlendReference(cv::Mat& canvas, const QuadReference& r, const cv::Mat& samples, const Raster::Paint& p) {
    if (r.roi.empty())
        return;
    const int tb = Fixed(p.tint.b), tg = Fixed(p.tint.g), tr = Fixed(p.tint.r);
    const int amount = Fixed(std::clamp(p.opacity, 0.0f, 1.0f) * std::clamp(p.tint.a, 0.0f, 1.0f));
    const int cn = samples.empty() ? 0 : samples.channels();
    for (int y = 0; y < r.roi.height; ++y)
        for (int x = 0; x < r.roi.width; ++x) {
            int cover = r.mask.at<uchar>(y, x);
            int b = std::min(255, tb * 255 >> 8), g = std::min(255, tg * 255 >> 8),
                red = std::min(255, tr * 255 >> 8);
            if (cn == 1) {
                cover = Div255(cover * samples.at<uchar>(y, x));
            } else if (cn >= 3) {
                const uchar* px = samples.ptr<uchar>(y) + x * cn;
                b = px[0] * tb >> 8, g = px[1] * tg >> 8, red = px[2] * tr >> 8;
                if (cn == 4 && p.useAlpha)
                    cover = Div255(cover * px[3]);
            }
            const int a = cover * amount >> 8;
            if (a == 0)
                continue;
            uchar* d = canvas.ptr<uchar>(r.roi.y + y) + (r.roi.x + x) * 3;
            const int keep = 255 - a;
            d[0] = uchar(a == 255 ? b : Div255(d[0] * keep + b * a));
            d[1] = uchar(a == 255 ? g : Div255(d[1] * keep + g * a));
            d[2] = uchar(a == 255 ? red : Div255(d[2] * keep + red * a));
        }
}

struct QuadCase {
    const char* name;
    cv::Mat picture;
    Color tint;
    float opacity;
    std::array<cv::Point2d, 4> quad;
    cv::Vec4d window = {};
    bool useAlpha = true;
};

std::vector<QuadCase> QuadCases() {
    cv::Mat video = ProceduralImage::Target(3, {1280, 720});
    cv::Mat sprite(256, 256, CV_8UC4, cv::Scalar(0, 200, 255, 128));
    cv::circle(sprite, {128, 128}, 90, cv::Scalar(255, 40, 40, 255), -1);
    cv::Mat noise(400, 700, CV_8UC3); // every pixel unlike its neighbours, so a misplaced read shows
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat noise4(90, 160, CV_8UC4);
    cv::RNG(8).fill(noise4, cv::RNG::UNIFORM, 0, 256);
    cv::Mat few(3, 4, CV_8UC3), few4(4, 3, CV_8UC4);
    cv::RNG(9).fill(few, cv::RNG::UNIFORM, 0, 256);
    cv::RNG(10).fill(few4, cv::RNG::UNIFORM, 0, 256);
    cv::Mat coverage(64, 200, CV_8U, cv::Scalar(0));
    cv::putText(coverage, "Senvale", {4, 48}, cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(255), 3, cv::LINE_AA);
    return {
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
        // Over the right and bottom edges, larger than the canvas.
        {"video over the far edges",
         video,
         Color::White(),
         1,
         {{{300.6, 700.2}, {1500.1, 650.8}, {1450.3, 1800.5}, {280.9, 1700.4}}}},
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
        // Seen almost edge-on: the far edge a twentieth of the near one, the denominator changing tenfold.
        {"noise, nearly edge-on",
         noise,
         Color::White(),
         1,
         {{{330, 200}, {350, 200}, {700, 420}, {-20, 430}}}},
        // Most samples between the picture's edge pixels, the wholly covered runs of rows included.
        {"a few pixels, magnified",
         few,
         Color::White(),
         1,
         {{{150.5, 650.2}, {610.1, 690.8}, {590.7, 1150.3}, {130.2, 1100.6}}}},
        {"a few pixels with alpha, magnified",
         few4,
         {1, 1, 1, 0.9f},
         1,
         {{{20.5, 20.2}, {400.1, 60.8}, {380.7, 500.3}, {10.2, 450.6}}}},
        {"noise, a sliver", noise, Color::White(), 1, {{{10, 500}, {710, 520}, {709, 523.5}, {11, 502.2}}}},
        {"noise, magnified eightfold",
         noise,
         Color::White(),
         1,
         {{{100.2, 100.7}, {620.4, 130.1}, {600.8, 520.6}, {90.3, 480.9}}},
         {300, 100, 365, 150}},
        {"noise, shrunk tenfold",
         noise,
         Color::White(),
         1,
         {{{500.5, 600.5}, {570.2, 602.1}, {568.3, 641.7}, {501.1, 640.2}}}},
        {"noise with alpha, its alpha unused",
         noise4,
         Color::White(),
         1,
         {{{60.4, 300.3}, {400.2, 250.6}, {420.7, 560.1}, {30.9, 600.2}}},
         {},
         false},
        {"noise with alpha, tinted and faded",
         noise4,
         {0.9f, 0.6f, 1, 1},
         0.7f,
         {{{380.4, 560.3}, {715.2, 600.6}, {730.7, 860.1}, {360.9, 820.2}}}},
    };
}

} // namespace

// The sampling may differ from warpPerspective (INTER_LINEAR, BORDER_REPLICATE) by one step of rounding,
// and no more: every channel lies within one of the samples that warpPerspective's way of sampling gives
// at the positions one 1/32 pixel step around its own (painted with the same coverage and blend). Why
// that bound: the painter works out positions in single precision from each row's start where
// warpPerspective divides in double, which can round a position that lies next to a half step the
// other way, by one step; and it blends the two rows down in 16 bits with two roundings where
// warpPerspective rounds once, which can make a value one higher or lower. Beyond that bound lies a real
// fault (a misplaced read, a wrong weight, a wrong edge). Nearly all channels are still the same: at most
// one in a thousand painted ones may be more than one off (a position rounded the other way next to a hard
// edge). The wide and portable code paint the same bytes.
TEST(RasterTest, QuadsPaintWithinAStepOfWarpPerspective) {
    struct Restore {
        ~Restore() { Raster::UseWideInstructions(true); }
    } restore;
    const cv::Mat background = ProceduralImage::Background(9, {720, 1280});
    for (const QuadCase& c : QuadCases()) {
        SCOPED_TRACE(c.name);
        Raster::Paint paint;
        paint.picture = c.picture;
        paint.tint = c.tint;
        paint.opacity = c.opacity;
        paint.window = c.window;
        paint.useAlpha = c.useAlpha;
        cv::Mat painted[2];
        for (bool wide : {true, false}) {
            Raster::UseWideInstructions(wide);
            painted[wide] = background.clone();
            Raster::PaintQuad(painted[wide], c.quad, paint);
        }
        cv::Mat diff;
        cv::absdiff(painted[0], painted[1], diff);
        EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0) << "the wide and portable code differ";

        const QuadReference r = ReferenceOf(background, c.quad, paint);
        cv::Mat exact = background.clone();
        BlendReference(exact, r, r.warped, paint);
        // The bound's canvases: the lowest and highest samples, and for a picture whose alpha covers, each
        // with the lowest and highest alpha (the blend is monotonic in each, so its extremes are there).
        cv::Mat lowest = exact.clone(), highest = exact.clone();
        if (!c.picture.empty()) {
            const bool alpha = c.picture.channels() == 4 && c.useAlpha;
            for (const cv::Mat& colour : {r.low, r.high})
                for (const cv::Mat& cover :
                     alpha ? std::vector<cv::Mat>{r.low, r.high} : std::vector<cv::Mat>{colour}) {
                    cv::Mat samples = colour.clone();
                    if (alpha)
                        cv::mixChannels(cover, samples, {3, 3});
                    cv::Mat canvas = background.clone();
                    BlendReference(canvas, r, samples, paint);
                    lowest = cv::min(lowest, canvas);
                    highest = cv::max(highest, canvas);
                }
        }
        cv::Mat below, above;
        cv::compare(painted[1], lowest, below, cv::CMP_LT);
        cv::compare(painted[1], highest, above, cv::CMP_GT);
        EXPECT_EQ(cv::countNonZero(below.reshape(1)), 0) << "below the bound";
        EXPECT_EQ(cv::countNonZero(above.reshape(1)), 0) << "above the bound";

        cv::absdiff(painted[1], exact, diff);
        const int channels = r.mask.empty() ? 0 : 3 * cv::countNonZero(r.mask);
        EXPECT_LE(cv::countNonZero(diff.reshape(1) > 1), channels / 1000) << "of " << channels << " channels";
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
