/*
 * Checks animation curves and colour gradients on their own, then an Animator that drives a child
 * object through its states. The fixture builds a one-second state whose curves move, fade and
 * fill the child and whose event calls a registered operation on a Counter component. Start hands
 * the states over while the object is inactive, and stepping the engine at ten frames a second
 * then moves state time by 0.1 s a step, which the tests compare with the child's values and the
 * recorded calls.
 */
#include <gtest/gtest.h>

#include "platform/assets/Animator.h"
#include "platform/assets/ComponentRegistry.h"
#include "platform/assets/Curves.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;

namespace {

class Counter : public Component {
public:
    SENVALE_COMPONENT(Counter)
    std::vector<long> frames;
    // Keeps the object passed by the latest event, so a test can check how the argument path was
    // resolved.
    SceneObject* lastArgument = nullptr;
};

// The global object's constructor registers the component and its operation before the tests run.
// Events name both by text, so "Counter" and "Hit" have to match what Move writes.
struct Registered {
    Registered() {
        ComponentRegistry::Register<Counter>("Counter");
        ComponentRegistry::RegisterOperation<Counter>("Counter", "Hit", [](Counter& c, SceneObject* arg) {
            c.frames.push_back(Clock::FrameIndex());
            c.lastArgument = arg;
        });
    }
} registered;

} // namespace

TEST(Curves, KeysInterpolateAndHoldAtTheEnds) {
    // Runs from value 0 at time 0 to 4 at time 2, so 0.5 gives 1. Times outside the keys take the
    // nearest end value.
    AnimationCurve linear = AnimationCurve::Linear(0, 0, 2, 4);
    EXPECT_FLOAT_EQ(linear.Evaluate(-1), 0);
    EXPECT_FLOAT_EQ(linear.Evaluate(0.5f), 1);
    EXPECT_FLOAT_EQ(linear.Evaluate(1), 2);
    EXPECT_FLOAT_EQ(linear.Evaluate(3), 4);
    AnimationCurve ease = AnimationCurve::EaseInOut(0, 0, 1, 1);
    EXPECT_FLOAT_EQ(ease.Evaluate(0.5f), 0.5f);
    EXPECT_LT(ease.Evaluate(0.1f), 0.1f) << "slow at the start";
    EXPECT_GT(ease.Evaluate(0.9f), 0.9f) << "slow at the end";
    EXPECT_FLOAT_EQ(AnimationCurve().Evaluate(1), 0);
    // Keys may be given out of order; time 0 still finds the key with value 0.
    AnimationCurve unsorted({{1, 10, 0, 0}, {0, 0, 0, 0}});
    EXPECT_FLOAT_EQ(unsorted.Evaluate(0), 0);

    // Colour and opacity have separate key lists. At 0.25 red has gone a quarter of the way to
    // blue (0.75 and 0.25), and opacity has dropped from 1 to 0.75.
    Gradient g({{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}}, {{1, 0}, {0, 1}});
    Color mid = g.Evaluate(0.25f);
    EXPECT_FLOAT_EQ(mid.r, 0.75f);
    EXPECT_FLOAT_EQ(mid.b, 0.25f);
    EXPECT_FLOAT_EQ(mid.a, 0.75f);
    EXPECT_EQ(g.Evaluate(2), (Color{0, 0, 1, 0}));
    Gradient fixed({{{1, 0, 0, 1}, 0.5f}, {{0, 1, 0, 1}, 1}}, {}, Gradient::Mode::Fixed);
    EXPECT_EQ(fixed.Evaluate(0.75f), (Color{0, 1, 0, 1})) << "fixed mode takes the next key's colour";
    // Without keys a gradient is white, while a curve without keys gives 0.
    EXPECT_EQ(Gradient().Evaluate(0.3f), Color::White());
}

TEST(Animator, HashesAreStable) {
    // Fixed numbers guard hashes kept outside the code. The next line shows that FullPathHash puts
    // "Base Layer." before the state's name.
    EXPECT_EQ(Animator::StringToHash("Base Layer.Idle"), -853148385);
    EXPECT_EQ(Animator::FullPathHash("Idle"), -853148385);
    EXPECT_EQ(Animator::StringToHash(""), 0);
}

struct AnimatorFixture : ::testing::Test {
    Engine engine{{.fixedStep = true, .fps = 10}};
    SceneObject* go = SceneObject::Create("Fx");
    SceneObject* child = SceneObject::Create("Child", &go->Placement());
    Counter* counter = child->Add<Counter>();
    Image* image = child->Add<Image>();

    // The curves are chosen so that, at time t within the pass, position and fill equal t and
    // opacity equals 1 - t. The event lies at 0.5 s.
    AnimatorState Move(const std::string& name, bool loop) {
        AnimatorState s;
        s.name = name;
        s.tag = "fx";
        s.length = 1;
        s.loop = loop;
        s.curves.push_back({"Child", AnimatedProperty::PositionX, AnimationCurve::Linear(0, 0, 1, 1)});
        s.curves.push_back({"Child", AnimatedProperty::Alpha, AnimationCurve::Linear(0, 1, 1, 0)});
        s.curves.push_back({"Child", AnimatedProperty::Fill, AnimationCurve::Linear(0, 0, 1, 1)});
        s.events.push_back({0.5f, "Child", "Counter", "Hit", "", true});
        return s;
    }
};

