/*
 * Tests, frame by frame, how the effect controller shows and hides packaged effects against the
 * time of a playing clip. Each test writes effect packages to disk, starts a sighting with a list
 * of timed effects, steps a fixed 30 fps engine and then looks at object activity, parents, logs
 * and reported events. The fake clip, the controller and the content manager share the playing
 * flag, which stops clip time when it is false. Packages must exist before a sighting starts,
 * because spawning happens inside that call, and a second sighting replaces the fixture's pointers
 * to the first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PackageFiles.h"
#include "behaviours/ContentComponents.h"
#include "cache/CacheTestFixture.h"
#include "core/AppEvents.h"
#include "core/Effect.h"
#include "platform/assets/Animator.h"
#include "platform/assets/PackageWriter.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/render/Compositor.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "presentation/ContentManager.h"
#include "presentation/EffectController.h"
#include "presentation/IClipTimeline.h"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;
using nlohmann::json;

namespace {

// Stands in for the video player: a clip of a set length whose time follows game time from a start
// position, raising its end like the player does (and, for a clip that does not loop, ending playback).
class TestClip : public Component, public IClipTimeline {
public:
    SENVALE_COMPONENT(TestClip)
    double length = 30;
    double time = 0;
    bool loop = false;
    Event<> end;
    double ClipLength() const override { return length; }
    double CurrentClipTime() const override { return time; }
    Event<>& ClipEndReached() override { return end; }

protected:
    // The end is raised while time is still at or past the length and the playing flag is still
    // set, so listeners run before the wrap or the stop. A looping clip keeps the overshoot: with
    // length 2, a time of 2.01 becomes 0.01. A clip that does not loop is held exactly at its
    // length and clears the shared flag, so later updates return at once.
    void OnUpdate() override {
        Managers::ContentManager* cm = Managers::Manager::ContentManager;
        if (!cm->IsVideoContentPlay)
            return;
        time += Clock::StepSeconds();
        if (time >= length) {
            end.Invoke();
            cm->CurrentVideoStopTime = 0;
            if (loop)
                time -= length;
            else {
                time = length;
                cm->IsVideoContentPlay = false;
            }
        }
    }
};

// Builds a manifest with one asset: an animated object with a sprite child. The position curve
// runs from 0 to 10 over a 10 s state, so x equals the seconds played, which lets a test read the
// animation time from the position. The extra brace level around an object makes it a one-element
// array; without it the JSON would have a different shape.
json FxManifest(const std::string& name) {
    return {{"format", 1},
            {"assets",
             {{{"name", name},
               {"object",
                {{"name", name},
                 {"components",
                  {{{"type", "Animator"},
                    {"states",
                     {{{"name", "Burst"},
                       {"tag", "fx"},
                       {"length", 10},
                       {"loop", true},
                       {"curves", {{{"property", "position.x"}, {"keys", {{0, 0}, {10, 10}}}}}}}}}}}},
                 {"children", {{{"name", "Sprite"}, {"components", {{{"type", "SpriteRenderer"}}}}}}}}}}}}};
}

struct TimelineFixture : CacheTests::CacheFixture {
    // Members are built in declaration order, so the engine and the content manager exist before
    // the screen root is created, and they outlive the raw pointers below them.
    Engine engine{{.fixedStep = true, .fps = 30}};
    Managers::ContentManager content; // the coordinator's state, outside any scene
    SceneObject* screenRoot = SceneObject::Create("ScreenRoot");
    SceneObject* target = nullptr;
    TestClip* clip = nullptr;
    EffectController* controller = nullptr;
    std::vector<std::pair<std::string, json>> events;

    void SetUp() override {
        CacheFixture::SetUp();
        // The global pointer refers to a fixture member, and the sink below captures this fixture,
        // so TearDown must clear both before the fixture goes away.
        Managers::Manager::ContentManager = &content;
        content.SetParentScreenObj(&screenRoot->Placement());
        content.IsVideoContentPlay = true;
        AppEvents::SetSink([this](const std::string& e, const json& f) { events.emplace_back(e, f); });
    }
    void TearDown() override {
        AppEvents::SetSink(nullptr);
        Managers::Manager::ContentManager = nullptr;
        CacheFixture::TearDown();
    }

    // Writes a zip under the effects folder, named without an extension, and returns the name so
    // that the call can be nested inside Timed.
    std::string Package(const std::string& name) {
        std::filesystem::create_directories(base + "Effects");
        WriteZip(base + "Effects/" + name, {{"manifest.json", FxManifest(name).dump()}});
        return name;
    }
    // Start and end are milliseconds and are written over whatever the zero timecodes gave. An end
    // of 0 means the effect has no end and stays on until the clip ends.
    Effect Timed(const std::string& package, float startMs, float endMs, bool persistent = false,
                 bool full = false) {
        VideoTimeline t;
        t.timecode = "00:00:00";
        t.endtimecode = "00:00:00";
        t.effect = package;
        t.persistent = persistent;
        t.fullscreen = full;
        Effect e(t);
        e.timeline = startMs;
        e.endtimeline = endMs;
        return e;
    }
    // The augmentation object with its player and controller, given the effects and spawned.
    void Sighting(std::vector<Effect> effects, double length, bool loop = false, double from = 0) {
        content.CurrentVideoStopTime = from;
        content.IsVideoContentPlay = true; // the player has started
        target = SceneObject::Create("Target");
        clip = target->Add<TestClip>();
        clip->length = length;
        clip->loop = loop;
        clip->time = from;
        controller = target->Add<EffectController>();
        for (auto& e : effects)
            controller->Effects().push_back(e);
        controller->SpawnEffect();
    }
    // The index counts spawned effects, not requested ones, so it throws when spawning stopped
    // earlier. The handle must still refer to a living object.
    bool Active(size_t i) const { return controller->EffectsInScene().at(i)->IsActive(); }
};

} // namespace

TEST_F(TimelineFixture, AnEffectIsOnFromTheFirstFrameAtItsStartToTheLastFrameBeforeItsEnd) {
    Sighting({Timed(Package("sparks"), 10000, 15000)}, 30);
    ASSERT_EQ(controller->EffectsInScene().size(), 1u);
    EXPECT_FALSE(Active(0)) << "spawned hidden";
    EXPECT_EQ(controller->EffectsInScene()[0]->Placement().Parent(), &target->Placement());
    int shownFrames = 0;
    // Runs 31 s against a 30 s clip, so the last second also checks that nothing shows after
    // playback has stopped.
    for (int frame = 0; frame < 31 * 30; ++frame) {
        engine.Step();
        const double t = clip->CurrentClipTime();
        // The start is inclusive and the end exclusive. From 10 s to 15 s at 30 fps that gives the
        // 150 frames counted below.
        const bool expected = t >= 10.0 && t < 15.0 && content.IsVideoContentPlay;
        ASSERT_EQ(Active(0), expected) << "frame " << frame << " at " << t;
        shownFrames += expected;
    }
    EXPECT_EQ(shownFrames, 150);
    // Prints each unexpected event with its data before the count check below can end the test.
    for (auto& [e, f] : events)
        if (e != "effect_shown" && e != "effect_hidden")
            ADD_FAILURE() << e << f.dump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "effect_shown");
    EXPECT_EQ(events[0].second["effect"], "sparks");
    EXPECT_NEAR(events[0].second["clip_time"].get<double>(), 10.0, 1.0 / 30);
    EXPECT_EQ(events[1].first, "effect_hidden");
    EXPECT_NEAR(events[1].second["clip_time"].get<double>(), 15.0, 1.0 / 30);

    // A target lost while its effect shows takes the effect with it.
    Destroy(target);
    engine.Step();
    // The package written at the top of the test is still on disk, so the bare name is enough.
    Sighting({Timed("sparks", 0, 0)}, 30);
    engine.RunFrames(3);
    ASSERT_TRUE(Active(0));
    events.clear();
    Destroy(target);
    engine.Step();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "effect_hidden");
}

TEST_F(TimelineFixture, StartsNearOrPastTheClipsEndNeverShowAndEndlessOnesComeBackOnTheNextPass) {
    Package("fx");
    Sighting({Timed("fx", 29900, 0), Timed("fx", 31000, 0), Timed("fx", 1000, 0)}, 30, /*loop*/ true);
    bool everLate = false, everBeyond = false;
    // Stops one frame short of the wrap, at about 29.97 s, so the loop still covers frames past
    // the 29.9 s start that must not show.
    for (int frame = 0; frame < 30 * 30 - 1; ++frame) {
        engine.Step();
        everLate |= Active(0);
        everBeyond |= Active(1);
        if (clip->CurrentClipTime() >= 1.0) {
            ASSERT_TRUE(Active(2)) << "frame " << frame;
        }
    }
    engine.Step(); // the clip wraps: everything goes off
    EXPECT_FALSE(Active(2));
    EXPECT_FALSE(everLate) << "a start within the last 0.2 s never shows";
    EXPECT_FALSE(everBeyond) << "a start beyond the clip never shows";
    engine.RunFrames(35); // past 1 s of the second pass
    EXPECT_TRUE(Active(2)) << "back on the next pass";
    EXPECT_FALSE(Active(0));
}

