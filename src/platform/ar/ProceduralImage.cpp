/*
 * Draws test pictures from a seeded random generator. Each seeded function makes its own generator
 * from the seed, with constants of its own, so one seed gives unrelated pictures in Target,
 * Background and Noise, and no state is kept between calls. The pixels depend on the order of the
 * draws: one more or one fewer rng call changes everything drawn after it. Most sizes scale with
 * the shorter side of the picture through unit.
 */
#include "platform/ar/ProceduralImage.h"

#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace Tovrel::Senvale::Platform {

namespace {

// Each channel is drawn from lo up to but not including hi.
cv::Scalar RandomColour(cv::RNG& rng, int lo = 0, int hi = 256) {
    return cv::Scalar(rng.uniform(lo, hi), rng.uniform(lo, hi), rng.uniform(lo, hi));
}

// Gives 2 to 6 characters, as the upper bound of uniform is excluded; the 38 in the loop is the
// length of letters and must change with it.
std::string RandomWord(cv::RNG& rng) {
    static const char* letters = "ABCDEFGHJKLMNPQRSTUVWXYZ0123456789#&@%";
    int length = rng.uniform(2, 7);
    std::string word;
    for (int i = 0; i < length; ++i)
        word += letters[rng.uniform(0, 38)];
    return word;
}

} // namespace

cv::Mat ProceduralImage::Target(std::uint64_t seed, cv::Size size) {
    // Mixing the seed keeps neighbouring seeds from giving similar first draws.
    cv::RNG rng(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull);
    cv::Mat image(size, CV_8UC3);
    cv::Scalar a = RandomColour(rng), b = RandomColour(rng);
    for (int y = 0; y < size.height; ++y) {
        // Runs from 0 in the top row to 1 in the bottom one; the max keeps a picture one row high
        // from dividing by zero.
        double f = double(y) / std::max(1, size.height - 1);
        image.row(y).setTo(a * (1 - f) + b * f);
    }
    // 1 for a 640x480 picture and 2 for 1280x960, so shapes keep their share of the picture.
    double unit = std::min(size.width, size.height) / 480.0;
    int shapes = 60 + rng.uniform(0, 30);
    for (int i = 0; i < shapes; ++i) {
        cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Scalar colour = RandomColour(rng);
        // At least 3 pixels, which also keeps the ranges from -r to r below from being empty in
        // tiny pictures.
        int r = std::max(3, int(rng.uniform(6.0, 60.0) * unit));
        switch (rng.uniform(0, 5)) {
        case 0:
            // One circle in two is filled (thickness -1), the others are outlined.
            cv::circle(image, c, r, colour, rng.uniform(0, 2) ? -1 : std::max(1, int(3 * unit)), cv::LINE_AA);
            break;
        case 1: {
            cv::Point d(c.x + rng.uniform(-r, r) * 2, c.y + rng.uniform(-r, r) * 2);
            cv::rectangle(image, c, d, colour, -1);
            break;
        }
        case 2: {
            std::vector<cv::Point> poly;
            int n = rng.uniform(3, 7);
            for (int k = 0; k < n; ++k)
                poly.emplace_back(c.x + rng.uniform(-r, r + 1) * 2, c.y + rng.uniform(-r, r + 1) * 2);
            cv::fillPoly(image, std::vector<std::vector<cv::Point>>{poly}, colour, cv::LINE_AA);
            break;
        }
        case 3: {
            cv::Point d(rng.uniform(0, size.width), rng.uniform(0, size.height));
            cv::line(image, c, d, colour, std::max(1, int(rng.uniform(1, 6) * unit)), cv::LINE_AA);
            break;
        }
        default: {
            int font = rng.uniform(0, 8);
            double scale = rng.uniform(0.6, 2.2) * unit;
            cv::putText(image, RandomWord(rng), c, font, scale, colour,
                        std::max(1, int(rng.uniform(1, 4) * unit)), cv::LINE_AA);
            break;
        }
        }
    }
    // A frame and a title block, as printed posters have.
    int border = std::max(2, int(8 * unit));
    // Drawn after the shapes, so that none of them covers the frame or the title.
    cv::rectangle(image, {0, 0}, {size.width - 1, size.height - 1}, RandomColour(rng, 0, 80), border);
    cv::putText(image, RandomWord(rng) + " " + RandomWord(rng), {int(20 * unit), int(60 * unit)},
                cv::FONT_HERSHEY_DUPLEX, 1.8 * unit, RandomColour(rng, 0, 60), std::max(2, int(4 * unit)),
                cv::LINE_AA);
    return image;
}

cv::Mat ProceduralImage::Background(std::uint64_t seed, cv::Size size) {
    cv::RNG rng(seed * 0xD1B54A32D192ED03ull + 0x8CB92BA72F3D8DD7ull);
    cv::Mat image(size, CV_8UC3, RandomColour(rng, 90, 170));
    double unit = std::min(size.width, size.height) / 720.0;
    for (int i = 0; i < 40; ++i) {
        cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Size axes(int(rng.uniform(40, 260) * unit), int(rng.uniform(40, 260) * unit));
        cv::ellipse(image, c, axes, rng.uniform(0, 180), 0, 360, RandomColour(rng, 60, 200), -1, cv::LINE_AA);
    }
    // With a kernel size of 0, OpenCV derives it from sigma. The blur comes before the lines and
    // the noise, which must stay sharp.
    cv::GaussianBlur(image, image, {0, 0}, 12 * unit + 1);
    // A few hard edges (furniture, shelves) so the background is not featureless.
    for (int i = 0; i < 12; ++i) {
        cv::Point a(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::Point b(a.x + rng.uniform(-300, 300), a.y + rng.uniform(-300, 300));
        cv::line(image, a, b, RandomColour(rng, 40, 220), std::max(2, int(rng.uniform(2, 8) * unit)),
                 cv::LINE_AA);
    }
    // Signed 16-bit values hold the negative half of the noise and sums beyond 255; the conversion
    // back to bytes clamps them.
    cv::Mat noise(size, CV_16SC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    cv::Mat out;
    image.convertTo(out, CV_16SC3);
    out += noise;
    out.convertTo(image, CV_8UC3);
    return image;
}

cv::Mat ProceduralImage::Noise(std::uint64_t seed, cv::Size size, double sigma) {
    cv::RNG rng(seed * 0xA0761D6478BD642Full + 0xE7037ED1A0B428DBull);
    cv::Mat noise(size, CV_16SC3);
    // Centred on 128; with a large sigma the tails are clamped to 0 and 255 by the conversion.
    rng.fill(noise, cv::RNG::NORMAL, 128, sigma);
    cv::Mat image;
    noise.convertTo(image, CV_8UC3);
    return image;
}

cv::Mat ProceduralImage::Flat(cv::Size size, cv::Scalar bgr) {
    return cv::Mat(size, CV_8UC3, bgr);
}

} // namespace Tovrel::Senvale::Platform
