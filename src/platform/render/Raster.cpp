#include "platform/render/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace Tovrel::Senvale::Platform::Raster {

namespace {

// x / 255 for 0 <= x <= 255 * 255, rounded, without a division.
inline int Div255(int x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

int Fixed(float v) {
    return std::clamp(static_cast<int>(std::lround(v * 256.0f)), 0, 256);
}

// Kind: 0 tint alone, 1 coverage picture, 3 BGR, 4 BGRA.
template <int Kind> void BlendRows(cv::Mat& dst, const cv::Mat& pic, const cv::Mat& mask, const Paint& p) {
    const int tb = Fixed(p.tint.b), tg = Fixed(p.tint.g), tr = Fixed(p.tint.r);
    const int amount = Fixed(std::clamp(p.opacity, 0.0f, 1.0f) * std::clamp(p.tint.a, 0.0f, 1.0f));
    if (amount == 0)
        return;
    const bool alpha = Kind == 4 && p.useAlpha;
    // A plain, opaque picture copies straight through wherever it covers fully.
    const bool copyThrough = Kind == 3 && amount == 256 && tb == 256 && tg == 256 && tr == 256;
    const int cb = std::min(255, tb * 255 >> 8), cg = std::min(255, tg * 255 >> 8),
              cr = std::min(255, tr * 255 >> 8);
    for (int y = 0; y < dst.rows; ++y) {
        uchar* d = dst.ptr<uchar>(y);
        const uchar* m = mask.empty() ? nullptr : mask.ptr<uchar>(y);
        const uchar* s = Kind == 0 ? nullptr : pic.ptr<uchar>(y);
        if (copyThrough && m) {
            int x = 0;
            while (x < dst.cols) {
                if (m[x] == 0) {
                    ++x;
                    continue;
                }
                int run = x;
                while (run < dst.cols && m[run] == 255)
                    ++run;
                if (run > x) {
                    std::memcpy(d + 3 * x, s + 3 * x, size_t(run - x) * 3);
                    x = run;
                    continue;
                }
                // An edge pixel: blended by its coverage.
                const int a = m[x];
                const int keep = 255 - a;
                uchar* o = d + 3 * x;
                const uchar* px = s + 3 * x;
                o[0] = uchar(Div255(o[0] * keep + px[0] * a));
                o[1] = uchar(Div255(o[1] * keep + px[1] * a));
                o[2] = uchar(Div255(o[2] * keep + px[2] * a));
                ++x;
            }
            continue;
        }
        for (int x = 0; x < dst.cols; ++x, d += 3) {
            int cover = m ? m[x] : 255;
            int b = cb, g = cg, r = cr;
            if constexpr (Kind == 1) {
                cover = Div255(cover * s[x]);
            } else if constexpr (Kind == 3 || Kind == 4) {
                const uchar* px = s + x * Kind;
                b = px[0] * tb >> 8;
                g = px[1] * tg >> 8;
                r = px[2] * tr >> 8;
                if (alpha)
                    cover = Div255(cover * px[3]);
            }
            const int a = cover * amount >> 8;
            if (a == 0)
                continue;
            if (a == 255) {
                d[0] = uchar(b), d[1] = uchar(g), d[2] = uchar(r);
                continue;
            }
            const int keep = 255 - a;
            d[0] = uchar(Div255(d[0] * keep + b * a));
            d[1] = uchar(Div255(d[1] * keep + g * a));
            d[2] = uchar(Div255(d[2] * keep + r * a));
        }
    }
}

void Blend(cv::Mat dst, const cv::Mat& pic, const cv::Mat& mask, const Paint& p) {
    if (pic.empty())
        BlendRows<0>(dst, pic, mask, p);
    else if (pic.channels() == 1)
        BlendRows<1>(dst, pic, mask, p);
    else if (pic.channels() == 3)
        BlendRows<3>(dst, pic, mask, p);
    else
        BlendRows<4>(dst, pic, mask, p);
}

cv::Vec4d WindowOf(const Paint& p) {
    if (p.window == cv::Vec4d(0, 0, 0, 0))
        return {0, 0, double(p.picture.cols), double(p.picture.rows)};
    return p.window;
}

bool Usable(const cv::Mat& canvas, const Paint& p) {
    if (canvas.empty() || canvas.type() != CV_8UC3)
        return false;
    return p.picture.empty() ||
           (p.picture.depth() == CV_8U &&
            (p.picture.channels() == 1 || p.picture.channels() == 3 || p.picture.channels() == 4));
}

} // namespace

void PaintQuad(cv::Mat& canvas, const std::array<cv::Point2d, 4>& quad, const Paint& paint) {
    if (!Usable(canvas, paint))
        return;
    double minX = quad[0].x, maxX = quad[0].x, minY = quad[0].y, maxY = quad[0].y;
    for (const auto& q : quad) {
        if (!std::isfinite(q.x) || !std::isfinite(q.y))
            return;
        minX = std::min(minX, q.x), maxX = std::max(maxX, q.x);
        minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
    }
    const cv::Rect bounds(0, 0, canvas.cols, canvas.rows);
    const int x0 = int(std::floor(std::max(minX, -1.0))), y0 = int(std::floor(std::max(minY, -1.0)));
    const int x1 = int(std::ceil(std::min(maxX, double(canvas.cols) + 1)));
    const int y1 = int(std::ceil(std::min(maxY, double(canvas.rows) + 1)));
    const cv::Rect roi = cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)) & bounds;
    if (roi.empty())
        return;

    // Coverage: the quad's outline, anti-aliased, in the region's pixel-index space (centres at +0.5).
    // Buffers kept from call to call: a frame paints many quads, and fresh large buffers cost page faults.
    static thread_local cv::Mat maskBuffer, warpBuffers[5]; // by channel count
    auto region = [&roi](cv::Mat& buffer, int type) {
        if (buffer.type() != type || buffer.rows < roi.height || buffer.cols < roi.width)
            buffer.create(std::max(buffer.type() == type ? buffer.rows : 0, roi.height),
                          std::max(buffer.type() == type ? buffer.cols : 0, roi.width), type);
        return buffer(cv::Rect(0, 0, roi.width, roi.height));
    };
    cv::Mat mask = region(maskBuffer, CV_8U);
    mask.setTo(0);
    constexpr int kShift = 4;
    cv::Point pts[4];
    for (int i = 0; i < 4; ++i)
        pts[i] = cv::Point(int(std::lround((quad[i].x - roi.x - 0.5) * (1 << kShift))),
                           int(std::lround((quad[i].y - roi.y - 0.5) * (1 << kShift))));
    cv::fillConvexPoly(mask, pts, 4, cv::Scalar(255), cv::LINE_AA, kShift);

    cv::Mat warped;
    if (!paint.picture.empty()) {
        const cv::Vec4d w = WindowOf(paint);
        const cv::Point2f from[4] = {{float(w[0]), float(w[1])},
                                     {float(w[2]), float(w[1])},
                                     {float(w[2]), float(w[3])},
                                     {float(w[0]), float(w[3])}};
        cv::Point2f to[4];
        for (int i = 0; i < 4; ++i)
            to[i] = cv::Point2f(float(quad[i].x - roi.x), float(quad[i].y - roi.y));
        cv::Matx33d h = cv::getPerspectiveTransform(from, to);
        // Continuous coordinates to pixel indices on both sides.
        const cv::Matx33d toIndex(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1), fromIndex(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
        warped = region(warpBuffers[paint.picture.channels()], paint.picture.type());
        cv::warpPerspective(paint.picture, warped, cv::Mat(toIndex * h * fromIndex), roi.size(),
                            cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    }
    cv::Mat target = canvas(roi);
    Blend(target, warped, mask, paint);
}

void PaintRect(cv::Mat& canvas, const cv::Rect2d& rect, const Paint& paint) {
    if (!Usable(canvas, paint))
        return;
    const int x0 = int(std::lround(rect.x)), y0 = int(std::lround(rect.y));
    const int x1 = int(std::lround(rect.x + rect.width)), y1 = int(std::lround(rect.y + rect.height));
    const cv::Rect full(x0, y0, x1 - x0, y1 - y0);
    if (full.width <= 0 || full.height <= 0)
        return;
    const cv::Rect roi = full & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (roi.empty())
        return;
    cv::Mat sized;
    if (!paint.picture.empty()) {
        const cv::Vec4d w = WindowOf(paint);
        const bool flipX = w[0] > w[2], flipY = w[1] > w[3];
        const int px0 = std::clamp(int(std::lround(std::min(w[0], w[2]))), 0, paint.picture.cols);
        const int px1 = std::clamp(int(std::lround(std::max(w[0], w[2]))), 0, paint.picture.cols);
        const int py0 = std::clamp(int(std::lround(std::min(w[1], w[3]))), 0, paint.picture.rows);
        const int py1 = std::clamp(int(std::lround(std::max(w[1], w[3]))), 0, paint.picture.rows);
        if (px1 <= px0 || py1 <= py0)
            return;
        cv::Mat part = paint.picture(cv::Rect(px0, py0, px1 - px0, py1 - py0));
        if (part.size() == full.size())
            sized = part;
        else {
            const bool shrinking = part.cols > 2 * full.width && part.rows > 2 * full.height;
            cv::resize(part, sized, full.size(), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_LINEAR);
        }
        if (flipX || flipY) {
            cv::Mat flipped;
            cv::flip(sized, flipped, flipX && flipY ? -1 : (flipX ? 1 : 0));
            sized = flipped;
        }
        sized = sized(cv::Rect(roi.x - full.x, roi.y - full.y, roi.width, roi.height));
    }
    cv::Mat target = canvas(roi);
    Blend(target, sized, cv::Mat(), paint);
}

} // namespace Tovrel::Senvale::Platform::Raster
