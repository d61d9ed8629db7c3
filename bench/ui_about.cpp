// The About panel (three clickable texts, buttons, a logo) at 720x1280: what the UI costs per frame once
// it is laid out. Figures: the frame's updates (the UI components' per-frame work), the texts' per-frame
// work (layout and drawing kept), and the whole composition of the screen with and without the panel.
//
//   bench_ui_about [--frames 300] [--picture about.png]   (the last frame with the panel, to compare)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/scene/UiShell.h"
#include "core/Manager.h"
#include "platform/capture/PngWriter.h"
#include "platform/loop/Engine.h"
#include "platform/render/Compositor.h"
#include "platform/scene/Scene.h"
#include "platform/store/StoredSettings.h"
#include "platform/ui/Screen.h"
#include "ui/HyperText.h"
#include "ui/UIManager.h"
#include "ui/UIOrientationController.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using Wall = std::chrono::steady_clock;

namespace {
double Ms(Wall::time_point a, Wall::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
// Each term is divided before it is added, so {2, 4} gives 1 + 2 = 3. An empty vector skips the
// loop and gives 0 rather than dividing by zero.
double Mean(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m += x / double(v.size());
    return m;
}
} // namespace

int main(int argc, char** argv) {
    int frames = 300;
    const char* picture = nullptr;
    // Stopping one short of argc keeps argv[i + 1] a real argument, so a flag given last without a
    // value is ignored. Text that atoi reads as 0 becomes 10 frames through the max, which also
    // keeps the sample vectors from being empty.
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::max(10, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--picture"))
            picture = argv[i + 1];
    Screen::SetResolution(720, 1280);
    StoredSettings::SetInt("TutorialShowed", 1);
    Engine engine;
    Managers::UIManager* ui = nullptr;
    // The builder captures by reference and fills ui, which stays null until the scene is built;
    // the load and the frames after it must therefore come before the first use of ui.
    Scenes::Register(1, "about", [&] {
        auto* root = SceneObject::Create("Manager");
        ui = App::BuildUiShell(root->Placement());
        Managers::Manager::UIManager = ui;
    });
    Scenes::Load(1);
    engine.RunFrames(2);
    ui->aboutPanel->SetActive(true);
    Compositor compositor;
    compositor.SetFrameSource([] { return nullptr; });
    std::vector<HyperT::HyperText*> texts = ui->aboutPanel->FindAllBelow<HyperT::HyperText>();
    // These frames and the render after them run untimed, so the first layout and drawing of the
    // newly shown panel stay out of the means.
    engine.RunFrames(2);
    compositor.Render(); // laid out and drawn once

    std::vector<double> update, textWork, compose;
    for (int f = 0; f < frames; ++f) {
        // Four time stamps bound three adjoining spans: a to b is the step, b to c the texts, c to
        // d the composition. Work moved across a stamp changes which figure it counts towards.
        auto a = Wall::now();
        engine.Step();
        auto b = Wall::now();
        for (auto* t : texts) {
            const Rect r = t->Find<UiRect>()->ScreenRect();
            t->Picture(r.width, r.height);
        }
        auto c = Wall::now();
        compositor.Render();
        auto d = Wall::now();
        update.push_back(Ms(a, b));
        textWork.push_back(Ms(b, c));
        compose.push_back(Ms(c, d));
    }
    // This has to run before the panel is hidden and the second loop renders again, or the last
    // frame would no longer show the panel.
    if (picture && !PngWriter::Write(picture, compositor.LastFrame())) {
        std::fprintf(stderr, "bench_ui_about: cannot write %s\n", picture);
        return 1;
    }
    long layouts = 0;
    for (auto* t : texts)
        layouts += t->Layouts();
    ui->aboutPanel->SetActive(false);
    ui->portraitOrientObj->Object().SetActive(false);
    std::vector<double> bare;
    // The step stays outside the timed span, so these samples compare directly with those in
    // compose.
    for (int f = 0; f < frames; ++f) {
        engine.Step();
        auto a = Wall::now();
        compositor.Render();
        bare.push_back(Ms(a, Wall::now()));
    }
    std::printf("About panel at 720x1280, %zu clickable texts, %d frames\n", texts.size(), frames);
    std::printf("frame updates (all components): %.3f ms\n", Mean(update));
    std::printf(
        "the three texts per frame (kept layout and picture): %.4f ms; layouts made over the run: %ld\n",
        Mean(textWork), layouts);
    std::printf(
        "composition with the panel: %.2f ms; without any UI: %.2f ms; the panel's painting: %.2f ms\n",
        Mean(compose), Mean(bare), Mean(compose) - Mean(bare));
    Managers::Manager::ClearSlots();
    return 0;
}
