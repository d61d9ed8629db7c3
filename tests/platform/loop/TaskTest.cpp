/*
 * Checks coroutine tasks and the engine that resumes them, together with component lifecycle,
 * cloning, scene loading, timers and clocks. A task runs at once up to its first wait and goes on
 * from there in later engine steps, so the tests count steps to pin down the frame in which
 * something happens. Frames count from 0, and game time is 0 in the first one. The coroutines
 * report through references, so the variables behind these must live as long as the task can still
 * run.
 */
#include <gtest/gtest.h>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"

using namespace Tovrel::Senvale::Platform;

namespace {

Task<int> Answer(bool& resumed) {
    co_await NextFrame();
    resumed = true;
    co_return 42;
}

Task<> WaitFlag(const bool& flag, std::vector<long>& frames) {
    // The condition reads the caller's flag through the reference at each check, so the test can
    // change it while the task waits.
    co_await WaitUntil([&] { return flag; });
    frames.push_back(Clock::FrameIndex());
}

Task<> DelayThenMark(double ms, double& at) {
    co_await Delay(ms);
    at = Clock::GameSeconds();
}

Task<> Fails() {
    // Waiting first puts the throw in a later step, after the call that made the task has
    // returned, so the error has to travel through the task.
    co_await NextFrame();
    throw std::runtime_error("routine broke");
}

// Never finishes by itself: n goes up by one for each frame that resumes it, until the task is
// stopped.
Task<> Counts(int& n) {
    for (;;) {
        co_await NextFrame();
        ++n;
    }
}

Task<> AwaitsFailure(std::string& caught) {
    try {
        // The failure of the inner task is thrown again at this co_await, where an ordinary catch
        // takes it.
        co_await Fails();
    } catch (const std::exception& e) {
        caught = e.what();
    }
}

struct Recorder : Component {
    SENVALE_COMPONENT(Recorder)
    std::vector<std::string>* log = nullptr;
    // The log may still be null, because adding a component to an active object runs OnCreate and
    // OnEnable before the caller gets the pointer to set it.
    void Note(const char* s) {
        if (log)
            log->push_back(s);
    }
    void OnCreate() override { Note("OnCreate"); }
    void OnEnable() override { Note("OnEnable"); }
    void OnStart() override { Note("OnStart"); }
    void OnUpdate() override { Note("OnUpdate"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }
};

} // namespace

TEST(Tasks, StartEagerlyAndResumeOnLaterFrames) {
    Engine engine;
    bool resumed = false;
    auto t = Answer(resumed);
    EXPECT_FALSE(t.IsDone());
    engine.Step();
    EXPECT_TRUE(resumed);
    ASSERT_TRUE(t.IsDone());
    EXPECT_EQ(t.Result(), 42);
}

TEST(Tasks, WaitUntilIsCheckedOncePerUpdateFromTheNextFrame) {
    Engine engine;
    bool flag = true;
    std::vector<long> frames;
    engine.Step(); // frame 0
    auto t = WaitFlag(flag, frames);
    EXPECT_TRUE(frames.empty()); // never in the frame it started
    engine.Step();
    EXPECT_EQ(frames, std::vector<long>{1});

    flag = false;
    frames.clear();
    auto u = WaitFlag(flag, frames);
    // Frames 0 and 1 are over, so these are 2, 3 and 4 with the flag down; the step after it is
    // raised is frame 5.
    engine.RunFrames(3);
    EXPECT_TRUE(frames.empty());
    flag = true;
    engine.Step();
    EXPECT_EQ(frames, std::vector<long>{5});
}

TEST(Tasks, DelayCountsGameTime) {
    Engine engine({.fixedStep = true, .fps = 10});
    engine.Step();
    double at = -1;
    auto t = DelayThenMark(1200, at);
    // The delay starts at 0 s. Eleven frames of 0.1 s reach 1.1 s, short of 1.2 s, and the twelfth
    // reaches it.
    engine.RunFrames(11);
    EXPECT_EQ(at, -1);
    engine.Step();
    EXPECT_NEAR(at, 1.2, 1e-9);

    // Slowed game time stretches a delay in real frames.
    Clock::GameSpeed = 0.5f;
    at = -1;
    auto u = DelayThenMark(1000, at);
    // At half speed a frame adds 0.05 s, so 1 s takes 20 frames and 19 come to 0.95 s.
    engine.RunFrames(19);
    EXPECT_EQ(at, -1);
    engine.Step();
    EXPECT_GT(at, 0);
}

TEST(Tasks, EndOfFrameRunsAfterUpdatesOfTheSameFrame) {
    std::vector<std::string> order;
    Engine engine;
    auto* go = SceneObject::Create("o");
    struct U : Component {
        SENVALE_COMPONENT(U)
        std::vector<std::string>* order = nullptr;
        void OnUpdate() override { order->push_back("update"); }
        void OnAfterUpdate() override { order->push_back("late"); }
    };
    go->Add<U>()->order = &order;
    // The list comes in as a parameter and not as a capture: the lambda object is gone after this
    // statement, so a capture would dangle when the coroutine resumes, while parameters are kept
    // in the coroutine's own state.
    auto t = [](std::vector<std::string>& o) -> Task<> {
        co_await EndOfFrame();
        o.push_back("end");
    }(order);
    engine.Step();
    EXPECT_EQ(order, (std::vector<std::string>{"update", "late", "end"}));
}

TEST(Tasks, FailureReachesTheAwaiter) {
    Engine engine;
    std::string caught;
    auto t = AwaitsFailure(caught);
    engine.Step();
    EXPECT_EQ(caught, "routine broke");
}

TEST(Tasks, UnawaitedFailureIsLoggedAndOthersGoOn) {
    Engine engine;
    LogCapture log;
    int n = 0;
    // With nobody to await it, the error goes to the log, and the loop carries on with the other
    // tasks.
    Fails().Forget();
    auto counter = Counts(n);
    engine.RunFrames(3);
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"routine broke"});
    EXPECT_EQ(n, 3);
    counter.Stop();
}

