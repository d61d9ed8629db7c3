// Text engine figures: laying out a 2,000-character paragraph (shaping with HarfBuzz, line breaking,
// character boxes) from scratch, drawing it, and what the same static text costs per frame afterwards.
//
//   bench_text_layout [--runs 200]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/TextDrawing.h"
#include "platform/text/Utf8.h"

using namespace Tovrel::Senvale::Platform;
using Wall = std::chrono::steady_clock;

namespace {

double Ms(Wall::time_point a, Wall::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

struct Figures {
    double mean = 0, p95 = 0;
};
Figures Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Figures f;
    for (double x : v)
        f.mean += x / double(v.size());
    f.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95))];
    return f;
}

// 2,000 shown characters of Latin, Cyrillic and Greek words, with one coloured link.
std::string Paragraph(int variant) {
    const std::string words[] = {"Point",   "your",    "camera", "at",   "a",    "printed",
                                 "picture", "and",     "watch",  "it",   "come", "to",
                                 "life:",   "видео",   "играет", "πάνω", "στην", "εικόνα",
                                 "with",    "effects", "around", "it."};
    std::string text = "<color=#4B30D2>https://markers.example/</color> ";
    size_t shown = 25;
    int i = variant;
    while (shown < 2000) {
        const std::string& w = words[size_t(i++) % std::size(words)];
        const size_t chars = Utf8::Decode(w).size() + 1;
        if (shown + chars > 2000)
            break;
        text += w + ' ';
        shown += chars;
    }
    text.append(2000 - shown, '.');
    return text;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
    TextSettings s;
    s.fontSize = 24;
    s.width = 680;
    s.height = 1200;

    // The very first layout and drawing of a run: the glyphs are rendered too.
    const std::string first = Paragraph(0);
    auto t0 = Wall::now();
    const TextLayout firstLayout = LayOutText(first, s);
    auto t1 = Wall::now();
    const cv::Mat firstPicture = DrawTextLayout(firstLayout);
    auto t2 = Wall::now();
    std::printf("2,000-character paragraph at 24 px in 680 px: %zu characters, %zu lines, %zu glyphs\n",
                firstLayout.chars.size(), firstLayout.lines.size(), firstLayout.glyphs.size());
    std::printf(
        "first layout of the run (empty glyph cache): %.2f ms; first drawing (glyphs rendered): %.2f ms\n",
        Ms(t0, t1), Ms(t1, t2));

    std::vector<double> layout, draw;
    for (int r = 0; r < runs; ++r) {
        const std::string text = Paragraph(r + 1); // a text never laid out before
        auto a = Wall::now();
        const TextLayout l = LayOutText(text, s);
        auto b = Wall::now();
        const cv::Mat p = DrawTextLayout(l);
        auto c = Wall::now();
        layout.push_back(Ms(a, b));
        draw.push_back(Ms(b, c));
    }
    const Figures lf = Summarise(layout), df = Summarise(draw);
    std::printf("cold layout of a new paragraph: mean %.3f ms, p95 %.3f ms (%d runs)\n", lf.mean, lf.p95,
                runs);
    std::printf("cold drawing (glyphs cached): mean %.3f ms, p95 %.3f ms\n", df.mean, df.p95);

    // A static text: what a frame costs once it is laid out and drawn.
    TextDrawing drawing;
    drawing.Picture(first, s);
    const int frames = 100000;
    auto w0 = Wall::now();
    for (int f = 0; f < frames; ++f)
        drawing.Picture(first, s);
    auto w1 = Wall::now();
    std::printf(
        "warm, per frame (same text): %.3f us; layouts made: %ld, drawings made: %ld over %d frames\n",
        Ms(w0, w1) * 1000 / frames, drawing.Layouts(), drawing.Draws(), frames + 1);
    return 0;
}
