// Effect content on the main thread: loading a 5 MB package of 50 objects and 10 pictures, the timeline's
// per-frame check with 100 effects, and an animator with 20 curves.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <malloc.h>
#include <random>
#include <sys/resource.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "behaviours/ContentComponents.h"
#include "cache/CacheConfig.h"
#include "cache/CacheManager.h"
#include "core/Effect.h"
#include "core/Manager.h"
#include "platform/assets/Animator.h"
#include "platform/assets/AssetPackage.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"
#include "presentation/ContentManager.h"
#include "presentation/EffectController.h"
#include "presentation/IClipTimeline.h"
#include "support/PackageFiles.h"
#include "support/TempDir.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using nlohmann::json;

namespace {

// The root counts as one of the 50 objects, so 49 parts are built below it. The 20 curves fall on
// four children, five on each.
constexpr int kObjects = 50, kPictures = 10, kEffects = 100, kCurves = 20;

// Pictures of noise do not compress: ten of them make a package of about 5 MB.
std::string NoisePng(int seed) {
    // 381 x 381 pixels of four bytes are 580,644 bytes, so ten pictures come to about 5.5 MB.
    // randu leaves out its upper bound, so 256 is what lets a byte reach 255.
    cv::Mat m(381, 381, CV_8UC4);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::theRNG().state = seed;
    std::vector<unsigned char> out;
    cv::imencode(".png", m, out, {cv::IMWRITE_PNG_COMPRESSION, 1});
    return std::string(out.begin(), out.end());
}

// Writes the package once, in its constructor, and keeps it for as long as the object lives. dir
// has to stay above path: members are initialised in the order of declaration, and path is made
// from dir.
struct BigPackage {
    TempDir dir;
    std::string path = dir / "big.zip";
    BigPackage() {
        LogSinks::SetConsole(false);
        RegisterContentComponents();
        json children = json::array();
        // The parts share the pictures by i % 10: Part1, Part11, Part21, Part31 and Part41 show
        // p1.png, while p0.png has four users because the count starts at 1.
        for (int i = 1; i < kObjects; ++i)
            children.push_back(
                {{"name", "Part" + std::to_string(i)},
                 {"position", {i * 0.01, 0, 0}},
                 {"components",
                  {{{"type", "SpriteRenderer"}, {"sprite", "p" + std::to_string(i % kPictures) + ".png"}},
                   {{"type", "RotateAroundAxis"}, {"_yAmount", 1}, {"_rotationSpeed", 30}}}}});
        json manifest = {
            {"format", 1},
            {"assets", {{{"name", "Big"}, {"object", {{"name", "Big"}, {"children", children}}}}}}};
        std::vector<std::pair<std::string, std::string>> entries{{"manifest.json", manifest.dump()}};
        for (int i = 0; i < kPictures; ++i)
            entries.emplace_back("p" + std::to_string(i) + ".png", NoisePng(i));
        WriteZip(path, entries);
    }
};

// The system counts these faults for the whole process since its start, other threads included, so
// a caller takes the difference of two readings.
long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_LoadPackage(benchmark::State& state) {
    // Static, because the library calls this function again for each repetition and the package
    // should be written only once, outside the timed loop.
    static BigPackage big;
    Engine engine;
    long faults = 0; // pages the system handed over while timed: the pictures' fresh memory mostly
    for (auto _ : state) {
        const long before = MinorFaults();
        auto package = AssetPackage::LoadFromFile(big.path);
        // The manifest lists one asset, so front() is the whole tree of 50 objects. The copy
        // outlives the package's Unload and is destroyed only in the pause.
        SceneObject* copy = SceneObject::Clone(*package->LoadAllAssets().front());
        package->Unload();
        benchmark::DoNotOptimize(copy);
        // Added before the pause, so the faults of destroying the copy and of the engine's step
        // stay out of the sum, as their time does.
        faults += MinorFaults() - before;
        state.PauseTiming();
        Destroy(copy);
        engine.Step();
        // Freed memory back to the system: each load's pictures take fresh pages, as the first load of a
        // run does, whatever the heap happened to keep from the load before.
        malloc_trim(0);
        state.ResumeTiming();
    }
    // kAvgIterations divides the sum by the iterations: 3,000 faults over 10 loads are reported as
    // 300.
    state.counters["faults"] = benchmark::Counter(double(faults), benchmark::Counter::kAvgIterations);
    state.counters["MB"] = double(std::filesystem::file_size(big.path)) / (1 << 20);
    state.counters["objects"] = kObjects;
    state.counters["pictures"] = kPictures;
}
BENCHMARK(BM_LoadPackage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// A player whose time stands still in the middle of the clip: the check runs its full course each frame.
class StillClip : public Component, public IClipTimeline {
public:
    SENVALE_COMPONENT(StillClip)
    Event<> end;
    double ClipLength() const override { return 120; }
    double CurrentClipTime() const override { return 60; }
    Event<>& ClipEndReached() override { return end; }
};

// Makes OnUpdate public, so the benchmark can time this one call without the rest of an engine
// step.
class CheckedController : public EffectController {
public:
    using EffectController::OnUpdate;
};

void BM_EffectCheck(benchmark::State& state) {
    TempDir dir;
    Engine engine;
    // The managers are locals here but are reached through static pointers. Those go back to null
    // before the function returns, or they would point at dead objects.
    Managers::CacheManager cache;
    cache.cacheConfig = std::make_shared<CacheConfig>();
    Managers::Manager::CacheManager = &cache;
    Managers::CacheManager::Init(dir / "Cache/");
    std::filesystem::create_directories(dir / "Cache/Effects");
    WriteZip(dir / "Cache/Effects/fx",
             {{"manifest.json", R"({"format": 1, "assets": [{"name": "Fx", "object": {"name": "Fx",
               "components": [{"type": "SpriteRenderer"}]}}]})"}});
    Managers::ContentManager content;
    content.IsVideoContentPlay = true;
    Managers::Manager::ContentManager = &content;
    SceneObject* target = SceneObject::Create("Target");
    target->Add<StillClip>();
    auto* controller = target->Add<CheckedController>();
    // Start times run from 10 to 49 s and the clip stands at 60 s. Every third entry, beginning
    // with 0, ends at 50 s and the others at 90 s, so 34 of the 100 ends lie behind the clock and
    // 66 ahead of it.
    for (int i = 0; i < kEffects; ++i) {
        VideoTimeline t;
        t.timecode = "00:00:" + std::to_string(10 + i % 40); // about half have started,
        t.endtimecode = i % 3 ? "00:01:30" : "00:00:50";     // a third of those have ended
        t.effect = "fx";
        controller->Effects().emplace_back(t);
    }
    controller->SpawnEffect();
    controller->OnUpdate(); // the shows and hides happen once; what follows is the steady check
    for (auto _ : state)
        controller->OnUpdate();
    state.counters["effects"] = double(controller->EffectsInScene().size());
    Managers::Manager::ContentManager = nullptr;
    Managers::Manager::CacheManager = nullptr;
    Managers::CacheManager::Init("");
}
BENCHMARK(BM_EffectCheck)->Unit(benchmark::kMicrosecond);

