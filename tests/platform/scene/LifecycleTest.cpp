#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/loop/Engine.h"
#include "platform/scene/Handle.h"
#include "platform/scene/Scene.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

namespace {

using Log_ = std::vector<std::string>;

// Writes "name:Call" for every lifecycle call; actions let a test act from inside a callback.
struct Recorder : Component {
    SENVALE_COMPONENT(Recorder)
    std::string name;
    Log_* log = nullptr;
    std::function<void()> onUpdate, onDestroy;
    void Note(const char* call) {
        if (log)
            log->push_back(name + ":" + call);
    }
    void OnCreate() override { Note("OnCreate"); }
    void OnEnable() override { Note("OnEnable"); }
    void OnStart() override { Note("OnStart"); }
    void OnUpdate() override {
        Note("OnUpdate");
        if (onUpdate)
            std::exchange(onUpdate, nullptr)();
    }
    void OnAfterUpdate() override { Note("OnAfterUpdate"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override {
        Note("OnDestroy");
        if (onDestroy)
            std::exchange(onDestroy, nullptr)();
    }
};

class LifecycleTest : public ::testing::Test {
protected:
    Recorder* Add(SceneObject* o, const char* name) {
        auto* r = o->Add<Recorder>();
        r->name = name;
        r->log = &log;
        return r;
    }
    Log_ Take() { return std::exchange(log, {}); }

    Log_ log; // outlives the engine, whose shutdown still calls OnDisable and OnDestroy
    Engine engine{{.fixedStep = true, .fps = 10}};
};

// Root{A} / Left{B, C} / Left/Deep{E} ; Root / Right{D}
TEST_F(LifecycleTest, RecordsTheFullOrderForATreeThroughAFrameSwitchingAndDestroying) {
    auto* root = SceneObject::Create("Root");
    root->SetActive(false);
    auto* left = SceneObject::Create("Left", &root->Placement());
    auto* deep = SceneObject::Create("Deep", &left->Placement());
    auto* right = SceneObject::Create("Right", &root->Placement());
    auto* a = Add(root, "A");
    auto* b = Add(left, "B");
    auto* c = Add(left, "C");
    auto* e = Add(deep, "E");
    auto* d = Add(right, "D");
    EXPECT_TRUE(Take().empty()) << "nothing is called below an inactive object";

    // Activation walks down: an object's components are all created, then enabled, before its children.
    root->SetActive(true);
    EXPECT_EQ(Take(), (Log_{"A:OnCreate", "A:OnEnable", "B:OnCreate", "C:OnCreate", "B:OnEnable",
                            "C:OnEnable", "E:OnCreate", "E:OnEnable", "D:OnCreate", "D:OnEnable"}));

    // First frame: every start in creation order, then the updates, then the after-updates.
    engine.Step();
    EXPECT_EQ(Take(), (Log_{"A:OnStart", "B:OnStart", "C:OnStart", "E:OnStart", "D:OnStart", "A:OnUpdate",
                            "B:OnUpdate", "C:OnUpdate", "E:OnUpdate", "D:OnUpdate", "A:OnAfterUpdate",
                            "B:OnAfterUpdate", "C:OnAfterUpdate", "E:OnAfterUpdate", "D:OnAfterUpdate"}));

    // Switched off in the middle of a frame: OnDisable at once, and no more calls in that frame.
    b->onUpdate = [&] {
        c->SetEnabled(false);
        right->SetActive(false);
    };
    engine.Step();
    EXPECT_EQ(Take(), (Log_{"A:OnUpdate", "B:OnUpdate", "C:OnDisable", "D:OnDisable", "E:OnUpdate",
                            "A:OnAfterUpdate", "B:OnAfterUpdate", "E:OnAfterUpdate"}));

    // Switched on again before its turn comes in the frame: it runs in that same frame.
    a->onUpdate = [&] {
        right->SetActive(true);
        c->SetEnabled(true);
    };
    engine.Step();
    EXPECT_EQ(Take(), (Log_{"A:OnUpdate", "D:OnEnable", "C:OnEnable", "B:OnUpdate", "C:OnUpdate",
                            "E:OnUpdate", "D:OnUpdate", "A:OnAfterUpdate", "B:OnAfterUpdate",
                            "C:OnAfterUpdate", "E:OnAfterUpdate", "D:OnAfterUpdate"}));

    // Destroyed during a callback: the frame finishes first. A destroy callback that destroys more, even
    // an object that goes anyway with its parent, is taken in the same frame, and every OnDestroy of a tree
    // runs while the rest of the tree can still be found.
    bool sawSibling = false;
    a->onUpdate = [&] { Destroy(left); };
    b->onDestroy = [&] {
        sawSibling = b->Object().FindAll<Recorder>().size() == 2;
        Destroy(deep);
        Destroy(right);
    };
    engine.Step();
    EXPECT_EQ(Take(), (Log_{"A:OnUpdate", "B:OnUpdate", "C:OnUpdate", "E:OnUpdate", "D:OnUpdate",
                            "A:OnAfterUpdate", "B:OnAfterUpdate", "C:OnAfterUpdate", "E:OnAfterUpdate",
                            "D:OnAfterUpdate", "B:OnDisable", "C:OnDisable", "E:OnDisable", "B:OnDestroy",
                            "C:OnDestroy", "E:OnDestroy", "D:OnDisable", "D:OnDestroy"}));
    EXPECT_TRUE(sawSibling);
    EXPECT_EQ(root->Placement().ChildCount(), 0);
    (void)d;
    (void)e;

    engine.Step();
    EXPECT_EQ(Take(), (Log_{"A:OnUpdate", "A:OnAfterUpdate"}));
}

TEST_F(LifecycleTest, AComponentAloneGoesAtTheEndOfTheFrameAndItsObjectStays) {
    auto* o = SceneObject::Create("O");
    auto* a = Add(o, "A");
    auto* b = Add(o, "B");
    engine.Step();
    Take();
    a->onUpdate = [&] { Destroy(b); };
    engine.Step();
    EXPECT_EQ(Take(), (Log_{"A:OnUpdate", "B:OnUpdate", "A:OnAfterUpdate", "B:OnAfterUpdate", "B:OnDisable",
                            "B:OnDestroy"}));
    EXPECT_EQ(o->FindAll<Recorder>().size(), 1u);
}

TEST_F(LifecycleTest, HandlesEmptyWhenTheirTargetGoesAtTheEndOfItsFrame) {
    auto* root = SceneObject::Create("Root");
    auto* child = SceneObject::Create("Child", &root->Placement());
    Recorder* r = Add(child, "R");
    Handle<SceneObject> rootHandle(root), childHandle(child);
    Handle<Recorder> recorder(r);
    Handle<SceneObject> none;
    EXPECT_FALSE(none);
    Destroy(root);
    EXPECT_EQ(childHandle.Get(), child) << "until the end of the frame it is still there";
    EXPECT_EQ(recorder->name, "R");
    engine.Step();
    EXPECT_FALSE(rootHandle);
    EXPECT_FALSE(childHandle);
    EXPECT_EQ(recorder.Get(), nullptr);
}

TEST_F(LifecycleTest, ComponentsOfALoadingSceneWakeOnceTheWholeSceneExists) {
    Recorder* first = nullptr;
    bool secondExistedAtCreate = false;
    Scenes::Register(1, "main", [&] {
        first = Add(SceneObject::Create("First"), "First");
        first->onUpdate = nullptr;
        Add(SceneObject::Create("Second"), "Second");
    });
    Scenes::Load(1);
    ASSERT_NE(first, nullptr);
    secondExistedAtCreate = Scenes::Active()->Find("Second") != nullptr;
    EXPECT_TRUE(secondExistedAtCreate);
    EXPECT_EQ(Take(), (Log_{"First:OnCreate", "First:OnEnable", "Second:OnCreate", "Second:OnEnable"}));
    // Loading another scene takes the old one down with its callbacks.
    Scenes::Register(2, "other", [] {});
    Scenes::Load(2);
    EXPECT_EQ(Take(), (Log_{"First:OnDisable", "First:OnDestroy", "Second:OnDisable", "Second:OnDestroy"}));
}

TEST_F(LifecycleTest, AFailingCallbackOfAnyKindIsContainedAndTheOthersRun) {
    struct Thrower : Component {
        SENVALE_COMPONENT(Thrower)
        int kind = 0;
        void OnUpdate() override {
            if (kind == 0)
                throw std::runtime_error("boom");
            throw 42; // not a std::exception
        }
    };
    SceneObject::Create("T1")->Add<Thrower>()->kind = 0;
    SceneObject::Create("T2")->Add<Thrower>()->kind = 1;
    Add(SceneObject::Create("After"), "After");
    engine.Step();
    engine.Step();
    Log_ got = Take();
    EXPECT_EQ(std::count(got.begin(), got.end(), "After:OnUpdate"), 2);
}

TEST_F(LifecycleTest, ARoutineThatDisablesItsOwnComponentEndsCleanly) {
    auto* o = SceneObject::Create("O");
    auto* a = Add(o, "A");
    int resumed = 0;
    auto routine = [](SceneObject* obj, int* count) -> Task<> {
        co_await NextFrame();
        ++*count;
        obj->SetActive(false); // stops this very routine while it runs
        ++*count;
        co_await NextFrame();
        ++*count;
    };
    a->StartRoutine(routine(o, &resumed));
    engine.RunFrames(4);
    EXPECT_EQ(resumed, 2);
    EXPECT_EQ(a->RunningRoutines(), 0u);
}

} // namespace