TEST_F(TimelineFixture, TheFrameRightAfterTheEndOfClipHideChangesNothing) {
    Package("fx");
    Sighting({Timed("fx", 0, 0)}, 2, /*loop*/ true);
    // The 2 s clip takes 60 frames, so this stops on the last frame before the wrap.
    engine.RunFrames(59);
    ASSERT_TRUE(Active(0));
    engine.Step(); // wraps at 2 s: hidden
    EXPECT_FALSE(Active(0));
    // The player raised the end before the check ran: the check of that frame did nothing though the new
    // pass is past the effect's start, and the next frame shows it again.
    EXPECT_GE(clip->CurrentClipTime(), 0.0);
    engine.Step();
    EXPECT_TRUE(Active(0));
}

TEST_F(TimelineFixture, ResumingPastAStartSkipsEndedEffectsAndJumpsTheAnimation) {
    Package("fx");
    LogCapture log;
    Sighting({Timed("fx", 5000, 10000), Timed("fx", 5000, 0), Timed("fx", 5000, 10000, /*persistent*/ true)},
             30, false, /*from*/ 12);
    engine.Step();
    EXPECT_FALSE(Active(0)) << "its end has passed";
    EXPECT_TRUE(Active(1)) << "no end: shown at once";
    EXPECT_FALSE(Active(2)) << "persistent: shown, and hidden again in the same frame as its end has passed";
    Animator* a = controller->EffAnimators().at(1).Get();
    ASSERT_NE(a, nullptr);
    // Read after the step, so it includes that frame: 12.033 - 5 = 7.033 s, a normalized time of
    // about 0.703 and an x of about 7.033.
    const float since = static_cast<float>(clip->CurrentClipTime() - 5.0);
    EXPECT_NEAR(a->GetCurrentAnimatorStateInfo(0).normalizedTime, since / 10.0f, 1e-5)
        << "7 s into a 10 s state";
    EXPECT_TRUE(log.Contains(std::to_string(Animator::StringToHash("fx"))));
    EXPECT_TRUE(log.Contains(std::to_string(Animator::FullPathHash("Burst"))));
    EXPECT_NEAR(controller->EffectsInScene()[1]->Placement().positionInParent.x, since, 1e-3)
        << "shown where it would be";
    engine.Step();
    // One more frame adds only 1/30, so the animation plays on from the jump instead of jumping
    // again.
    EXPECT_NEAR(controller->EffectsInScene()[1]->Placement().positionInParent.x, since + 1.0f / 30, 1e-3);
}

