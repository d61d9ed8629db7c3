/*
 * Checks three pieces of UI against a simulated screen: fitting to the safe area, a logo canvas
 * that fills the camera's view, and the about panel. SceneTest resets the shared screen and link
 * state around a test and offers Open, which loads a scene and runs one frame, so components have
 * had their first update when the checks begin. The layout tests then change insets, orientation
 * or field of view and step the engine by hand, since the components react during a frame.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/loop/Engine.h"
#include "platform/os/Links.h"
#include "platform/render/Camera.h"
#include "platform/scene/Scene.h"
#include "ui/AboutAppButton.h"
#include "ui/CanvasWithLogoObj.h"
#include "ui/SafeAreaHandler.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;

namespace {

// A scene of one object per test, built inactive so that fields are set before it wakes.
class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen::Reset();
        Links::Reset();
    }
    void TearDown() override {
        Screen::Reset();
        Links::Reset();
    }
    template <class Build> void Open(Build build) {
        Scenes::Register(1, "test", build);
        Scenes::Load(1);
        engine.Step();
    }
    Engine engine;
};

UiRect* Element(SceneObject* parent, const char* name, Vector2 size, Vector2 position) {
    auto* rt = SceneObject::Create(name, &parent->Placement())->Add<UiRect>();
    rt->sizeOffset = size;
    rt->anchorOffset = position;
    return rt;
}

class SafeAreaTest : public SceneTest {
protected:
    void Build(Vector2 screen, float l, float r, float t, float b) {
        Screen::SetResolution(int(screen.x), int(screen.y));
        // Set before the scene opens, so that the handler's first frame already sees these insets.
        Screen::SetSafeAreaInsets(l, r, t, b);
        Open([this] {
            auto* go = SceneObject::Create("Root");
            root = go->Add<UiRect>();
            root->anchorLow = {0, 0};
            root->anchorHigh = {1, 1};
            root->sizeOffset = {0, 0};
            top = Element(go, "Top", {100, 10}, {5, 7});
            bottom = Element(go, "Bottom", {100, 10}, {5, 7});
            both = Element(go, "Both", {100, 10}, {5, 7});
            full = Element(go, "Full", {10, 50}, {5, 7});
            handler = go->Add<SafeAreaHandler>();
            // The element both stands in the two lists, so it grows once for each, and the two
            // opposite shifts cancel out.
            handler->UITop = {top, both};
            handler->UIBottom = {bottom, both};
            handler->UIFullWidth = {full};
        });
    }
    UiRect *root = nullptr, *top = nullptr, *bottom = nullptr, *both = nullptr, *full = nullptr;
    SafeAreaHandler* handler = nullptr;
};

TEST_F(SafeAreaTest, FitsTheRootAndStretchesTheEdges) {
    struct Case {
        const char* name;
        Vector2 screen;
        float l, r, t, b;
        Vector2 anchorLow, anchorHigh;
        // Insets of 64 above and 32 below make an offset of 96: top gets that height and position,
        // while both gets 2 x 96 = 192 and position 0. With 50 + 50 at the sides and 20 + 20 above
        // and below, the larger sum, 100, is used. With nothing above or below, top and bottom
        // keep their size. Full-width elements get twice the lost width: 2 x (40 + 40) = 160.
        Vector2 top, topPos, bottom, bottomPos, both, bothPos, full;
    } cases[] = {
        {"no cut-outs",
         {720, 1280},
         0,
         0,
         0,
         0,
         {0, 0},
         {1, 1},
         {100, 10},
         {5, 7},
         {100, 10},
         {5, 7},
         {100, 10},
         {5, 7},
         {10, 50}},
        {"notch and home bar",
         {720, 1280},
         0,
         0,
         64,
         32,
         {0, 32 / 1280.f},
         {1, 1216 / 1280.f},
         {100, 96},
         {5, 96},
         {100, 96},
         {5, -96},
         {100, 192},
         {5, 0},
         {10, 50}},
        {"narrower only",
         {720, 1280},
         40,
         40,
         0,
         0,
         {40 / 720.f, 0},
         {680 / 720.f, 1},
         {100, 10},
         {5, 7},
         {100, 10},
         {5, 7},
         {100, 10},
         {5, 7},
         {160, 50}},
        {"all sides, larger offset from the width",
         {720, 1280},
         50,
         50,
         20,
         20,
         {50 / 720.f, 20 / 1280.f},
         {670 / 720.f, 1260 / 1280.f},
         {100, 100},
         {5, 100},
         {100, 100},
         {5, -100},
         {100, 200},
         {5, 0},
         {200, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.screen, c.l, c.r, c.t, c.b);
        EXPECT_NEAR(root->anchorLow.x, c.anchorLow.x, 1e-6);
        EXPECT_NEAR(root->anchorLow.y, c.anchorLow.y, 1e-6);
        EXPECT_NEAR(root->anchorHigh.x, c.anchorHigh.x, 1e-6);
        EXPECT_NEAR(root->anchorHigh.y, c.anchorHigh.y, 1e-6);
        EXPECT_EQ(top->sizeOffset, c.top);
        EXPECT_EQ(top->anchorOffset, c.topPos);
        EXPECT_EQ(bottom->sizeOffset, c.bottom);
        EXPECT_EQ(bottom->anchorOffset, c.bottomPos);
        EXPECT_EQ(both->sizeOffset, c.both);
        EXPECT_EQ(both->anchorOffset, c.bothPos);
        EXPECT_EQ(full->sizeOffset, c.full);
        // Repeating the update for the same screen changes nothing: values are set, not added.
        Screen::SetOrientation(ScreenOrientation::PortraitUpsideDown);
        // The step between the two turns matters: the handler acts when a frame finds a new
        // orientation, and without this one the screen would seem never to have turned.
        engine.Step();
        Screen::SetOrientation(ScreenOrientation::Portrait);
        engine.Step();
        EXPECT_EQ(both->sizeOffset, c.both);
        EXPECT_EQ(full->sizeOffset, c.full);
        Screen::Reset();
    }
}

TEST_F(SafeAreaTest, FollowsOrientationChangesOnly) {
    Build({720, 1280}, 0, 0, 64, 0);
    EXPECT_EQ(top->sizeOffset.y, 64);
    // A new inset without an orientation change is not followed.
    Screen::SetSafeAreaInsets(0, 0, 100, 0);
    engine.RunFrames(3);
    EXPECT_EQ(top->sizeOffset.y, 64);
    // Turned to landscape left the notch is on the left: the root narrows, full-width elements widen.
    Screen::SetOrientation(ScreenOrientation::LandscapeLeft);
    engine.Step();
    // The inset of 100, ignored until now, is taken up with the turn and divided by the new width
    // of 1280. Full-width elements then get 2 x 100 = 200.
    EXPECT_NEAR(root->anchorLow.x, 100 / 1280.f, 1e-6);
    EXPECT_EQ(root->anchorLow.y, 0);
    EXPECT_EQ(full->sizeOffset.x, 200);
    EXPECT_EQ(handler->_lastScreenOrientation, ScreenOrientation::LandscapeLeft);
}

class LogoCanvasTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        // Has to follow the base SetUp, which resets the screen and would undo this size.
        Screen::SetResolution(720, 1280);
        Open([this] {
            auto* cam = SceneObject::Create("ARCamera");
            camera = cam->Add<Camera>();
            camera->fieldOfView = 60;
            auto* holder = SceneObject::Create("Holder");
            holder->SetActive(false);
            auto* go = SceneObject::Create("LogoCanvas", &holder->Placement());
            go->Placement().SetParent(&cam->Placement());
            // Cover() reckons with the same depth of 10, so the two must change together.
            go->Placement().positionInParent = {0, 0, 10};
            go->Add<Canvas>()->renderMode = Canvas::RenderMode::InScene;
            rect = go->Add<UiRect>();
            logo = go->Add<CanvasWithLogoObj>();
            logo->arCamera = camera;
            go->SetActive(true);
        });
    }
    // The canvas's world height over the view's height at its depth.
    double Cover() const {
        // The view's height at distance d is 2 d tan(fov / 2). Dividing by 360 halves the angle
        // and turns degrees into radians in one go. At 60 degrees and depth 10 the height is
        // 11.55.
        const double viewHeight = 2 * 10 * std::tan(camera->fieldOfView * M_PI / 360);
        return rect->sizeOffset.y * rect->Placement().scaleInParent.y / viewHeight;
    }
    Camera* camera = nullptr;
    UiRect* rect = nullptr;
    CanvasWithLogoObj* logo = nullptr;
};

TEST_F(LogoCanvasTest, CoversTheViewAndFollowsTheFieldOfViewAndScreen) {
    EXPECT_EQ(logo->Layouts(), 1); // the first frame
    // The canvas is 1.01 x 1.01 = 1.0201 times as high as the view, a margin of about two percent
    // in all.
    EXPECT_NEAR(Cover(), 1.01 * 1.01, 1e-4);
    const Vector3 at = rect->Placement().Position();
    EXPECT_NEAR(at.z, 10, 1e-4);
    engine.RunFrames(3);
    // Frames in which neither the field of view nor the screen changed must not lay out again.
    EXPECT_EQ(logo->Layouts(), 1);
    camera->fieldOfView = 40;
    engine.Step();
    EXPECT_EQ(logo->Layouts(), 2);
    // The view's height has fallen from 11.55 to 7.28, and the canvas has to shrink with it to
    // keep the same ratio.
    EXPECT_NEAR(Cover(), 1.01 * 1.01, 1e-4);
    Screen::SetOrientation(ScreenOrientation::LandscapeLeft);
    engine.Step();
    EXPECT_EQ(logo->Layouts(), 3);
    EXPECT_EQ(logo->_screenSize, (Vector2{1280, 720}));
    EXPECT_NEAR(rect->sizeOffset.x * rect->Placement().scaleInParent.x /
                    (rect->sizeOffset.y * rect->Placement().scaleInParent.y),
                1280.0 / 720, 1e-3);
}

TEST_F(SceneTest, AboutPanelShowsPrivacyButtonNearTheStartAndOpensMarkersEachTime) {
    AboutAppButton* about = nullptr;
    SceneObject* privacy = nullptr;
    Open([&] {
        privacy = SceneObject::Create("Privacy");
        about = SceneObject::Create("About")->Add<AboutAppButton>();
        about->PrivacyPolicyButton = privacy;
    });
    // The limit itself, 0.05, already hides the button. NaN hides it too, which fits a check
    // written as value < limit; the form !(value >= limit) would show it.
    struct Case {
        float value;
        bool shown;
    } cases[] = {{0.0499f, true}, {0.05f, false}, {1, false},
                 {0, true},       {-3, true},     {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const auto& c : cases) {
        about->buttonOn(c.value);
        EXPECT_EQ(privacy->IsActive(), c.shown) << c.value;
    }
    std::vector<std::string> links;
    Links::Opened().Add([&](const LinkRequest& r) { links.push_back(r.link); });
    about->OpenMarkers();
    about->OpenMarkers();
    // Two calls make two requests: a repeated link isn't dropped.
    EXPECT_EQ(links, (std::vector<std::string>{AboutAppButton::MarkersLink, AboutAppButton::MarkersLink}));
}

} // namespace
