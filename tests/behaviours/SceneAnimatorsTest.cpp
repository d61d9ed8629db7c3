/*
 * Runs the scene's animator components in an engine with a fixed time step, so that a number of
 * frames stands for an exact time: 30 frames at 30 fps are one second. A test builds scene
 * objects, sets a component's fields while its object is off, switches it on, steps the engine and
 * reads colours, scales, rotations or counters. One test sends every animator through hiding and
 * showing again. The last two cover field limits at package load and a counter that wraps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "PackageFiles.h"
#include "TempDir.h"
#include "behaviours/AlphaRendererChange.h"
#include "behaviours/ApplyShader.h"
#include "behaviours/ContentComponents.h"
#include "behaviours/FlameSequence.h"
#include "behaviours/MoveToCamera.h"
#include "behaviours/RandomRotateForStageLight.h"
#include "behaviours/RatatingBeams.h"
#include "behaviours/RotateAroundAxis.h"
#include "behaviours/TextColorChange.h"
#include "behaviours/bearspeak.h"
#include "behaviours/skeletonMusik.h"
#include "platform/assets/AssetPackage.h"
#include "platform/assets/Random.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/media/Spectrum.h"
#include "platform/render/Camera.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"
#include <functional>

using namespace Tovrel::Senvale::Platform;
using nlohmann::json;

namespace {

// Adds a component to an inactive object, lets the test set its fields, then switches the object on: as a
// package copy comes to life.
template <class T, class F> T* AddThenStart(SceneObject* go, F&& setup) {
    // Has to come before Add: on an active object the component could start before setup has
    // filled its fields.
    go->SetActive(false);
    T* c = go->Add<T>();
    setup(*c);
    go->SetActive(true);
    return c;
}

// A spectrum in which sample k reads k + 1, so that every bar shows which sample it took.
class CountingSpectrum : public SpectrumSource {
public:
    bool GetSpectrumData(float* out, int count, int, FftWindow window) override {
        // Kept so that a test can check which window the component asked for. The unnamed channel
        // argument is ignored.
        lastWindow = window;
        for (int k = 0; k < count; ++k)
            out[k] = float(k + 1);
        return true;
    }
    FftWindow lastWindow = FftWindow::Rectangular;
};

// Tests look at where a rotation takes an axis and not at its four numbers, since q and -q are the
// same rotation.
Vector3 Turned(const Quaternion& q, Vector3 v) {
    return q * v;
}

} // namespace

TEST(TextColorChange, TheWindowMovesBackAndForthOneStepEveryFifthOfASecond) {
    // A frame lasts 0.1 s here, so a step every fifth of a second falls on every second frame.
    Engine engine{{.fixedStep = true, .fps = 10}};
    // The centres are the values of count from step to step. With five texts it climbs to 4 and
    // comes back to 0; with two it just swaps between 0 and 1.
    struct Case {
        int texts;
        std::vector<int> centres;
    } cases[] = {{5, {0, 1, 2, 3, 4, 3, 2, 1, 0, 1}}, {2, {0, 1, 0, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts);
        SceneObject* row = SceneObject::Create("Row");
        std::vector<TextMesh*> texts;
        for (int i = 0; i < c.texts; ++i)
            texts.push_back(SceneObject::Create("T", &row->Placement())->Add<TextMesh>());
        std::vector<int> centres, stepFrames;
        auto* change = AddThenStart<TextColorChange>(row, [&](TextColorChange& t) { t.text = texts; });
        // The limit of 100 frames ends the loop if count stops moving; the comparison of centres
        // then fails.
        for (int frame = 0; centres.size() < c.centres.size() && frame < 100; ++frame) {
            // A step colours around the present count and then moves it on, so the value from
            // before the frame is the one that matches the colours.
            const int before = change->count;
            engine.Step();
            if (change->count == before)
                continue;
            centres.push_back(before); // the window the step just coloured
            stepFrames.push_back(frame);
            for (int i = 0; i < c.texts; ++i) {
                // The window is cut off at the ends of the row: with five texts, centre 0 lights
                // texts 0 and 1, and centre 4 lights texts 3 and 4.
                const bool inside = before - 1 <= i && i <= before + 1;
                EXPECT_EQ(texts[i]->color, inside ? (Color{1, 1, 1, 1}) : (Color{0.98f, 0.31f, 0.31f, 1}))
                    << i;
            }
        }
        EXPECT_EQ(centres, c.centres);
        // Measures from step to step, so the delay before the first one does not matter.
        for (size_t k = 1; k < stepFrames.size(); ++k)
            EXPECT_EQ(stepFrames[k] - stepFrames[k - 1], 2);
        Destroy(row);
        engine.Step();
    }
}

TEST(skeletonMusik, BarsStandInARowAndShowMirroredSamplesGroupByGroup) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    // The jitter is random; a fixed seed makes each run of the test see the same values.
    Random::InitState(7);
    auto spectrum = std::make_shared<CountingSpectrum>();
    ListenerSpectrum::SetSource(spectrum);
    SceneObject* templ = SceneObject::Create("Bar");
    templ->Add<MeshRenderer>();
    templ->SetActive(false);
    SceneObject* row = SceneObject::Create("Music");
    auto* music = AddThenStart<skeletonMusik>(row, [&](skeletonMusik& m) { m.barTemplate = templ; });
    engine.Step();
    ASSERT_EQ(music->bars.size(), 64u);
    EXPECT_EQ(spectrum->lastWindow, FftWindow::BlackmanHarris);
    const float w = 0.007f;
    // Bar i stands at (2i - 64) * w, two widths from the next: bar 0 at -64 * 0.007 = -0.448 and
    // bar 63 at 62 * 0.007 = 0.434.
    EXPECT_NEAR(music->bars[0]->Placement().positionInParent.x, -64 * w, 1e-6);
    EXPECT_NEAR(music->bars[63]->Placement().positionInParent.x, 62 * w, 1e-6);
    EXPECT_FLOAT_EQ(music->bars[5]->Placement().positionInParent.y, 0.1f);
    EXPECT_FLOAT_EQ(music->bars[5]->Placement().positionInParent.z, -0.29f);

    // Over many updates each bar shows its own sample (odd groups exactly, even groups with jitter), or
    // now and then sample 0 with jitter.
    std::vector<bool> sawOwn(64, false);
    for (int update = 0; update < 40; ++update) {
        // Bars come in groups of eight. This covers one odd group, 8 to 15, and one even group, 16
        // to 23.
        for (int i = 8; i < 24; ++i) {
            const float v = music->bars[i]->Placement().scaleInParent.z;
            const float zero = 1.0f / 3; // sample 0 reads 1
            if (i < 16) {
                // Mirrored within the group: bar 8 takes sample 8, which reads 9 and gives a depth
                // of 3, while bar 15 takes sample 1, which reads 2 and gives 2/3.
                const float own = float(16 - i + 1) / 3; // sample 16 - i
                EXPECT_TRUE(std::fabs(v - own) < 1e-5 || v <= zero + 1e-5) << "bar " << i << " " << v;
                sawOwn[i] = sawOwn[i] || std::fabs(v - own) < 1e-5;
            } else {
                // Bar 23 takes sample 7, which reads 8, so its depth lies between 4/3 and 8/3
                // depending on the jitter.
                const float own = float(i % 8 + 1) / 3; // sample i mod 8, times 0.5 to 1
                EXPECT_TRUE((v >= own * 0.5f - 1e-5 && v <= own + 1e-5) || v <= zero + 1e-5)
                    << "bar " << i << " " << v;
                // Sample 0 with jitter cannot exceed 1/3, so a larger value must come from the
                // bar's own sample.
                sawOwn[i] = sawOwn[i] || (v > zero + 1e-5);
            }
        }
        engine.RunFrames(4);
    }
    for (int i = 8; i < 24; ++i) {
        if (i != 16) { // bar 16 shows sample 0 either way
            EXPECT_TRUE(sawOwn[i]) << i;
        }
    }
    EXPECT_EQ(music->bars[3]->Find<MeshRenderer>()->FirstMaterial()->color, music->color);
    // The source is set for the whole process, so it has to be taken out again or later tests
    // would still read the counting spectrum.
    ListenerSpectrum::SetSource(nullptr);
}

TEST(skeletonMusik, TheColourCyclesRedToYellowOrMagentaAndBack) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    // isG picks the channel that rises beside the constant red: green gives yellow, blue gives
    // magenta.
    struct Case {
        bool isG;
        Color top;
    } cases[] = {{true, {1, 1, 0, 1}}, {false, {1, 0, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.isG);
        SceneObject* row = SceneObject::Create("Music");
        // No bar template is set here; the colour cycles without any bars.
        auto* music = AddThenStart<skeletonMusik>(row, [&](skeletonMusik& m) { m.isG = c.isG; });
        // About a hundred frames lead up to the full second colour and about a hundred back down
        // to red.
        engine.RunFrames(100);
        EXPECT_NEAR(music->color.g, c.top.g, 0.02f);
        EXPECT_NEAR(music->color.b, c.top.b, 0.02f);
        EXPECT_FLOAT_EQ(music->color.r, 1);
        engine.RunFrames(101);
        EXPECT_NEAR(music->color.g + music->color.b, 0, 0.02f) << "back to red";
        Destroy(row);
        engine.Step();
    }
}

TEST(Rotators, TurnAboutTheirOwnAxesAtTheirRates) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    SceneObject* a = SceneObject::Create("Axis");
    AddThenStart<RotateAroundAxis>(a, [](RotateAroundAxis& r) {
        r._zAmount = 1;
        r._rotationSpeed = 90;
    });
    SceneObject* beams = SceneObject::Create("Beams");
    beams->Add<RatatingBeams>();
    // One second in all, so 90 degrees per second gives a quarter turn, which takes up (0, 1, 0)
    // to forward (0, 0, 1).
    engine.RunFrames(30);
    Vector3 up = Turned(a->Placement().rotationInParent, {0, 1, 0});
    EXPECT_NEAR(up.z, 1, 1e-3) << "_zAmount turns about X: up becomes forward";
    EXPECT_NEAR(Turned(a->Placement().rotationInParent, {1, 0, 0}).x, 1, 1e-3) << "X itself stays";
    // 11 degrees about X and Y per second.
    Vector3 f = Turned(beams->Placement().rotationInParent, {0, 0, 1});
    // The angle of the turned forward axis in the X-Z plane is the turn about Y. Half a degree of
    // tolerance leaves room for the turn about X mixed into it.
    EXPECT_NEAR(std::atan2(f.x, f.z) * 180 / M_PI, 11, 0.5);

    SceneObject* light = SceneObject::Create("Light");
    auto* swing = AddThenStart<RandomRotateForStageLight>(light, [](RandomRotateForStageLight& s) {
        // The curve runs from 0 to 1, which should keep the light between rotateStart and
        // rotateEnd, at most 30 degrees to either side whatever the random offset is.
        s._mainAnim = AnimationCurve::Linear(0, 0, 1, 1);
        s.speed = 0.5f;
        s.rotateStart = {0, -30, 0};
        s.rotateEnd = {0, 30, 0};
    });
    engine.RunFrames(3);
    EXPECT_GE(swing->offsetAdd, 0);
    EXPECT_LE(swing->offsetAdd, 1);
    Vector3 g = Turned(light->Placement().rotationInParent, {0, 0, 1});
    EXPECT_LE(std::fabs(std::atan2(g.x, g.z) * 180 / M_PI), 30.01);
}

TEST(AlphaRendererChange, FadesAStepPerFrameAndFadesAgainFromFullAfterReenabling) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    LogCapture log;
    SceneObject* go = SceneObject::Create("Fade");
    auto* sprite = go->Add<SpriteRenderer>();
    sprite->color = {0.2f, 0.4f, 0.6f, 1};
    AddThenStart<AlphaRendererChange>(go, [](AlphaRendererChange& a) { a._transparencySpeed = 0.1f; });
    EXPECT_TRUE(log.Contains("Start 1"));
    // Four frames at 0.1 each take the alpha from 1 to 0.6.
    engine.RunFrames(4);
    EXPECT_NEAR(sprite->color.a, 0.6f, 1e-5);
    EXPECT_FLOAT_EQ(sprite->color.r, 0.2f);
    engine.RunFrames(20);
    EXPECT_LT(sprite->color.a, 0) << "nothing stops it at 0";
    go->SetActive(false);
    // Switching the object off puts back the colour the sprite had at the start, alpha included.
    // Without that, the next fade would begin below 0.
    EXPECT_EQ(sprite->color, (Color{0.2f, 0.4f, 0.6f, 1}));
    go->SetActive(true);
    engine.RunFrames(1);
    EXPECT_NEAR(sprite->color.a, 0.9f, 1e-5) << "fades from full opacity again";
}

TEST(MoveToCamera, DriftsAndGrowsThenHidesAndHidesAgainAfterALaterEnable) {
    Engine engine{{.fixedStep = true, .fps = 10}};
    SceneObject* camObj = SceneObject::Create("Camera");
    camObj->Add<Camera>()->isMain = true;
    // The object stays at the origin, so the unit direction to the camera has x = 5 / 11.18, about
    // 0.45. A negative x afterwards means a move away from the camera.
    camObj->Placement().positionInParent = {5, 0, -10};
    SceneObject* go = SceneObject::Create("Drift");
    AddThenStart<MoveToCamera>(go, [](MoveToCamera& m) { m._speed = 1; });
    engine.RunFrames(10);
    EXPECT_TRUE(go->IsActive());
    EXPECT_GT(go->Placement().scaleInParent.x, 1.9f) << "0.1 per frame";
    EXPECT_LT(go->Placement().positionInParent.x, -0.3f)
        << "pushed back along its line to the camera, and away from it";
    // With the ten frames above this makes 51, or 5.1 s, just past the five seconds.
    engine.RunFrames(41);
    EXPECT_FALSE(go->IsActive()) << "hidden once its five seconds ran out";
    go->SetActive(true);
    // One frame is enough to hide it again, because the time that ran out is not reset by
    // enabling.
    engine.Step();
    EXPECT_FALSE(go->IsActive()) << "its time is not given back";
}

TEST(ApplyShader, RebindsKnownShadersAndSetsQueuesByModeAndLeavesUnknownOnesAlone) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    LogCapture log;
    SceneObject* root = SceneObject::Create("Fx");
    // For Standard the mode decides the queue. Plain/Transparent gets 3200 with no mode at all,
    // and Custom/Unknown keeps -1 although its mode 1 would give 3100 under Standard.
    struct Case {
        const char* shader;
        std::vector<float> modes; // the "_Mode" array; empty: none
        float mode;
        int queue;
    } cases[] = {{"Standard", {1}, 1, 3100},
                 {"Standard", {3}, 3, 3000},
                 {"Standard", {0}, 0, 2000},
                 {"Plain/Transparent", {}, 0, 3200},
                 {"Custom/Unknown", {1}, 1, -1}};
    std::vector<std::shared_ptr<Material>> materials;
    for (const Case& c : cases) {
        SceneObject* child = SceneObject::Create("R", &root->Placement());
        child->SetActive(false); // inactive renderers count too
        auto m = std::make_shared<Material>(c.shader);
        m->name = std::string("M-") + c.shader;
        if (!c.modes.empty()) {
            m->SetFloatArray("_Mode", c.modes);
            m->SetFloat("_Mode", c.mode);
        }
        child->Add<MeshRenderer>()->SetFirstMaterial(m);
        materials.push_back(m);
    }
    // The component does its work when it is enabled, so the root is switched on after the
    // children and their materials are in place. No frame has to run.
    root->SetActive(false);
    root->Add<ApplyShader>();
    root->SetActive(true);
    for (size_t i = 0; i < materials.size(); ++i) {
        SCOPED_TRACE(cases[i].shader);
        EXPECT_EQ(materials[i]->paintStage, cases[i].queue);
    }
    EXPECT_TRUE(log.Contains("5"));
    EXPECT_TRUE(log.Contains("unable to refresh shader: Custom/Unknown in material M-Custom/Unknown"));
    EXPECT_TRUE(log.Contains("NOT NULL SHader - Standard"));
}

TEST(bearspeak, FillsAndEmptiesInAboutAHundredFramesEach) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    SceneObject* go = SceneObject::Create("Bear");
    auto* image = go->Add<Image>();
    go->Add<bearspeak>();
    // The fill moves by about 0.01 per frame. The first stretch has one frame more than the
    // second, and the 50 frames at the end reach the middle of the next rise.
    engine.RunFrames(101);
    EXPECT_NEAR(image->fill, 1, 0.02f);
    engine.RunFrames(100);
    EXPECT_NEAR(image->fill, 0, 0.02f);
    engine.RunFrames(50);
    EXPECT_NEAR(image->fill, 0.5f, 0.03f);
}

TEST(FlameSequence, ShowsOneObjectEveryQuarterSecondThenStops) {
    // A frame lasts 0.05 s, so a quarter of a second is exactly five frames and the times can be
    // compared closely.
    Engine engine{{.fixedStep = true, .fps = 20}};
    SceneObject* root = SceneObject::Create("Flames");
    std::vector<SceneObject*> flames;
    for (int i = 0; i < 3; ++i) {
        flames.push_back(SceneObject::Create("F", &root->Placement()));
        flames.back()->SetActive(false);
    }
    auto* seq = AddThenStart<FlameSequence>(root, [&](FlameSequence& f) { f.flame = flames; });
    // -1 marks a flame not seen yet, so that just the first frame in which it is active gets
    // recorded.
    std::vector<double> shownAt(3, -1);
    for (int frame = 0; frame < 30; ++frame) {
        engine.Step();
        for (int i = 0; i < 3; ++i)
            if (shownAt[i] < 0 && flames[i]->IsActive())
                shownAt[i] = Clock::GameSeconds();
    }
    EXPECT_NEAR(shownAt[1] - shownAt[0], 0.25, 1e-6);
    EXPECT_NEAR(shownAt[2] - shownAt[0], 0.5, 1e-6);
    EXPECT_EQ(shownAt[0], 0) << "the first at once";
    // One past the last index: i counts the flames already shown.
    EXPECT_EQ(seq->i, 3);
    EXPECT_EQ(seq->RunningRoutines(), 0u) << "its timer is cancelled after the last";

    // An empty list (left open for content) stops at once instead of reaching past it.
    SceneObject* empty = SceneObject::Create("None");
    auto* none = empty->Add<FlameSequence>();
    // Twelve frames are 0.6 s, time for two more steps if a timer were still running.
    engine.RunFrames(12);
    EXPECT_EQ(none->i, 0);
    EXPECT_EQ(none->RunningRoutines(), 0u);
}

// What each animator does while the timeline hides its effect and after it shows it again: timers run on
// across the hiding, per-frame steps pause, and enable steps run again.
TEST(SceneAnimators, HiddenAndShownAgainEachGoesOnAsItShould) {
    // make builds one animator and returns a function that reads its progress as a single number.
    // That function holds plain pointers into the object, so it must not be called once the object
    // is destroyed.
    struct Case {
        const char* name;
        // Builds the animator on go (inactive, as a package copy) and gives a reading of its progress.
        std::function<std::function<double()>(SceneObject* go)> make;
        // Says whether the reading differs after the hidden stretch, and not whether the animator
        // itself was at work: the fade's reading changes because hiding resets it.
        bool movesWhileHidden;
        bool movesAfterShow;
    };
    // Adds one component from each turned axis. The sum is 0 without rotation, and for a turn
    // about a single axis it is the sine of the angle, so one reading serves all three rotating
    // animators.
    auto rotation = [](SceneObject* go) {
        return [go] {
            const Quaternion& q = go->Placement().rotationInParent;
            return double(Turned(q, {1, 0, 0}).y + Turned(q, {0, 1, 0}).z + Turned(q, {0, 0, 1}).x);
        };
    };
    // Has to be declared before the table, since the ApplyShader case refers to it for its
    // reading.
    LogCapture log;
    const Case cases[] = {
        {"TextColorChange",
         [](SceneObject* go) {
             std::vector<TextMesh*> texts;
             // Forty texts keep count climbing for the whole test: 45 frames are 1.5 s, or about
             // seven steps, so it cannot turn round and come back to an earlier value.
             for (int i = 0; i < 40; ++i)
                 texts.push_back(SceneObject::Create("T", &go->Placement())->Add<TextMesh>());
             auto* t = AddThenStart<TextColorChange>(go, [&](TextColorChange& c) { c.text = texts; });
             return [t] { return double(t->count); };
         },
         true, true},
        {"FlameSequence",
         [](SceneObject* go) {
             std::vector<SceneObject*> flames;
             // Forty flames need about ten seconds, so the sequence cannot finish within the 1.5 s
             // of the test.
             for (int i = 0; i < 40; ++i) {
                 flames.push_back(SceneObject::Create("F", &go->Placement()));
                 flames.back()->SetActive(false);
             }
             auto* f = AddThenStart<FlameSequence>(go, [&](FlameSequence& s) { s.flame = flames; });
             return [f] { return double(f->i); };
         },
         true, true},
        {"skeletonMusik",
         [](SceneObject* go) {
             auto* m = AddThenStart<skeletonMusik>(go, [](skeletonMusik&) {});
             return [m] { return double(m->G); };
         },
         false, true},
        {"RandomRotateForStageLight",
         [&](SceneObject* go) {
             AddThenStart<RandomRotateForStageLight>(go, [](RandomRotateForStageLight& s) {
                 s._mainAnim = AnimationCurve::Linear(0, 0, 1, 1);
                 s.speed = 0.1f;
                 s.rotateStart = {0, -30, 0};
                 s.rotateEnd = {0, 30, 0};
             });
             return rotation(go);
         },
         false, true},
        {"RatatingBeams",
         [&](SceneObject* go) {
             AddThenStart<RatatingBeams>(go, [](RatatingBeams&) {});
             return rotation(go);
         },
         false, true},
        {"RotateAroundAxis",
         [&](SceneObject* go) {
             AddThenStart<RotateAroundAxis>(go, [](RotateAroundAxis& r) {
                 r._yAmount = 1;
                 // Half a second at 20 degrees per second is 10 degrees per shown stretch, enough
                 // to tell two readings apart.
                 r._rotationSpeed = 20;
             });
             return rotation(go);
         },
         false, true},
        {"AlphaRendererChange", // back to full opacity when hidden, fading again once shown
         [](SceneObject* go) {
             auto* sprite = go->Add<SpriteRenderer>();
             AddThenStart<AlphaRendererChange>(go,
                                               [](AlphaRendererChange& a) { a._transparencySpeed = 0.01f; });
             // Reads about 0.85 after 15 frames at 0.01, then 1 once hidden, then about 0.85
             // again.
             return [sprite] { return double(sprite->color.a); };
         },
         true, true},
        {"MoveToCamera",
         [](SceneObject* go) {
             // The 1.5 s of the test stay well within the five seconds after which this component
             // hides its own object.
             AddThenStart<MoveToCamera>(go, [](MoveToCamera&) {});
             return [go] { return double(go->Placement().scaleInParent.x); };
         },
         false, true},
        {"ApplyShader", // re-binds each time it is shown
         [&](SceneObject* go) {
             auto m = std::make_shared<Material>("Standard");
             go->Add<MeshRenderer>()->SetFirstMaterial(m);
             AddThenStart<ApplyShader>(go, [](ApplyShader&) {});
             // Counts the log lines of the rebinding, which grow when the object is enabled and
             // stay the same while it is hidden.
             return [&log] { return double(log.Count("NOT NULL SHader - Standard")); };
         },
         false, true},
        {"bearspeak",
         [](SceneObject* go) {
             auto* image = go->Add<Image>();
             AddThenStart<bearspeak>(go, [](bearspeak&) {});
             // At about 0.01 per frame the fill is still on its way up after 30 shown frames, so
             // it does not return to an earlier reading.
             return [image] { return double(image->fill); };
         },
         false, true},
    };
    // The table above holds functions that build nothing until the loop calls them, so the engine
    // and the main camera are there before the first animator.
    Engine engine{{.fixedStep = true, .fps = 30}};
    SceneObject* camObj = SceneObject::Create("Camera");
    camObj->Add<Camera>()->isMain = true;
    camObj->Placement().positionInParent = {0, 0, -10};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneObject* go = SceneObject::Create(c.name);
        auto progress = c.make(go);
        // Each stretch lasts half a second, longer than the 0.2 s and 0.25 s timers, so a timer
        // that runs makes at least one step in it.
        engine.RunFrames(15);
        const double shown = progress();
        go->SetActive(false);
        engine.RunFrames(15);
        const double hidden = progress();
        go->SetActive(true);
        engine.RunFrames(15);
        // The exact comparison is meant: an animator that pauses leaves its value untouched, bit
        // for bit.
        EXPECT_EQ(hidden != shown, c.movesWhileHidden) << shown << " then " << hidden;
        EXPECT_EQ(progress() != hidden, c.movesAfterShow) << hidden << " then " << progress();
        Destroy(go);
        engine.Step();
    }
}

TEST(ContentFieldBudgets, NumbersThatWouldOverflowAndTemplatesThatCopyThemselvesAreRefusedAtLoad) {
    Engine engine({.fixedStep = true, .fps = 30});
    // Makes the component types known by name; the manifests below refer to them that way.
    Tovrel::Senvale::RegisterContentComponents();
    TempDir dir;
    // Gives "loaded" or the text of the error, so that good and bad components can be checked by
    // the same search. The file is written anew for each case.
    auto load = [&](json component) {
        // The manifest puts the tested component on the object Fx and gives it a child named Bar,
        // which is what barTemplate refers to.
        json bar = {{"name", "Bar"}, {"components", json::array({{{"type", "SpriteRenderer"}}})}};
        json manifest = {{"format", 1},
                         {"assets", json::array({{{"name", "Fx"},
                                                  {"object",
                                                   {{"name", "Fx"},
                                                    {"components", json::array({component})},
                                                    {"children", json::array({bar})}}}}})}};
        WriteZip(dir / "fx.zip", {{"manifest.json", manifest.dump()}});
        try {
            AssetPackage::LoadFromFile(dir / "fx.zip");
            return std::string("loaded");
        } catch (const PackageError& e) {
            return std::string(e.what());
        }
    };
    const json music = {{"type", "skeletonMusik"}, {"barTemplate", "Bar"}};
    // Takes its json by value, so each case changes one field of a copy and music itself stays
    // valid for the next.
    auto with = [](json j, const char* key, json value) {
        j[key] = std::move(value);
        return j;
    };
    // 2147483647 is the largest 32-bit integer. The smallest is written as -2147483647 - 1 because
    // 2147483648 does not fit an int before the minus sign is applied.
    struct Case {
        json component;
        std::string expected;
    } cases[] = {
        {music, "loaded"},
        {with(music, "rateUpdate", 2147483647), "field 'rateUpdate': expected a whole number from 0 to 4"},
        {with(music, "numSamples", 100000), "field 'numSamples': expected a whole number from 0 to 8192"},
        {with(music, "barTemplate", ""),
         "field 'barTemplate': the object to copy holds this component itself"},
        {{{"type", "TextColorChange"}, {"h", 2147483647}}, "field 'h': expected a whole number"},
        {{{"type", "TextColorChange"}, {"count", -2147483647 - 1}}, "field 'count': expected a whole number"},
        {{{"type", "TextColorChange"}, {"interval", 2147483647}},
         "field 'interval': expected a whole number"},
    };
    for (const auto& c : cases) {
        std::string got = load(c.component);
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.component.dump() << "\n" << got;
    }
}

TEST(TextColorChange, AStepThatMeetsNeitherEndRunsOnWithoutOverflowing) {
    Engine engine({.fixedStep = true, .fps = 30});
    auto* go = SceneObject::Create("Row");
    auto* row = go->Add<TextColorChange>();
    // Beyond both ends of an empty row, so the step has no end at which to turn and adds h as it
    // is.
    row->count = std::numeric_limits<int>::max() - 1;
    row->h = 3;
    row->Step();
    // The largest value less 1, plus 3, is two past the largest: the first wraps to the smallest,
    // the second gives the smallest plus 1. Signed overflow is undefined in C++, so the component
    // must not do this sum in plain int.
    EXPECT_EQ(row->count, std::numeric_limits<int>::min() + 1) << "wraps as a 32-bit count";
}