TEST_F(TimelineFixture, OneEffectThatCannotSpawnKeepsTheWholeSightingFromShowing) {
    Package("a");
    Package("c");
    LogCapture log;
    Sighting({Timed("a", 1000, 0), Timed("missing", 1000, 0), Timed("c", 1000, 0)}, 30);
    EXPECT_EQ(controller->EffectsInScene().size(), 1u) << "spawning stops at the missing package";
    EXPECT_TRUE(log.ContainsPart("Bundle is broken and needed to redownload. Ecxeption "));
    // Three seconds, well past the 1 s start, so a hidden effect here is due to the failed spawn
    // and not to its time.
    engine.RunFrames(90);
    EXPECT_FALSE(Active(0));

    // A damaged package is the same failure, with the loader's reason.
    std::filesystem::create_directories(base + "Effects");
    TempDir::Write(base + "Effects/broken", "not a zip");
    log.Clear();
    Destroy(target);
    engine.Step();
    Sighting({Timed("broken", 1000, 0)}, 30);
    EXPECT_TRUE(log.Contains(
        "Bundle is broken and needed to redownload. Ecxeption package 'broken': not a zip archive"));
    EXPECT_TRUE(controller->EffectsInScene().empty());
}

TEST_F(TimelineFixture, FullScreenEffectsGoUnderTheScreenRootAndAPackageWithoutAssetsShowsNothing) {
    Package("full");
    std::filesystem::create_directories(base + "Effects");
    // This is a valid archive with a valid manifest, so it fails later than a missing or damaged
    // package: there is simply no object to spawn.
    WriteZip(base + "Effects/empty", {{"manifest.json", R"({"format": 1, "assets": []})"}});
    LogCapture log;
    Sighting({Timed("full", 0, 0, false, /*fullscreen*/ true), Timed("empty", 0, 0)}, 30);
    ASSERT_EQ(controller->EffectsInScene().size(), 1u);
    EXPECT_EQ(controller->EffectsInScene()[0]->Placement().Parent(), &screenRoot->Placement());
    EXPECT_TRUE(log.ContainsPart("the element is not a scene object"));
    engine.RunFrames(10);
    EXPECT_FALSE(Active(0)) << "one effect short: the check does nothing";
}