// Made inactive, given its states, then switched on: as a package copy comes to life.
Animator* Start(SceneObject* go, std::vector<AnimatorState> states) {
    go->SetActive(false);
    auto* a = go->Add<Animator>();
    a->states = std::move(states);
    go->SetActive(true);
    return a;
}

TEST_F(AnimatorFixture, CurvesFollowTheStateTimeAndEventsFireOncePerPass) {
    Animator* a = Start(go, {Move("Spin", true)});
    // The first frame shows time 0, so n frames reach (n - 1) x 0.1 s.
    engine.RunFrames(1);
    EXPECT_FLOAT_EQ(child->Placement().positionInParent.x, 0) << "the first frame shows the state's start";
    EXPECT_FLOAT_EQ(image->color.a, 1);
    engine.RunFrames(3); // 0.3 s
    EXPECT_NEAR(child->Placement().positionInParent.x, 0.3f, 1e-5);
    EXPECT_NEAR(image->color.a, 0.7f, 1e-5);
    EXPECT_NEAR(image->fill, 0.3f, 1e-5);
    EXPECT_TRUE(counter->frames.empty());
    // Now 24 steps have passed since the first frame. The event at 2.5 s is still ahead, and 2.4 s
    // wraps to 0.4 in the third pass, while normalizedTime keeps counting to 2.4.
    engine.RunFrames(21); // 2.4 s: passes at 0.5 and 1.5 fired once each
    EXPECT_EQ(counter->frames.size(), 2u);
    EXPECT_EQ(counter->lastArgument, go) << "an argument path of \"\" names the animator's object";
    EXPECT_NEAR(child->Placement().positionInParent.x, 0.4f, 1e-4) << "looping wraps";
    AnimatorStateInfo info = a->GetCurrentAnimatorStateInfo(0);
    EXPECT_EQ(info.fullPathHash, Animator::FullPathHash("Spin"));
    EXPECT_EQ(info.tagHash, Animator::StringToHash("fx"));
    EXPECT_NEAR(info.normalizedTime, 2.4f, 1e-4) << "whole passes count";
    EXPECT_FLOAT_EQ(info.length, 1);
    EXPECT_EQ(a->GetCurrentAnimatorStateInfo(1).fullPathHash, 0) << "one layer only";
}

TEST_F(AnimatorFixture, PlayJumpsWithoutFiringPassedEventsAndEnablingStartsAgain) {
    Animator* a = Start(go, {Move("Spin", false)});
    engine.RunFrames(2);
    // Play applies the curves itself, without waiting for a step, so the position is checked right
    // after the call.
    a->Play(Animator::FullPathHash("Spin"), -1, 0.8f);
    EXPECT_NEAR(child->Placement().positionInParent.x, 0.8f, 1e-5) << "shown at once where it jumped to";
    engine.RunFrames(1);
    EXPECT_NEAR(child->Placement().positionInParent.x, 0.9f, 1e-5) << "and moves on from there";
    EXPECT_TRUE(counter->frames.empty()) << "the event at 0.5 was jumped over";
    // Time would reach 1.4 s, but the state does not loop, so the child stays at the end value 1.
    engine.RunFrames(5);
    EXPECT_FLOAT_EQ(child->Placement().positionInParent.x, 1)
        << "a state that does not loop holds its last pose";
    {
        LogCapture log;
        a->Play(12345, -1, 0);
        EXPECT_TRUE(log.ContainsPart("no state with hash 12345"));
        a->Play(Animator::FullPathHash("Spin"), -1, std::numeric_limits<float>::infinity());
        EXPECT_FLOAT_EQ(a->StateTime(), 0) << "a time that is not a number starts the state";
    }
    // Switching off and on drops the current time: the first frame afterwards shows 0, just as on
    // a first start.
    go->SetActive(false);
    go->SetActive(true);
    engine.RunFrames(1);
    EXPECT_FLOAT_EQ(child->Placement().positionInParent.x, 0);
    EXPECT_FLOAT_EQ(a->GetCurrentAnimatorStateInfo(0).normalizedTime, 0);
}

TEST_F(AnimatorFixture, AStateThatEndsGoesOnToItsNextAndActiveCurvesSwitchObjects) {
    SceneObject* light = SceneObject::Create("Light", &go->Placement());
    AnimatorState once = Move("Once", false);
    once.next = "Blink";
    AnimatorState blink;
    blink.name = "Blink";
    blink.length = 0.4f;
    blink.loop = true;
    // Two keys only 0.0001 s apart make a near-instant switch: the light is on up to 0.2 s and off
    // for the rest of each 0.4 s pass.
    blink.curves.push_back({"Light", AnimatedProperty::Active,
                            AnimationCurve({{0, 1, 0, 0}, {0.2f, 1, 0, 0}, {0.2001f, 0, 0, 0}})});
    Animator* a = Start(go, {once, blink});
    engine.RunFrames(12); // 1.1 s
    EXPECT_EQ(a->CurrentState()->name, "Blink");
    EXPECT_TRUE(light->IsActive());
    engine.RunFrames(3);
    EXPECT_FALSE(light->IsActive());
    engine.RunFrames(2);
    EXPECT_TRUE(light->IsActive()) << "the next pass switches it on again";
}
