/*
 * Holds pictures as OpenCV matrices and counts their changes in a revision number, so that code
 * deriving something from a picture can tell when to redo it. A plain texture shares the pixels of
 * the matrix it is given, or takes one read from a file. A render target first fits what is drawn
 * to its own size and channels, where a size of 0 follows the picture. A draw that gets empty or
 * unsupported input leaves picture and revision as they were.
 */
#include "platform/base/Texture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/base/Log.h"

namespace Tovrel::Senvale::Platform {

// Empty counts as supported, so a plain Texture can be cleared with an empty matrix; Draw tests
// for empty itself.
bool Texture::IsSupported(const cv::Mat& image) {
    return image.empty() || (image.depth() == CV_8U && (image.channels() == 3 || image.channels() == 4));
}

void Texture::SetImage(const cv::Mat& image) {
    if (!IsSupported(image)) {
        Log::Error("Texture: only 8-bit BGR or BGRA pictures can be shown");
        return;
    }
    image_ = image;
    MarkChanged();
}

bool Texture::LoadFile(const std::string& path) {
    cv::Mat loaded = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (loaded.empty())
        return false;
    // 65535 / 257 is exactly 255, so 16-bit values spread over the whole 8-bit range: 32896
    // becomes 128.
    if (loaded.depth() != CV_8U)
        loaded.convertTo(loaded, CV_8U, loaded.depth() == CV_16U ? 1.0 / 257 : 1.0);
    if (loaded.channels() == 1)
        cv::cvtColor(loaded, loaded, cv::COLOR_GRAY2BGR);
    image_ = loaded;
    MarkChanged();
    return true;
}

void RenderTarget::Create() {
    if (!image_.empty())
        return;
    if (width_ <= 0 || height_ <= 0)
        return; // sized by the first picture drawn
    image_ = alpha_ ? cv::Mat(height_, width_, CV_8UC4, cv::Scalar(0, 0, 0, 0))
                    : cv::Mat(height_, width_, CV_8UC3, cv::Scalar(0, 0, 0));
    MarkChanged();
}

void RenderTarget::Draw(const cv::Mat& picture) {
    if (picture.empty() || !IsSupported(picture)) {
        if (!picture.empty())
            Log::Error("RenderTarget: only 8-bit BGR or BGRA pictures can be drawn");
        return;
    }
    int w = width_ > 0 ? width_ : picture.cols;
    int h = height_ > 0 ? height_ : picture.rows;
    // The width alone decides whether alpha_ applies; with a width of 0 the drawn picture's
    // channels are kept.
    int channels = width_ > 0 ? (alpha_ ? 4 : 3) : picture.channels();
    cv::Mat out;
    if (picture.cols != w || picture.rows != h)
        cv::resize(picture, out, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    else
        out = picture;
    if (out.channels() != channels) {
        cv::Mat converted;
        cv::cvtColor(out, converted, channels == 4 ? cv::COLOR_BGR2BGRA : cv::COLOR_BGRA2BGR);
        out = converted;
    }
    // Our own copy when the picture came in unchanged: the caller may reuse its buffer.
    image_ = out.data == picture.data ? out.clone() : out;
    ++draws_;
    MarkChanged();
}

void RenderTarget::DrawHandedOver(const cv::Mat& picture) {
    const int w = width_ > 0 ? width_ : picture.cols;
    const int h = height_ > 0 ? height_ : picture.rows;
    const int channels = width_ > 0 ? (alpha_ ? 4 : 3) : picture.channels();
    // Whatever does not fit as it is goes to Draw, which does its own counting, hence the early
    // return.
    if (picture.empty() || !IsSupported(picture) || picture.cols != w || picture.rows != h ||
        picture.channels() != channels) {
        Draw(picture);
        return;
    }
    image_ = picture;
    ++draws_;
    MarkChanged();
}

} // namespace Tovrel::Senvale::Platform