TEST(Tasks, StoppedRoutineIsNeverResumed) {
    std::vector<std::string> log;
    Engine engine;
    auto* go = SceneObject::Create("o");
    auto* r = go->Add<Recorder>(); // OnCreate/OnEnable run before log is set
    r->log = &log;
    int n = 0;
    r->StartRoutine(Counts(n));
    engine.RunFrames(2);
    EXPECT_EQ(n, 2);
    r->SetEnabled(false); // disabling stops the component's routines
    engine.RunFrames(3);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(r->RunningRoutines(), 0u);
    // A disabled component on an active object can start one; hiding the object stops it, and none starts
    // on a hidden object.
    r->StartRoutine(Counts(n));
    engine.RunFrames(2);
    EXPECT_EQ(n, 4);
    go->SetActive(false);
    engine.RunFrames(2);
    EXPECT_EQ(n, 4);
    // An id of 0 means that no routine was started.
    EXPECT_EQ(r->StartRoutine(Counts(n)), 0);
    EXPECT_EQ(r->RunningRoutines(), 0u);
}

TEST(Tasks, DestroyedWaiterUnregisters) {
    Engine engine;
    bool flag = false;
    std::vector<long> frames;
    {
        auto t = WaitFlag(flag, frames);
        // The task ends while its wait is pending. A waiter left registered would resume a
        // coroutine that is gone as soon as the flag goes up.
        t.Stop();
    }
    flag = true;
    engine.RunFrames(2);
    EXPECT_TRUE(frames.empty());
}

TEST(Lifecycle, CallsInOrderAndDestroyAtEndOfFrame) {
    std::vector<std::string> log;
    Engine engine;
    auto* go = SceneObject::Create("o");
    // On a hidden object OnCreate is put off until it is shown, so the log can be set in time to
    // catch that call as well.
    go->SetActive(false);
    auto* r = go->Add<Recorder>();
    r->log = &log;
    go->SetActive(true);
    engine.RunFrames(2);
    go->SetActive(false);
    go->SetActive(true);
    Destroy(go);
    EXPECT_NE(go->Find<Recorder>(), nullptr); // still there until the frame ends
    engine.Step();
    // Hiding and showing again repeats OnEnable but not OnStart. After Destroy the object still
    // gets the OnUpdate of that frame, and OnDisable and OnDestroy follow at its end.
    EXPECT_EQ(log, (std::vector<std::string>{"OnCreate", "OnEnable", "OnStart", "OnUpdate", "OnUpdate",
                                             "OnDisable", "OnEnable", "OnUpdate", "OnDisable", "OnDestroy"}));
}

namespace {
struct Holder : Component {
    SENVALE_COMPONENT(Holder)
    SceneObject* target = nullptr;
    Recorder* rec = nullptr;
    // Hands over the reference fields by name, which lets a clone point them at its own objects;
    // the cloning test below relies on it.
    void VisitFields(FieldVisitor& v) override {
        v.Ref("target", target);
        v.Ref("rec", rec);
    }
};
} // namespace

TEST(Scene, InstantiateRemapsReferencesInsideTheCopy) {
    std::vector<std::string> log;
    Engine engine;
    auto* outside = SceneObject::Create("outside");
    auto* tmpl = SceneObject::Create("template");
    auto* child = SceneObject::Create("child", &tmpl->Placement());
    child->SetActive(false);
    auto* rec = child->Add<Recorder>();
    rec->log = &log;
    auto* h = tmpl->Add<Holder>();
    h->target = child;
    h->rec = rec;
    // The second holder points outside the template. That reference must stay as it is in the
    // copy, while those of the first must move to the copied child and its recorder.
    auto* h2 = tmpl->Add<Holder>();
    h2->target = outside;
    tmpl->Placement().scaleInParent = {2, 2, 2};

    auto* parent = SceneObject::Create("parent");
    auto* copy = SceneObject::Clone(*tmpl, &parent->Placement());
    EXPECT_EQ(copy->Placement().Parent(), &parent->Placement());
    EXPECT_EQ(copy->Placement().scaleInParent, (Vector3{2, 2, 2}));
    auto holders = copy->FindAll<Holder>();
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_NE(holders[0]->target, child);
    EXPECT_EQ(holders[0]->target, &copy->Placement().Child(0).Object());
    EXPECT_EQ(holders[0]->rec, copy->FindBelow<Recorder>(true));
    EXPECT_EQ(holders[1]->target, outside);
    EXPECT_EQ(copy->FindBelow<Recorder>(false), nullptr); // inactive child skipped
}