TEST_F(TimelineFixture, TheDemoFlipBookShowsOnTheScreenOverlayOnlyBetweenItsTimes) {
    RegisterContentComponents();
    std::filesystem::create_directories(base + "Effects");
    PackFolder(std::string(SENVALE_SOURCE_DIR) + "/demo/effects/boom", base + "Effects/boom");
    Screen::SetResolution(120, 200);
    screenRoot->Add<Canvas>();
    auto* rect = screenRoot->Add<UiRect>();
    rect->anchorLow = {0, 0};
    rect->anchorHigh = {1, 1};
    rect->sizeOffset = {0, 0};
    // The compositor is local while the engine belongs to the fixture, so it must be detached
    // before the test returns. The resolution is reset too, as it is set through a static call.
    // The checks here are EXPECTs, which do not return early and skip that cleanup.
    Compositor compositor;
    compositor.Attach(engine);
    Sighting({Timed("boom", 1000, 2000, false, /*fullscreen*/ true)}, 30);
    auto litPixels = [&] {
        cv::Mat gray;
        cv::cvtColor(compositor.LastFrame(), gray, cv::COLOR_BGR2GRAY);
        // Counts pixels brighter than 40 of 255, so a very dark background does not count as lit.
        return cv::countNonZero(gray > 40);
    };
    engine.RunFrames(20);
    EXPECT_EQ(litPixels(), 0) << "before its start";
    engine.RunFrames(20); // 1.33 s
    EXPECT_GT(litPixels(), 200) << "the flip-book on the overlay";
    engine.RunFrames(30); // 2.33 s
    EXPECT_EQ(litPixels(), 0) << "after its end";
    compositor.Detach();
    Screen::Reset();
}

TEST_F(TimelineFixture, AnOverlayEffectTakenAwayWhileShownIsReportedHiddenAndTheOthersGoOn) {
    Package("full");
    Package("fx");
    Sighting({Timed("full", 0, 0, false, /*fullscreen*/ true), Timed("fx", 0, 0)}, 2, /*loop*/ true);
    engine.RunFrames(3);
    ASSERT_TRUE(Active(0));
    ASSERT_TRUE(Active(1));
    events.clear();
    // Someone else clears the screen root while this sighting lives.
    for (auto& child : screenRoot->Children())
        Destroy(child.get());
    engine.RunFrames(2);
    // The slot stays in the list with an empty handle, so index 1 still means the other effect.
    EXPECT_FALSE(controller->EffectsInScene()[0]) << "its handle knows the object is gone";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "effect_hidden");
    EXPECT_EQ(events[0].second["effect"], "full");
    EXPECT_TRUE(Active(1));
    // Frame 65 in all, about 2.17 s, which is just past the wrap at frame 60. The three events are
    // one hide for the removed effect, then a hide and a show for the other.
    engine.RunFrames(60); // over the clip's end and into its next pass
    EXPECT_TRUE(Active(1));
    EXPECT_EQ(events.size(), 3u) << "the other one hid at the end and came back";
}

TEST_F(TimelineFixture, WhatAnEndedSightingLeftOnTheScreenStaysUntilTheNextVideoStarts) {
    Package("full");
    Sighting({Timed("full", 0, 0, false, /*fullscreen*/ true)}, 30);
    engine.RunFrames(3);
    SceneObject* left = controller->EffectsInScene()[0].Get();
    ASSERT_TRUE(left && left->IsActive());
    events.clear();
    // A full-screen effect hangs under the screen root and not under the target, so it is not
    // destroyed along with it.
    Destroy(target); // the target is lost
    engine.Step();
    EXPECT_TRUE(events.empty()) << "through the grace it stays on the screen";
    EXPECT_TRUE(left->IsActive());

    Sighting({Timed("full", 0, 0, false, /*fullscreen*/ true)}, 30);
    content.ClearOverlay(); // the grace runs out before the new video has started: only the left one goes
    engine.Step();
    ASSERT_EQ(screenRoot->Children().size(), 1u);
    EXPECT_EQ(controller->EffectsInScene()[0].Get(), screenRoot->Children()[0].get());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "effect_hidden");
    // Four frames: the three run at first plus the step after Destroy, in which the clip still
    // moved on.
    EXPECT_NEAR(events[0].second["clip_time"].get<double>(), 4.0 / 30, 1e-6) << "where its clip was left";
    EXPECT_EQ(events[1].first, "effect_shown");
    EXPECT_TRUE(Active(0));
}
