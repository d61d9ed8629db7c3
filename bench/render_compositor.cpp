// Compositor figures at a 720x1280 portrait screen over a 1280x720 camera: milliseconds per rendered frame
// (the render phase alone, tracking excluded) for the camera image alone, with a tracked target showing a
// 1280x720 video texture and two effect sprites, with a full UI on top (a dozen images, a few texts, a
// half-transparent panel), and the same while streaming into an MP4 file.
//
//   bench_render_compositor [--frames 150] [--dir DIR]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTarget.h"
#include "platform/ar/ImageTracker.h"
#include "platform/ar/SyntheticSequences.h"
#include "platform/capture/ScreenOutputs.h"
#include "platform/loop/Engine.h"
#include "platform/render/Compositor.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// Renders the same synthetic camera scene under growing loads and prints the compositor's time per
// frame for each. The entry point calls the run function once per load, and each call builds its
// own engine, scene objects and compositor, steps a few untimed frames, then collects one sample
// per step. The samples go through the summary function to become a printed row. The compositor
// has to be attached before stepping starts, and video output has to be started before the frames
// it should record.
struct Figures {
    double mean = 0, p95 = 0, max = 0;
};

// Takes the samples by value, so sorting leaves the caller's list in frame order. An empty list
// returns zeros before the division and the call to back().
Figures Summarise(std::vector<double> ms) {
    Figures f;
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    f.mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
    // The index is truncated: 150 samples give size_t(142.5) = 142, the 143rd smallest.
    f.p95 = ms[std::min(ms.size() - 1, size_t(ms.size() * 0.95))];
    f.max = ms.back();
    return f;
}

void AddUi() {
    SceneObject* canvas = SceneObject::Create("Canvas");
    canvas->Add<Canvas>();
    auto* rt = canvas->Add<UiRect>();
    rt->anchorLow = {0, 0};
    rt->anchorHigh = {1, 1};
    rt->sizeOffset = {0, 0};
    cv::Mat icon(128, 128, CV_8UC4, cv::Scalar(40, 180, 220, 255));
    // Drawing overwrites pixels rather than blending, so alpha 0 cuts a transparent disc into the
    // opaque icon.
    cv::circle(icon, {64, 64}, 40, cv::Scalar(255, 255, 255, 0), -1);
    // One texture is shared by all twelve icons.
    auto sprite = std::make_shared<Texture>(icon);
    for (int i = 0; i < 12; ++i) {
        SceneObject* go = SceneObject::Create("Icon", &canvas->Placement());
        auto* r = go->Add<UiRect>();
        r->anchorLow = r->anchorHigh = {0, 0};
        r->sizeOffset = {96, 96};
        // Two rows of six: i = 7 gives column 1, row 1, so the offset is (170, 1160).
        r->anchorOffset = {float(60 + (i % 6) * 110), float(80 + (i / 6) * 1080)};
        auto* image = go->Add<Image>();
        image->sprite = sprite;
        image->fill = i == 0 ? 0.5f : 1.0f;
    }
    SceneObject* panel = SceneObject::Create("Panel", &canvas->Placement());
    auto* pr = panel->Add<UiRect>();
    pr->sizeOffset = {600, 300};
    panel->Add<GroupOpacity>()->alpha = 0.6f;
    panel->Add<Image>()->color = {0.1f, 0.1f, 0.1f, 0.8f};
    for (int i = 0; i < 4; ++i) {
        SceneObject* go = SceneObject::Create("Label", &panel->Placement());
        auto* r = go->Add<UiRect>();
        r->sizeOffset = {560, 60};
        // The offsets step down by 65 for labels 60 high: 100, 35, -30, -95.
        r->anchorOffset = {0, float(100 - i * 65)};
        auto* t = go->Add<Text>();
        t->text = "Point the camera at a poster " + std::to_string(i);
        t->fontSize = 36;
    }
}

