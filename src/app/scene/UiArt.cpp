/*
 * Draws the shell's shapes, icons and shades with OpenCV and returns each as a new texture;
 * nothing is cached. Most go through WhiteShape: a lambda paints grey levels on a canvas four
 * times the size, which is shrunk and becomes the alpha of an all-white picture. The lambdas think
 * in final picture pixels, and P scales points to the canvas, but radii and stroke widths have to
 * be multiplied by s where they are used. Logo and TopShade bypass this and fill four-channel
 * pictures themselves.
 */
#include "app/scene/UiArt.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace Tovrel::Senvale::App::UiArt {

using Platform::Texture;

namespace {

constexpr int Supersample = 4; // shapes are drawn large and shrunk, for smooth edges

// A white picture whose alpha is the shape drawn by draw on a supersampled single-channel canvas.
std::shared_ptr<Texture> WhiteShape(int width, int height,
                                    const std::function<void(cv::Mat&, double)>& draw) {
    // A size of zero or less becomes one pixel, so that neither the canvas nor the resize target
    // is empty. draw still works with the caller's own sizes, not with these.
    width = std::max(1, width), height = std::max(1, height);
    cv::Mat big(height * Supersample, width * Supersample, CV_8UC1, cv::Scalar(0));
    draw(big, Supersample);
    cv::Mat alpha;
    // INTER_AREA averages each 4 by 4 block into one pixel: 8 of 16 canvas pixels at 255 give an
    // alpha of about 128.
    cv::resize(big, alpha, {width, height}, 0, 0, cv::INTER_AREA);
    cv::Mat white(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::Mat out;
    std::vector<cv::Mat> ch;
    cv::split(white, ch);
    cv::merge(std::vector<cv::Mat>{ch[0], ch[1], ch[2], alpha}, out);
    return std::make_shared<Texture>(out);
}

cv::Point P(double x, double y, double s) {
    return {int(std::lround(x * s)), int(std::lround(y * s))};
}

// Two crossing rectangles cover everything but the corners, and a disc fills each corner. A value
// of 0 cuts a hole into what is already drawn.
void FillRoundedRect(cv::Mat& m, double x, double y, double w, double h, double r, double s,
                     int value = 255) {
    // A radius beyond half the shorter side would turn a rectangle inside out, so it is capped:
    // 520 by 64 with r = 40 gets 32, which makes fully round ends.
    r = std::min({r, w / 2, h / 2});
    cv::rectangle(m, P(x + r, y, s), P(x + w - r, y + h, s), cv::Scalar(value), cv::FILLED);
    cv::rectangle(m, P(x, y + r, s), P(x + w, y + h - r, s), cv::Scalar(value), cv::FILLED);
    for (auto [cx, cy] :
         {std::pair{x + r, y + r}, {x + w - r, y + r}, {x + r, y + h - r}, {x + w - r, y + h - r}})
        cv::circle(m, P(cx, cy, s), int(std::lround(r * s)), cv::Scalar(value), cv::FILLED, cv::LINE_AA);
}

} // namespace

std::shared_ptr<Texture> RoundedRect(int width, int height, int radius) {
    return WhiteShape(width, height,
                      [&](cv::Mat& m, double s) { FillRoundedRect(m, 0, 0, width, height, radius, s); });
}

std::shared_ptr<Texture> Circle(int d) {
    return WhiteShape(d, d, [&](cv::Mat& m, double s) {
        cv::circle(m, P(d / 2.0, d / 2.0, s), int(d * s / 2), cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    });
}

std::shared_ptr<Texture> Ring(int d, int thickness, double from, double to) {
    return WhiteShape(d, d, [&](cv::Mat& m, double s) {
        // The stroke is centred on its path, so the radius is drawn in by half the thickness: d =
        // 56 and thickness = 7 give 24.5, and 24.5 + 3.5 = 28 just reaches the border. thickness
        // must not exceed d, as OpenCV rejects negative axes.
        const double r = (d - thickness) / 2.0;
        cv::ellipse(m, P(d / 2.0, d / 2.0, s), cv::Size(int(r * s), int(r * s)), 0, from, to, cv::Scalar(255),
                    int(thickness * s), cv::LINE_AA);
    });
}

std::shared_ptr<Texture> ShareIcon(int size) {
    return WhiteShape(size, size, [&](cv::Mat& m, double s) {
        // The icon is laid out on a grid of 24 by 24 units, and u is the picture pixels per unit:
        // at size 48, u = 2 and grid x = 12 lands on canvas x = 96. The other icons share this
        // grid.
        const double u = size / 24.0;
        const int line = int(std::lround(2.2 * u * s));
        std::vector<cv::Point> tray{P(5 * u, 11 * u, s), P(5 * u, 20.5 * u, s), P(19 * u, 20.5 * u, s),
                                    P(19 * u, 11 * u, s)};
        cv::polylines(m, std::vector<std::vector<cv::Point>>{tray}, false, cv::Scalar(255), line,
                      cv::LINE_AA);
        cv::line(m, P(12 * u, 3 * u, s), P(12 * u, 15 * u, s), cv::Scalar(255), line, cv::LINE_AA);
        std::vector<cv::Point> head{P(7.5 * u, 7.5 * u, s), P(12 * u, 3 * u, s), P(16.5 * u, 7.5 * u, s)};
        cv::polylines(m, std::vector<std::vector<cv::Point>>{head}, false, cv::Scalar(255), line,
                      cv::LINE_AA);
    });
}

std::shared_ptr<Texture> FlashIcon(int size) {
    return WhiteShape(size, size, [&](cv::Mat& m, double s) {
        const double u = size / 24.0;
        std::vector<cv::Point> bolt{P(13.5 * u, 2 * u, s), P(5 * u, 13.5 * u, s), P(11 * u, 13.5 * u, s),
                                    P(9.5 * u, 22 * u, s), P(19 * u, 9.5 * u, s), P(13 * u, 9.5 * u, s)};
        cv::fillPoly(m, std::vector<std::vector<cv::Point>>{bolt}, cv::Scalar(255), cv::LINE_AA);
    });
}

std::shared_ptr<Texture> InfoIcon(int size) {
    return WhiteShape(size, size, [&](cv::Mat& m, double s) {
        const double u = size / 24.0;
        cv::circle(m, P(12 * u, 12 * u, s), int(10.5 * u * s), cv::Scalar(255), int(2 * u * s), cv::LINE_AA);
        cv::circle(m, P(12 * u, 7.3 * u, s), int(1.5 * u * s), cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        FillRoundedRect(m, 10.6 * u, 10 * u, 2.8 * u, 8 * u, 1.2 * u, s);
    });
}

std::shared_ptr<Texture> AboutIcon(int size) {
    return WhiteShape(size, size, [&](cv::Mat& m, double s) {
        const double u = size / 24.0;
        cv::circle(m, P(12 * u, 12 * u, s), int(10.5 * u * s), cv::Scalar(255), int(2 * u * s), cv::LINE_AA);
        // Three lines, as a page of text.
        for (double y : {8.0, 12.0, 16.0})
            FillRoundedRect(m, 7 * u, (y - 0.9) * u, (y == 16.0 ? 6.5 : 10) * u, 1.8 * u, 0.9 * u, s);
    });
}

std::shared_ptr<Texture> NoSignalIcon(int size) {
    return WhiteShape(size, size, [&](cv::Mat& m, double s) {
        const double u = size / 24.0;
        // With y pointing down, 270 degrees is straight up, so 225 to 315 is a quarter circle
        // centred above the dot at (12, 19).
        for (double r : {4.0, 8.5, 13.0})
            cv::ellipse(m, P(12 * u, 19 * u, s), cv::Size(int(r * u * s), int(r * u * s)), 0, 225, 315,
                        cv::Scalar(255), int(2.2 * u * s), cv::LINE_AA);
        cv::circle(m, P(12 * u, 19 * u, s), int(1.6 * u * s), cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        // Must follow the arcs and the dot: the wide stroke of 0 wipes a path through them, and
        // the narrower white one leaves a clear gap of (4.5 - 2.2) / 2 = 1.15 units on either
        // side.
        cv::line(m, P(4 * u, 3 * u, s), P(20 * u, 21 * u, s), cv::Scalar(0), int(4.5 * u * s), cv::LINE_AA);
        cv::line(m, P(4 * u, 3 * u, s), P(20 * u, 21 * u, s), cv::Scalar(255), int(2.2 * u * s), cv::LINE_AA);
    });
}

std::shared_ptr<Texture> ScanCorners(int w, int h, int t, int arm) {
    return WhiteShape(w, h, [&](cv::Mat& m, double s) {
        // Moving the corner points in by half the stroke keeps it from being cut off at the
        // border.
        const double half = t / 2.0;
        const std::pair<double, double> corners[4] = {
            {half, half}, {w - half, half}, {w - half, h - half}, {half, h - half}};
        for (int i = 0; i < 4; ++i) {
            const auto [x, y] = corners[i];
            // Corners run clockwise from the top left, and the signs turn each arm inwards: with w
            // = 540, t = 10 and arm = 86, the top right one runs from x = 535 to 449.
            const double dx = (i == 0 || i == 3) ? arm : -arm, dy = (i < 2) ? arm : -arm;
            cv::line(m, P(x, y, s), P(x + dx, y, s), cv::Scalar(255), int(t * s), cv::LINE_AA);
            cv::line(m, P(x, y, s), P(x, y + dy, s), cv::Scalar(255), int(t * s), cv::LINE_AA);
        }
    });
}

std::shared_ptr<Texture> Logo(int size) {
    // A ring of two colours around a square of a picture: "a picture that comes alive".
    const int S = size * Supersample;
    // The scalars are in OpenCV's blue, green, red, alpha order: (210, 48, 75) is the shell's
    // Accent. WhiteShape's clamp does not apply here, so size must be at least 1.
    cv::Mat big(S, S, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    const cv::Point c(S / 2, S / 2);
    cv::circle(big, c, S / 2 - 1, cv::Scalar(210, 48, 75, 255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(big, c, cv::Size(S / 2 - 1, S / 2 - 1), 0, -60, 120, cv::Scalar(124, 150, 243, 255),
                cv::FILLED, cv::LINE_AA);
    // Covers the middle of the two colours so that they show as a ring; it has to be drawn after
    // them.
    cv::circle(big, c, int(S * 0.36), cv::Scalar(40, 24, 30, 255), cv::FILLED, cv::LINE_AA);
    const int q = int(S * 0.17);
    cv::rectangle(big, c - cv::Point(q, q), c + cv::Point(q, q), cv::Scalar(255, 255, 255, 255),
                  int(S * 0.035), cv::LINE_AA);
    std::vector<cv::Point> play{c + cv::Point(-q / 3, -q / 2), c + cv::Point(-q / 3, q / 2),
                                c + cv::Point(q / 2, 0)};
    cv::fillPoly(big, std::vector<std::vector<cv::Point>>{play}, cv::Scalar(255, 255, 255, 255), cv::LINE_AA);
    cv::Mat out;
    cv::resize(big, out, {size, size}, 0, 0, cv::INTER_AREA);
    return std::make_shared<Texture>(out);
}

std::shared_ptr<Texture> PhoneAndPicture(int w, int h) {
    return WhiteShape(w, h, [&](cv::Mat& m, double s) {
        // A printed picture lying behind, a phone held in front of it.
        const double px = w * 0.08, py = h * 0.18, pw = w * 0.55, ph = h * 0.62;
        // The level 120 ends up as alpha, so the printed picture shows at about 47 percent and the
        // phone in full. Stroke widths and the insets of 8 do not grow with w and h.
        cv::rectangle(m, P(px, py, s), P(px + pw, py + ph, s), cv::Scalar(120), int(4 * s), cv::LINE_AA);
        std::vector<cv::Point> hill{P(px + 8, py + ph - 8, s), P(px + pw * 0.35, py + ph * 0.45, s),
                                    P(px + pw * 0.55, py + ph * 0.7, s), P(px + pw * 0.75, py + ph * 0.5, s),
                                    P(px + pw - 8, py + ph - 8, s)};
        cv::fillPoly(m, std::vector<std::vector<cv::Point>>{hill}, cv::Scalar(120), cv::LINE_AA);
        cv::circle(m, P(px + pw * 0.75, py + ph * 0.25, s), int(pw * 0.08 * s), cv::Scalar(120), cv::FILLED,
                   cv::LINE_AA);
        const double fx = w * 0.5, fy = h * 0.05, fw = w * 0.42, fh = h * 0.9;
        FillRoundedRect(m, fx, fy, fw, fh, fw * 0.14, s);
        // Filling with 0 hollows out the screen and wipes the printed picture behind it: at w =
        // 420 that picture reaches x = 264.6, while the phone starts at 210.
        FillRoundedRect(m, fx + fw * 0.07, fy + fh * 0.08, fw * 0.86, fh * 0.8, fw * 0.05, s, 0);
        cv::rectangle(m, P(fx + fw * 0.25, fy + fh * 0.3, s), P(fx + fw * 0.75, fy + fh * 0.6, s),
                      cv::Scalar(255), int(3 * s), cv::LINE_AA);
        cv::circle(m, P(fx + fw / 2, fy + fh * 0.94, s), int(fw * 0.05 * s), cv::Scalar(0), cv::FILLED,
                   cv::LINE_AA);
    });
}

std::shared_ptr<Texture> TopShade(int w, int h) {
    cv::Mat out(std::max(1, h), std::max(1, w), CV_8UC4);
    for (int y = 0; y < out.rows; ++y) {
        // The fade depends on the row alone, so a narrow picture can be stretched sideways. Of 190
        // rows, row 0 gets an alpha of about 140 and row 95 about 46.
        const double a = 0.55 * std::pow(1.0 - double(y) / out.rows, 1.6);
        out.row(y).setTo(cv::Scalar(0, 0, 0, 255 * a));
    }
    return std::make_shared<Texture>(out);
}

} // namespace Tovrel::Senvale::App::UiArt
