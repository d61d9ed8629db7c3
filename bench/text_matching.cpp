// Clickable-text matching: the four link patterns over a run of N word characters with an address after
// it (matching took time growing with the square of the run), and over ordinary text; then what a clickable
// text element costs as a whole when it is given 200,000 characters: the layout, the patterns, the ranges
// coloured and the picture drawn (median and spread of --runs new texts).
//
//   bench_text_matching [--runs 7]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"
#include "platform/text/Regex.h"
#include "platform/text/TextLayout.h"
#include "platform/ui/Screen.h"
#include "ui/HyperText.h"

using namespace Tovrel::Senvale::Platform;
using Wall = std::chrono::steady_clock;

namespace {

double Ms(Wall::time_point a, Wall::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Median, lowest and highest of the runs.
void Report(const char* name, std::vector<double> v, size_t extra) {
    std::sort(v.begin(), v.end());
    std::printf("%-36s %8.2f %8.2f %8.2f %10zu\n", name, v[v.size() / 2], v.front(), v.back(), extra);
}

// A HyperText of 600x400 at 28 px, as a panel of the UI shows it, given each text in turn (each a text
// never laid out before, so nothing is reused).
void WholeElement(int runs) {
    Screen::SetResolution(720, 1280);
    Engine engine;
    HyperT::HyperText* text = nullptr;
    Scenes::Register(1, "text", [&] {
        auto* canvas = SceneObject::Create("Canvas");
        canvas->Add<Canvas>();
        auto* rt = canvas->Add<UiRect>();
        rt->anchorLow = {0, 0};
        rt->anchorHigh = {1, 1};
        rt->sizeOffset = {0, 0};
        auto* go = SceneObject::Create("Text", &canvas->Placement());
        go->Add<UiRect>()->sizeOffset = {600, 400};
        text = go->Add<HyperT::HyperText>();
        text->fontSize = 28;
    });
    Scenes::Load(1);
    engine.RunFrames(2);
    std::string words, prose;
    while (words.size() < 200000)
        words += "Point your camera at a printed picture and watch it come to life. ";
    while (prose.size() < 200000)
        prose += "Write to me@mail.example or see https://a.example/path #Tag 123456789012 and more words. ";
    words.resize(200000);
    prose.resize(200000);
    std::printf("\nclickable text element 600x400, 28 px: layout, 4 patterns, ranges, picture\n");
    std::printf("%-36s %8s %8s %8s %10s\n", "text (200,000 chars)", "median", "min", "max", "ranges");
    const std::pair<const char*, std::string> texts[] = {
        {"word chars + mail", std::string(199992, 'a') + " x@y.com"}, {"words", words}, {"prose", prose}};
    for (const auto& [name, base] : texts) {
        std::vector<double> whole;
        size_t ranges = 0;
        for (int r = 0; r < runs; ++r) {
            std::string t = base;
            t[size_t(r) % 7] = char('A' + r % 26); // new to the layout cache
            text->text = t;
            const auto a = Wall::now();
            const cv::Mat& picture = text->Picture(600, 400);
            whole.push_back(Ms(a, Wall::now()));
            ranges = text->Clickables().Ranges().size();
            (void)picture;
        }
        Report(name, whole, ranges);
    }
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--runs"))
            runs = std::max(1, std::atoi(argv[i + 1]));
    const char* patterns[] = {HyperT::HyperText::RegexURL, HyperT::HyperText::RegexHashtag,
                              HyperT::HyperText::RegexMail, HyperT::HyperText::RegexPhone};
    std::vector<Regex> compiled;
    for (const char* p : patterns)
        compiled.emplace_back(p);
    std::printf("%-28s %12s %10s\n", "text", "ms (4 pats)", "matches");
    auto run = [&](const char* name, const std::string& text) {
        for (auto& re : compiled) // warm: the automata are built on first use
            (void)re.FindAll("warm up x@y.com #t http://a.b 123456789012");
        const auto t0 = Wall::now();
        size_t found = 0;
        for (auto& re : compiled)
            found += re.FindAll(text).matches.size();
        const double ms = std::chrono::duration<double, std::milli>(Wall::now() - t0).count();
        std::printf("%-28s %12.2f %10zu\n", name, ms, found);
    };
    for (size_t n : {10000, 40000, 200000}) {
        std::string label = std::to_string(n) + " word chars + mail";
        run(label.c_str(), std::string(n, 'a') + " x@y.com");
    }
    // What the matching is for: the layout of the same text (shaping, line breaking, boxes) beside it.
    {
        TextSettings settings;
        settings.fontSize = 28;
        settings.width = 600;
        settings.height = 400;
        (void)LayOutText("warm up", settings);
        std::string words;
        while (words.size() < 200000)
            words += "Point your camera at a printed picture and watch it come to life. ";
        for (auto [name, text] : {std::pair<const char*, std::string>{"layout, 200000 word chars",
                                                                      std::string(200000, 'a') + " x@y.com"},
                                  {"layout, 200000 chars of words", words}}) {
            const auto t0 = Wall::now();
            const TextLayout layout = LayOutText(text, settings);
            const double ms = std::chrono::duration<double, std::milli>(Wall::now() - t0).count();
            std::printf("%-28s %12.2f %10zu\n", name, ms, layout.chars.size());
        }
    }
    std::string prose;
    while (prose.size() < 200000)
        prose += "Write to me@mail.example or see https://a.example/path #Tag 123456789012 and more words. ";
    run("200000 chars of prose", prose);
    WholeElement(runs);
    return 0;
}
