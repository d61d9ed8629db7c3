// Clickable-text matching: the four link patterns over a run of N word characters with an address after
// it (matching took time growing with the square of the run), and over ordinary text.
//
//   bench_text_matching
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/text/Regex.h"
#include "platform/text/TextLayout.h"
#include "ui/HyperText.h"

using namespace Tovrel::Senvale::Platform;
using Wall = std::chrono::steady_clock;

int main() {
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
    return 0;
}
