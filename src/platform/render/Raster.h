#pragma once
#include <array>
#include <memory>
#include <vector>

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
    // Changes whenever the picture's pixels are changed in place (Texture::Revision()); a picture replaced
    // by another is told apart by its buffer.
    unsigned long revision = 0;
};

// Pictures made ready for PaintRect and kept from frame to frame: each at the size it is painted, with
// its tint and opacity applied and each row's clear and opaque runs found, so that painting it again the
// same way only copies what is opaque, blends what is partly clear, and skips the rest. An entry holds its
// source picture, so no other picture can be given the same buffer while it is kept; an entry not painted
// since the last EndFrame() is dropped by the next. Not shared between threads.
class KeptPictures {
public:
    KeptPictures();
    ~KeptPictures();
    KeptPictures(const KeptPictures&) = delete;
    KeptPictures& operator=(const KeptPictures&) = delete;

    void EndFrame();
    size_t Count() const { return entries_.size(); }
    // How many times a picture was resized or its tint applied (made anew rather than reused).
    long Made() const { return made_; }

    struct Entry;

private:
    friend void PaintRect(cv::Mat&, const cv::Rect2d&, const Paint&, KeptPictures*);
    std::vector<std::unique_ptr<Entry>> entries_;
    long frame_ = 0;
    long made_ = 0;
};

// Paints the window onto the quad given by its corners top-left, top-right, bottom-right, bottom-left of
// the window, in the canvas's continuous pixel coordinates (rows downwards). Quads wholly behind nothing
// but off the canvas cost nothing; the quad must be convex (any projection of a rectangle in front of the
// camera is).
void PaintQuad(cv::Mat& canvas, const std::array<cv::Point2d, 4>& quad, const Paint& paint);

// The same for an upright rectangle (x, y top-left, in pixels), with edges rounded to whole pixels so
// that neighbouring rectangles meet without seams or overlaps. With kept, the prepared picture is kept there
// and reused while the picture, its revision, the window, the size and the paint stay the same: the same
// bytes either way.
void PaintRect(cv::Mat& canvas, const cv::Rect2d& rect, const Paint& paint, KeptPictures* kept = nullptr);

// Whether PaintRect sets every pixel of the canvas without reading it (an opaque colour or opaque picture
// covering it all), so that whatever is painted before it cannot show.
bool PaintsOver(const cv::Mat& canvas, const cv::Rect2d& rect, const Paint& paint);

// Quads, rectangles and scaled pictures (Scaler) are painted with the processor's wide vector instructions
// (AVX2) where it has them; false keeps to the portable code. Both paint the same bytes.
void UseWideInstructions(bool use);
// Whether they are used now: the processor has them and they are allowed.
bool WideInstructions();

} // namespace Tovrel::Senvale::Platform::Raster
