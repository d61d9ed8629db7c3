#pragma once
#include <memory>
#include <string>

#include <opencv2/core.hpp>

namespace Tovrel::Senvale::Platform {

// A picture in memory: BGR (CV_8UC3) or BGRA (CV_8UC4), rows top to bottom.
class Texture {
public:
    Texture() = default;
    explicit Texture(const cv::Mat& image) { SetImage(image); }
    virtual ~Texture() = default;

    // Reads an image file; false (and nothing changed) when it cannot.
    bool LoadFile(const std::string& path);

    virtual int Width() const { return image_.cols; }
    virtual int Height() const { return image_.rows; }
    bool HasPicture() const { return !image_.empty(); }
    const cv::Mat& Picture() const { return image_; }
    // Replaces the picture (shared, not copied; callers hand over a picture they no longer change).
    virtual void SetImage(const cv::Mat& image);
    // Counts the picture's changes, so that what is made from it (a painter's resized copy) can tell it
    // has to be made again. Whoever draws into the picture in place calls MarkChanged() afterwards.
    unsigned long Revision() const { return revision_; }
    void MarkChanged() { ++revision_; }
    std::string name;

protected:
    static bool IsSupported(const cv::Mat& image);
    cv::Mat image_;
    unsigned long revision_ = 0;
};

// A picture that something draws into every frame, such as a video player. Its size is fixed when made
// (0 x 0: it takes the size of the first picture drawn). Release() discards the picture; the next draw
// makes it again.
class RenderTarget : public Texture {
public:
    RenderTarget() = default;
    RenderTarget(int width, int height, bool alpha = false) : width_(width), height_(height), alpha_(alpha) {}

    int Width() const override { return width_ > 0 ? width_ : image_.cols; }
    int Height() const override { return height_ > 0 ? height_ : image_.rows; }
    bool IsCreated() const { return !image_.empty(); }
    // Makes the picture (black, or clear with alpha) when it is not there.
    void Create();
    void Release() {
        image_.release();
        MarkChanged();
    }
    // Draws a picture into the texture, scaled to its size and converted to its channel count.
    void Draw(const cv::Mat& picture);
    // Draw for a picture its caller hands over and never changes again (a decoder's fresh frame): one that
    // already has the texture's size and channels is kept as it is instead of copied.
    void DrawHandedOver(const cv::Mat& picture);
    void SetImage(const cv::Mat& image) override { Draw(image); }
    int DrawCount() const { return draws_; }

private:
    int width_ = 0;
    int height_ = 0;
    bool alpha_ = false;
    int draws_ = 0;
};

} // namespace Tovrel::Senvale::Platform
