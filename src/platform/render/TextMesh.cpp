/*
 * Draws a line of text with OpenCV into a picture and sizes the quad that shows it.
 * MaterialPicture and LocalCorners both start with Refresh, so either may be called first. Refresh
 * redraws when the text or the clamped font size has changed; color and characterSize are not in
 * the picture and cost no redraw.
 */
#include "platform/render/TextMesh.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace Tovrel::Senvale::Platform {

namespace {
constexpr size_t kMaxCharacters = 256;
constexpr int kMaxFontSize = 256;
} // namespace

TextMesh::TextMesh() {
    auto m = std::make_shared<Material>(ShaderNames::Ui);
    m->name = "Font Material";
    SetFirstMaterial(std::move(m));
}

TextMesh::TextMesh(const TextMesh& other)
    : Renderer(other), text(other.text), color(other.color), characterSize(other.characterSize),
      fontSize(other.fontSize) {}

void TextMesh::Refresh() const {
    const int size = std::clamp(fontSize, 1, kMaxFontSize);
    if (picture_ && drawnText_ == text && drawnSize_ == size)
        return;
    const std::string line = text.substr(0, std::min(text.size(), kMaxCharacters));
    const int face = cv::FONT_HERSHEY_SIMPLEX;
    // At size 48 the scale is 1.5, the thickness 2 and the picture 55 rows high, with the text's
    // base line at row 33 + 3 = 36.
    const double scale = size / 32.0;
    const int thickness = std::max(1, int(std::lround(scale * 1.5)));
    int baseline = 0;
    cv::Size extent = cv::getTextSize(line.empty() ? " " : line, face, scale, thickness, &baseline);
    // White everywhere with alpha 0: the letters go into alpha alone, so their edges blend without
    // a dark rim.
    cv::Mat picture(std::max(1, int(std::lround(size * 1.15))), std::max(1, extent.width + 2), CV_8UC4,
                    cv::Scalar(255, 255, 255, 0));
    cv::Mat coverage(picture.size(), CV_8U, cv::Scalar(0));
    if (!line.empty())
        cv::putText(coverage, line,
                    {1, int(std::lround(22 * scale)) + std::max(0, (picture.rows - size) / 2)}, face, scale,
                    cv::Scalar(255), thickness, cv::LINE_AA);
    cv::Mat channels[4];
    cv::split(picture, channels);
    channels[3] = coverage;
    cv::merge(channels, 4, picture);
    picture_ = std::make_shared<Texture>(picture);
    // Keeps the whole text, not the cut line, or a text above 256 characters would never match and
    // be redrawn on every call.
    drawnText_ = text;
    drawnSize_ = size;
}

const Texture* TextMesh::MaterialPicture(const Material&) const {
    Refresh();
    return picture_.get();
}

std::array<Vector3, 4> TextMesh::LocalCorners() const {
    Refresh();
    const float h = characterSize;
    const float w = h * float(picture_->Width()) / float(std::max(1, picture_->Height()));
    return {{{-w / 2, h / 2, 0}, {w / 2, h / 2, 0}, {w / 2, -h / 2, 0}, {-w / 2, -h / 2, 0}}};
}

void TextMesh::VisitFields(FieldVisitor& v) {
    Renderer::VisitFields(v);
    v.Value("text", text);
    v.Value("color", color);
    v.Value("characterSize", characterSize);
    v.Value("fontSize", fontSize);
}

} // namespace Tovrel::Senvale::Platform
