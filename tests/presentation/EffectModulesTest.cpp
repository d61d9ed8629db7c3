/*
 * Runs the two effects under an engine with a fixed frame step, so the sprite or colour after a
 * given number of frames can be worked out beforehand. Each test builds its engine first, then a
 * scene object with an Image and the effect, sets the effect's fields directly, and moves time on
 * with Step or RunFrames. What the effect did is read back from the Image, and from the
 * component's own state after Close and Open.
 */
#include <gtest/gtest.h>

#include "platform/assets/ComponentRegistry.h"
#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"
#include "presentation/BombEffect.h"
#include "presentation/RockerEffect.h"

using namespace Tovrel::Senvale::Platform;
using Managers::Modules::BombEffect;
using Managers::Modules::RockerEffect;

namespace {

// Members are initialised in the order of declaration, so go must stay ahead of image and bomb,
// which are added to it. The textures are separate objects, which lets Shown tell them apart by
// pointer alone.
struct FlipBook {
    SceneObject* go = SceneObject::Create("Bomb");
    Image* image = go->Add<Image>();
    BombEffect* bomb = go->Add<BombEffect>();
    std::vector<std::shared_ptr<Texture>> sprites;
    explicit FlipBook(int n, float seconds) {
        for (int i = 0; i < n; ++i)
            sprites.push_back(std::make_shared<Texture>());
        bomb->_image = image;
        bomb->_sprites = sprites;
        bomb->_time = seconds;
    }
    int Shown() const {
        for (size_t i = 0; i < sprites.size(); ++i)
            if (image->sprite == sprites[i])
                return int(i);
        return -1;
    }
};

} // namespace

TEST(BombEffect, TheFlipBookStepsThroughItsSpritesByTimeAndEndsOnTheLast) {
    struct Case {
        double fps;
        // With five sprites in one second the index is the whole part of t * 4: t = 0.3 gives 1.2
        // and shows sprite 1, t = 0.7 gives 2.8 and shows sprite 2. The first entry is read
        // straight after StartAnim, before another Step.
        std::vector<int> shown; // the sprite after each frame of the routine
    } cases[] = {
        {10,
         {0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4}}, // t = 0.1, 0.2, ... 1.0 (just past it in float), then the end
        {1.25, {3, 4, 4}},                   // t = 0.8, then 1.6 would point past the last sprite
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        Engine engine{{.fixedStep = true, .fps = c.fps}};
        FlipBook book(5, 1.0f);
        engine.Step(); // started from within a running frame, as content's bindings do
        book.bomb->StartAnim();
        std::vector<int> shown{book.Shown()};
        for (size_t k = 1; k < c.shown.size(); ++k) {
            engine.Step();
            shown.push_back(book.Shown());
        }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(book.bomb->RunningRoutines(), 0u);
    }
}

TEST(BombEffect, CloseMidwayStopsTheFlipBookAndShowsTheRestingFrameAndOpenEnables) {
    Engine engine{{.fixedStep = true, .fps = 10}};
    FlipBook book(5, 1.0f);
    book.bomb->StartAnim();
    engine.RunFrames(6);
    ASSERT_GT(book.Shown(), 0);
    book.bomb->Close();
    EXPECT_EQ(book.Shown(), 0);
    EXPECT_FALSE(book.bomb->IsEnabled());
    EXPECT_FALSE(book.bomb->_isStartedAnim);
    engine.RunFrames(10);
    EXPECT_EQ(book.Shown(), 0) << "stopped";
    // At rest, the flip-book can still be started: it runs through while the component stays disabled.
    book.bomb->StartAnim();
    engine.RunFrames(11);
    EXPECT_EQ(book.Shown(), 4);
    EXPECT_FALSE(book.bomb->IsEnabled());
    book.bomb->Open();
    EXPECT_TRUE(book.bomb->IsEnabled());
    SceneObject* target = SceneObject::Create("Target");
    book.bomb->Init(target);
    EXPECT_EQ(book.bomb->_target, target);
}

TEST(RockerEffect, TheColourRunsThroughTheGradientOncePerCycleAndJumpsBack) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    SceneObject* go = SceneObject::Create("Rocker");
    auto* image = go->Add<Image>();
    // Kept inactive while the component is added and its fields are filled, so it becomes active
    // with its image, gradient and cycle time in place.
    go->SetActive(false);
    auto* rocker = go->Add<RockerEffect>();
    rocker->_image = image;
    rocker->_gradient = Gradient({{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}}, {});
    rocker->_timeForGradient = 2;
    go->SetActive(true);
    // At 30 frames a second a two-second cycle takes 60 frames, so 30 frames are half of it; 59
    // give 59/60, about 0.983 blue, which is inside the 0.02 tolerance.
    engine.RunFrames(30);
    EXPECT_NEAR(image->color.r, 0.5f, 0.01f) << "half way after a second";
    engine.RunFrames(29);
    EXPECT_NEAR(image->color.b, 1, 0.02f) << "at the end after about 60 frames";
    engine.RunFrames(2);
    EXPECT_NEAR(image->color.r, 1, 0.02f) << "and back at the start";
    rocker->Close();
    EXPECT_FALSE(image->IsEnabled());
    // The five frames run while the effect is closed; the stored time must not move during them.
    const float kept = rocker->_timeLocal;
    engine.RunFrames(5);
    rocker->Open();
    EXPECT_TRUE(image->IsEnabled());
    EXPECT_FLOAT_EQ(rocker->_timeLocal, kept) << "keeps its place across Close and Open";
}
