#pragma once
#include <array>

#include <opencv2/core.hpp>

#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform::Raster {

// Where and how a picture is painted onto a BGR (CV_8UC3) canvas.
struct Paint {
    // Picture: BGR, BGRA (its alpha blends when useAlpha), a single channel (coverage of tint, as for
    // text), or empty (tint alone).
    cv::Mat picture;
    bool useAlpha = true;
    // Part of the picture painted, in its continuous pixel coordinates ((0, 0) top-left corner); x0 > x1 or
    // y0 > y1 flips it. Unset (all 0): the whole picture.
    cv::Vec4d window{0, 0, 0, 0};
    Color tint = Color::White(); // multiplies the picture; its alpha and opacity scale the coverage
    float opacity = 1;
};

// Paints the window onto the quad given by its corners top-left, top-right, bottom-right, bottom-left of
// the window, in the canvas's continuous pixel coordinates (rows downwards). Quads wholly behind nothing
// but off the canvas cost nothing; the quad must be convex (any projection of a rectangle in front of the
// camera is).
void PaintQuad(cv::Mat& canvas, const std::array<cv::Point2d, 4>& quad, const Paint& paint);

// The same for an upright rectangle (x, y top-left, in pixels), with edges rounded to whole pixels so
// that neighbouring rectangles meet without seams or overlaps.
void PaintRect(cv::Mat& canvas, const cv::Rect2d& rect, const Paint& paint);

// Quads and rectangles are painted with the processor's wide vector instructions (AVX2) where it has them;
// false keeps to the portable code. Both paint the same bytes.
void UseWideInstructions(bool use);

} // namespace Tovrel::Senvale::Platform::Raster