class SteppedAnimator : public Animator {
public:
    using Animator::OnUpdate;
};

void BM_Animator(benchmark::State& state) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    SceneObject* root = SceneObject::Create("Fx");
    // Inactive until the states are in place, so the animator is first active with its curves
    // already there.
    root->SetActive(false);
    AnimatorState s;
    s.name = "Dance";
    s.length = 2;
    s.loop = true;
    const AnimatedProperty kinds[] = {AnimatedProperty::PositionX, AnimatedProperty::PositionY,
                                      AnimatedProperty::RotationZ, AnimatedProperty::ScaleX,
                                      AnimatedProperty::Alpha};
    // The quotient gives the child and the remainder the property: curve 7 is RotationZ of C1. A
    // child is created at the first of its five curves and found again for the other four.
    for (int i = 0; i < kCurves; ++i) {
        std::string child = "C" + std::to_string(i / 5);
        if (!root->Placement().Find(child))
            SceneObject::Create(child, &root->Placement())->Add<SpriteRenderer>();
        // The keys span the state's 2 s and come back to their first value, 0, so the loop has no
        // jump where it starts over.
        s.curves.push_back({child, kinds[i % 5],
                            AnimationCurve({{0, 0, 0, 0}, {0.5f, 1, 0, 0}, {1.5f, -1, 0, 0}, {2, 0, 0, 0}})});
    }
    auto* a = root->Add<SteppedAnimator>();
    a->states = {s};
    root->SetActive(true);
    engine.Step();
    for (auto _ : state)
        a->OnUpdate();
    state.counters["curves"] = kCurves;
}
BENCHMARK(BM_Animator)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