TEST(Scene, AsyncLoadReplacesTheSceneAndWakesItWhole) {
    Engine engine;
    struct Finder : Component {
        SENVALE_COMPONENT(Finder)
        bool sawChild = false;
        // The loader adds the child's Holder after this component, so it is found only if OnCreate
        // waits until the whole scene has been built.
        void OnCreate() override { sawChild = Object().FindBelow<Holder>() != nullptr; }
    };
    Finder* finder = nullptr;
    Scenes::Register(0, "first", [] { SceneObject::Create("old"); });
    Scenes::Register(1, "main", [&] {
        auto* root = SceneObject::Create("root");
        finder = root->Add<Finder>();
        SceneObject::Create("kid", &root->Placement())->Add<Holder>();
    });
    Scenes::Load(0);
    auto op = Scenes::LoadInBackground(1);
    EXPECT_FALSE(op->isDone);
    engine.Step();
    EXPECT_TRUE(op->isDone);
    EXPECT_EQ(Scenes::Active()->BuildIndex(), 1);
    EXPECT_EQ(Scenes::Active()->Find("old"), nullptr);
    ASSERT_NE(finder, nullptr);
    EXPECT_TRUE(finder->sawChild);
}

TEST(Timers, RepeatInGameTimeAndStopWithTheirComponent) {
    Engine engine({.fixedStep = true, .fps = 10});
    auto* go = SceneObject::Create("o");
    auto* c = go->Add<Recorder>();
    engine.Step(); // frame 0, t = 0
    int once = 0, repeated = 0, routine = 0;
    c->StartTimer([&] { ++once; }, 0.5);
    int timer = c->StartRepeatingTimer([&] { ++repeated; }, 0.2, 0.3);
    EXPECT_NE(timer, 0);
    int counter = c->StartRoutine(Counts(routine));
    engine.RunFrames(10); // up to t = 1.0: repeats at 0.2, 0.5, 0.8
    EXPECT_EQ(once, 1);
    EXPECT_EQ(repeated, 3);

    c->CancelTimers(); // timers only
    engine.RunFrames(5);
    EXPECT_EQ(repeated, 3);
    // Ten frames before the timers were cancelled and five after: the routine never paused.
    EXPECT_EQ(routine, 15);

    c->StopRoutine(counter);
    c->StartRepeatingTimer([&] { ++repeated; }, 0, 0.1);
    EXPECT_EQ(repeated, 4) << "no delay: at once";
    engine.RunFrames(2);
    EXPECT_EQ(routine, 15);
    // One call at once and one in each of the two frames take the count from 3 to 6.
    EXPECT_EQ(repeated, 6);

    // Hiding the object, or disabling the component, stops its routines; its timers run on.
    c->StartRoutine(Counts(routine));
    go->SetActive(false);
    engine.RunFrames(3);
    EXPECT_EQ(routine, 15);
    EXPECT_EQ(repeated, 9);
    go->SetActive(true);
    c->SetEnabled(false);
    engine.RunFrames(2);
    EXPECT_EQ(repeated, 11);
    // The routine ended when the object was hidden, so the one still counted is the repeating
    // timer.
    EXPECT_EQ(c->RunningRoutines(), 1u);
    Destroy(go); // destroying ends them
    engine.RunFrames(3);
    // The object lasts until the end of the frame after Destroy, so its timer fires once more,
    // from 11 to 12, and then no longer.
    EXPECT_EQ(repeated, 12) << "the last in the frame it went";
}

TEST(Clocks, RealTimeStepsFollowTheEnginesTimeSource) {
    ManualTimeSource time(100);
    Engine engine({.fixedStep = false, .fps = 30, .time = &time});
    engine.Step();
    // The first step has no earlier one to measure from, so its length is 0 and the source's
    // starting value of 100 does not show in any clock.
    EXPECT_EQ(Clock::StepSeconds(), 0);
    time.Advance(0.25);
    engine.Step();
    EXPECT_DOUBLE_EQ(Clock::StepSeconds(), 0.25);
    EXPECT_DOUBLE_EQ(Clock::GameSeconds(), 0.25);
    EXPECT_DOUBLE_EQ(Clock::AppSeconds(), 0.25);
}