// An empty video path means no recording. The other flags add content to a scene that is otherwise
// the same, so rows can be compared.
Figures Run(const char* name, int frames, bool target, bool ui, const std::string& video) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    Screen::Reset();
    Screen::SetResolution(720, 1280);
    // The 40 spare frames cover the 10 warm-up steps, so the sequence outlasts the timed loop.
    SyntheticScene scene = TrackerScenes::Scene({1280, 720}, frames + 40, 3);
    SyntheticTarget t = Target("poster", 17, {640, 480});
    t.path = {At(0, 560, 330, 0.55, 0, 10, -12), At(frames + 40, 720, 390, 0.6, 10, 5, 8)};
    scene.targets.push_back(t);
    SceneObject* cameraObject = SceneObject::Create("ARCamera");
    cameraObject->Add<ARCamera>()->UseSources(std::make_unique<SyntheticCameraSource>(scene));
    if (target) {
        auto* tracker = SceneObject::Create("Tracking")->Add<ImageTracker>();
        std::string error;
        tracker->AddTarget("poster", scene.targets[0].image, error);
        SceneObject* targetObject = SceneObject::Create("Target");
        auto* it = targetObject->Add<ImageTarget>();
        it->targetName = "poster";
        SceneObject* content = SceneObject::Create("Content", &targetObject->Placement());
        content->SetActive(false);
        it->augmentationTemplate = content;
        SceneObject* plane = SceneObject::Create("VideoPlane", &content->Placement());
        // 0.75 is 480 / 640, the shape of the poster, not that of the 16:9 texture.
        plane->Placement().scaleInParent = {1, 1, 0.75f};
        // This local hides the path parameter only inside this block; the check before recording
        // reads the parameter again.
        auto video = std::make_shared<RenderTarget>(1280, 720);
        video->Draw(ProceduralImage::Target(5, {1280, 720}));
        auto m = std::make_shared<Material>(ShaderNames::PlainPicture);
        m->picture = video;
        plane->Add<MeshRenderer>()->SetFirstMaterial(m);
        for (int i = 0; i < 2; ++i) {
            SceneObject* s = SceneObject::Create("Sprite", &content->Placement());
            s->Placement().positionInParent = {i ? 0.3f : -0.3f, 0.1f, 0.2f};
            s->Placement().scaleInParent = {0.3f, 0.3f, 1};
            auto* sr = s->Add<SpriteRenderer>();
            cv::Mat glow(256, 256, CV_8UC4, cv::Scalar(0, 200, 255, 128));
            sr->sprite = std::make_shared<Texture>(glow);
        }
    }
    if (ui)
        AddUi();
    // Declared after the engine and before the outputs, so destruction runs outputs, compositor,
    // engine.
    Compositor compositor;
    compositor.Attach(engine);
    ScreenOutputs outputs(compositor);
    if (!video.empty() && !outputs.StartVideo(video, 30))
        std::exit(1);
    engine.RunFrames(10); // camera open, target found
    std::vector<double> ms;
    int tracked = 0;
    for (int i = 0; i < frames; ++i) {
        engine.Step();
        // Read after every step, since the compositor reports only its latest frame.
        ms.push_back(compositor.LastMilliseconds());
        for (ImageTarget* t : ImageTarget::Active())
            tracked += t->IsTracked();
    }
    // Finishing happens after the loop, so its cost is in no sample.
    outputs.Finish();
    Figures f = Summarise(ms);
    std::printf("%-34s %7.2f ms mean  %7.2f ms p95  %7.2f ms max  (%d frames, target tracked in %d)\n", name,
                f.mean, f.p95, f.max, frames, tracked);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int frames = 150;
    std::string dir = std::filesystem::temp_directory_path() / "senvale-bench-render";
    // Arguments are read in pairs; a last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--frames"))
            frames = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--dir"))
            dir = argv[i + 1];
    }
    std::filesystem::create_directories(dir);
    std::printf("compositor, 720x1280 screen, 1280x720 camera\n");
    // Each row adds one load to the row before, so the difference between neighbours is roughly
    // what that load costs.
    Run("camera image only", frames, false, false, "");
    Run("camera + tracked video plane", frames, true, false, "");
    Run("camera + video plane + UI", frames, true, true, "");
    Run("all of it + MP4 output", frames, true, true, dir + "/screen.mp4");
    std::filesystem::remove_all(dir);
    return 0;
}
