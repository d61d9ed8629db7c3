/*
 * Renders small scenes and compares the resulting pixels, covering UI pictures, text, canvas
 * order, the crop of the camera image and the conversion between screen points and the world. Most
 * tests share a fixture with an engine, a grey camera frame and one canvas; they alter components,
 * call Render and then read LastFrame, so a change can be seen only after another Render. Screen
 * is static state, so its resolution is set before rendering and reset afterwards. Layout heights
 * count from the bottom and image rows from the top, which is why expected rows look flipped.
 */
#include "platform/scene/Lifecycle.h"
#include <gtest/gtest.h>

#include "platform/scene/Lifecycle.h"
#include <filesystem>
#include <functional>

#include "platform/scene/Lifecycle.h"
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "TempDir.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/media/VideoDecoder.h"
#include "platform/render/Camera.h"
#include "platform/render/Compositor.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Lifecycle.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;

namespace {

// OpenCV pixels are ordered blue, green, red, while Color is given as red, green, blue, alpha:
// Color {1, 0, 0, 1} has to come out as kRed.
const cv::Vec3b kGrey(100, 100, 100), kRed(0, 0, 255), kBlue(255, 0, 0), kWhite(255, 255, 255);

// A 100 x 200 portrait screen over a flat grey camera frame.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen::Reset();
        Screen::SetResolution(100, 200);
        // A flat frame looks the same under any crop or scale, so a pixel that is not grey must
        // come from the UI.
        frame.image = cv::Mat(480, 640, CV_8UC3, cv::Scalar(kGrey));
        compositor.SetFrameSource([this] { return &frame; });
        canvas = MakeCanvas("Canvas", 0);
    }
    void TearDown() override { Screen::Reset(); }

    SceneObject* MakeCanvas(const char* name, int paintOrder, Transform* parent = nullptr) {
        SceneObject* go = SceneObject::Create(name, parent);
        go->Add<Canvas>()->paintOrder = paintOrder;
        Stretch(go->Add<UiRect>());
        return go;
    }
    // Anchors at the parent's two corners with no size offset make the rectangle equal to the
    // parent's. The anchorOffset is left alone, so a rectangle that was moved earlier must have it
    // zeroed as well.
    static void Stretch(UiRect* rt) {
        rt->anchorLow = {0, 0};
        rt->anchorHigh = {1, 1};
        rt->sizeOffset = {0, 0};
    }
    // An 80 x 40 element whose rectangle is x 10..90 and, counted from the bottom, y 130..170: rows 30..70.
    template <class G> G* Element(SceneObject* parent, Color color, const char* name = "Element") {
        SceneObject* go = SceneObject::Create(name, &parent->Placement());
        auto* rt = go->Add<UiRect>();
        rt->sizeOffset = {80, 40};
        // The anchors keep their defaults, which put the rectangle about its parent's centre. On
        // the full canvas that is (50, 100); the offset lifts it to (50, 150), and half the height
        // either way gives 130 to 170. Subtracting from the screen height of 200 turns these into
        // rows 30 to 70.
        rt->anchorOffset = {0, 50};
        auto* g = go->Add<G>();
        g->color = color;
        return g;
    }
    cv::Vec3b At(int x, int y) { return compositor.LastFrame().at<cv::Vec3b>(y, x); }
    // Pixels of the region that differ from colour.
    int Wrong(cv::Rect region, cv::Vec3b colour) {
        // A fill of 1 leaves a strip of width 0 to check, which counts as having no wrong pixels.
        if (region.empty())
            return 0;
        cv::Mat hit;
        // Equal lower and upper bounds demand an exact match in all three channels, so even a
        // slight blend counts as wrong.
        cv::inRange(compositor.LastFrame()(region), cv::Scalar(colour), cv::Scalar(colour), hit);
        return region.area() - cv::countNonZero(hit);
    }

    // Members are built in this order and destroyed in reverse: the engine is there before SetUp
    // creates the canvas, and the compositor goes before the frame its source points to.
    Engine engine{{.fixedStep = true, .fps = 30}};
    CameraFrame frame;
    Compositor compositor;
    SceneObject* canvas = nullptr;
};

// Where Element lands when its parent fills the screen, in image rows counted from the top.
const cv::Rect kElement(10, 30, 80, 40);

} // namespace

TEST_F(UiTest, ImageFillsItsRectangleFromTheLeftByFill) {
    auto* image = Element<Image>(canvas, {1, 0, 0, 1});
    for (float fill : {1.0f, 0.5f, 0.25f, 0.0f}) {
        SCOPED_TRACE(fill);
        image->fill = fill;
        compositor.Render();
        // The widths are 80, 40, 20 and 0. At 0.25 the red covers columns 10 to 29 and the
        // camera's grey shows from column 30.
        const int filled = int(80 * fill);
        if (filled > 0) {
            EXPECT_EQ(Wrong({10, 30, filled, 40}, kRed), 0);
        }
        EXPECT_EQ(Wrong({10 + filled, 30, 80 - filled, 40}, kGrey), 0);
        // Around the rectangle: camera image.
        EXPECT_EQ(Wrong({0, 0, 100, 30}, kGrey), 0);
        EXPECT_EQ(Wrong({0, 70, 100, 130}, kGrey), 0);
        EXPECT_EQ(Wrong({0, 30, 10, 40}, kGrey), 0);
    }
    // A sprite is cut, not squeezed: half filled shows the sprite's left half only.
    cv::Mat halves(10, 20, CV_8UC3, cv::Scalar(kRed));
    // The 20 x 10 sprite is enlarged four times, so the edge between red and blue falls on column
    // 50.
    halves(cv::Rect(10, 0, 10, 10)).setTo(cv::Scalar(kBlue));
    image->sprite = std::make_shared<Texture>(halves);
    image->color = Color::White();
    image->fill = 0.5f;
    compositor.Render();
    // Squeezing the whole sprite into the half width would turn columns 30 to 49 blue.
    EXPECT_EQ(Wrong({10, 30, 40, 40}, kRed), 0);
    EXPECT_EQ(Wrong({50, 30, 40, 40}, kGrey), 0);
    image->fill = 1;
    compositor.Render();
    // Columns 48 to 51 are left out, since smooth scaling mixes the two colours about the edge.
    EXPECT_EQ(Wrong({10, 30, 38, 40}, kRed), 0);
    EXPECT_EQ(Wrong({52, 30, 38, 40}, kBlue), 0);
}

TEST_F(UiTest, OpacityMultipliesColourAlphaAndEveryCanvasGroupAbove) {
    SceneObject* panel = SceneObject::Create("Panel", &canvas->Placement());
    Stretch(panel->Add<UiRect>());
    auto* image = Element<Image>(panel, Color::White());
    struct Case {
        float canvasGroup, panelGroup, colourAlpha;
    } cases[] = {{1, 1, 1}, {0.5f, 1, 1}, {1, 0.5f, 0.5f}, {0.5f, 0.5f, 1}, {0, 1, 1}, {1, 1, 0}};
    auto* outer = canvas->Add<GroupOpacity>();
    auto* inner = panel->Add<GroupOpacity>();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.canvasGroup << " x " << c.panelGroup << " x " << c.colourAlpha);
        outer->alpha = c.canvasGroup;
        inner->alpha = c.panelGroup;
        image->color.a = c.colourAlpha;
        compositor.Render();
        // White over grey 100 adds 155 times the combined opacity. For 1 x 0.5 x 0.5 that is 0.25,
        // giving 138.75; the tolerance of 1.5 leaves room for rounding.
        const double a = c.canvasGroup * c.panelGroup * c.colourAlpha;
        cv::Vec3b p = At(50, 50);
        EXPECT_NEAR(p[0], 100 + 155 * a, 1.5);
        EXPECT_EQ(p[0], p[1]);
        // This point lies inside the stretched panel but below the image. The panel has no graphic
        // of its own, so its opacity must not touch the camera picture.
        EXPECT_EQ(At(50, 100), kGrey);
    }
}

TEST_F(UiTest, CanvasesStackByPaintOrderThenSceneOrder) {
    struct Case {
        // With equal orders the canvas created later lies on top. Otherwise the higher order wins,
        // even when that canvas was created first, as with 1 over 0.
        int firstOrder, secondOrder;
        cv::Vec3b onTop;
    } cases[] = {{0, 0, kBlue}, {1, 0, kRed}, {-1, 0, kBlue}, {0, -5, kRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.firstOrder << " / " << c.secondOrder);
        SceneObject* first = MakeCanvas("First", c.firstOrder);
        Element<Image>(first, {1, 0, 0, 1});
        SceneObject* second = MakeCanvas("Second", c.secondOrder);
        Element<Image>(second, {0, 0, 1, 1});
        compositor.Render();
        EXPECT_EQ(Wrong(kElement, c.onTop), 0);
        Destroy(first);
        Destroy(second);
        // Destroyed objects stay pending until this call, and no engine step runs between cases,
        // so earlier canvases could otherwise still be painted in the next one.
        SceneWorld::Current().DestroyPendingNow();
    }
}

TEST_F(UiTest, WithinACanvasChildrenCoverParentsAndHiddenPartsDrawNothing) {
    auto* back = Element<Image>(canvas, {1, 0, 0, 1}, "Back");
    auto* front = Element<Image>(&back->Object(), {0, 0, 1, 1}, "Front");
    front->Find<UiRect>()->anchorOffset = {0, 0};
    front->Find<UiRect>()->anchorLow = {0, 0};
    // Anchors from 0 to 0.5 across the parent's width of 80 give the front image the left 40
    // columns, 10 to 49, at full height.
    front->Find<UiRect>()->anchorHigh = {0.5f, 1};
    front->Find<UiRect>()->sizeOffset = {0, 0};
    compositor.Render();
    EXPECT_EQ(Wrong({10, 30, 40, 40}, kBlue), 0);
    EXPECT_EQ(Wrong({50, 30, 40, 40}, kRed), 0);

    // Disabling the component hides this image alone, so the parent's red shows where it was.
    front->SetEnabled(false);
    compositor.Render();
    EXPECT_EQ(Wrong(kElement, kRed), 0);
    // Deactivating the object, unlike disabling a component, takes its children with it.
    back->Object().SetActive(false);
    compositor.Render();
    EXPECT_EQ(Wrong({0, 0, 100, 200}, kGrey), 0);
    // The back image is switched on again so that the grey result below is due to the disabled
    // canvas alone.
    back->Object().SetActive(true);
    canvas->Find<Canvas>()->SetEnabled(false);
    compositor.Render();
    EXPECT_EQ(Wrong({0, 0, 100, 200}, kGrey), 0);
}

TEST_F(UiTest, RawImageShowsItsTextureScaledToTheRectangle) {
    cv::Mat picture(4, 8, CV_8UC3, cv::Scalar(kRed));
    picture(cv::Rect(0, 2, 8, 2)).setTo(cv::Scalar(kBlue)); // bottom half blue
    auto* raw = Element<RawImage>(canvas, Color::White());
    raw->texture = std::make_shared<Texture>(picture);
    compositor.Render();
    // Scaled up smoothly: only the rows about the middle mix the two.
    EXPECT_EQ(Wrong({10, 30, 80, 15}, kRed), 0);
    // The picture is enlarged ten times, so the centres of its two middle rows fall at heights 45
    // and 55 on the screen. The blend lies between them, and the checks cover rows 30 to 44 and 55
    // to 69.
    EXPECT_EQ(Wrong({10, 55, 80, 15}, kBlue), 0);
    // Tinted by its colour; without a texture it is the colour alone.
    raw->color = {0, 1, 1, 1};
    // Without a texture, red 0, green 1 and blue 1 should give the plain pixel (255, 255, 0) in
    // blue, green, red order.
    raw->texture.reset();
    compositor.Render();
    EXPECT_EQ(Wrong(kElement, cv::Vec3b(255, 255, 0)), 0);
}

TEST_F(UiTest, TextInksInsideItsRectangleInItsColourAndGrowsWithFontSize) {
    auto* text = Element<Text>(canvas, {1, 0, 0, 1});
    text->text = "<b>Hi</b> there";
    auto inkRows = [&] {
        cv::Mat hit;
        // Searches the whole frame for pixels that are not grey, not just the element, so that ink
        // spilling outside the rectangle enlarges the box.
        cv::inRange(compositor.LastFrame(), cv::Scalar(kGrey), cv::Scalar(kGrey), hit);
        cv::Mat ink = hit == 0;
        cv::Rect box = cv::boundingRect(ink);
        return box;
    };
    text->fontSize = 12;
    compositor.Render();
    cv::Rect small = inkRows();
    text->fontSize = 24;
    compositor.Render();
    cv::Rect large = inkRows();
    for (const cv::Rect& box : {small, large}) {
        ASSERT_GT(box.area(), 0);
        // The intersection equals the box only when the box lies wholly inside the element.
        EXPECT_EQ(box & kElement, box) << "ink outside the text's rectangle";
    }
    // Doubling the font size should roughly double the height; asking for more than one and a half
    // times allows for rounding to whole pixels.
    EXPECT_GT(large.height, small.height * 3 / 2);
    // The strongest ink is the text's colour; the tags are not drawn as characters.
    // The strongest ink is the text's colour.
    std::vector<cv::Mat> channels;
    cv::split(compositor.LastFrame(), channels);
    double redness = 0;
    cv::Point strongest;
    // Red minus blue is 0 on the grey background and greatest where the red text covers a pixel
    // most fully, so the maximum avoids the blended edges of the letters.
    cv::minMaxLoc(channels[2] - channels[0], nullptr, &redness, nullptr, &strongest);
    cv::Vec3b ink = At(strongest.x, strongest.y);
    EXPECT_GT(ink[2], 220);
    EXPECT_LT(ink[0], 40);
    text->text = "Hi there";
    compositor.Render();
    // The large box was measured with the bold tags in the text. An identical box without them
    // shows that the tags take up no room.
    EXPECT_EQ(inkRows(), large);
}

TEST(CameraImage, FillsTheScreenKeepingItsAspectWithACentreCrop) {
    // Frames whose pixels tell where they came from: blue grows with x, red with y.
    struct Case {
        cv::Size frame, screen;
    } cases[] = {{{640, 480}, {360, 640}},
                 {{480, 640}, {640, 360}},
                 {{640, 360}, {1280, 720}},
                 {{320, 240}, {320, 240}}};
    Engine engine{{.fixedStep = true, .fps = 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frame << " on " << c.screen);
        Screen::Reset();
        // The resolution is given with the shorter side as width, and the orientation then decides
        // which side lies across. The assertion on the width confirms the turn before anything is
        // painted.
        Screen::SetResolution(std::min(c.screen.width, c.screen.height),
                              std::max(c.screen.width, c.screen.height));
        Screen::SetOrientation(c.screen.width > c.screen.height ? ScreenOrientation::LandscapeLeft
                                                                : ScreenOrientation::Portrait);
        ASSERT_EQ(Screen::Width(), c.screen.width);
        CameraFrame frame;
        frame.image = cv::Mat(c.frame, CV_8UC3);
        // Both ramps run from 0 at the first pixel to 255 at the last, so a colour can be turned
        // back into a frame position.
        for (int y = 0; y < c.frame.height; ++y)
            for (int x = 0; x < c.frame.width; ++x)
                frame.image.at<cv::Vec3b>(y, x) = {uchar(x * 255 / (c.frame.width - 1)), 0,
                                                   uchar(y * 255 / (c.frame.height - 1))};
        Compositor compositor;
        compositor.SetFrameSource([&] { return &frame; });
        const cv::Mat& screen = compositor.Render();
        ASSERT_EQ(screen.size(), c.screen);
        // The larger ratio covers the screen in both directions. For 640 x 480 on 360 x 640 the
        // ratios are 0.5625 and 1.333; the larger leaves 270 frame columns visible, so the crop
        // starts at column 185 and row 0.
        const double s =
            std::max(double(c.screen.width) / c.frame.width, double(c.screen.height) / c.frame.height);
        const double x0 = (c.frame.width - c.screen.width / s) / 2,
                     y0 = (c.frame.height - c.screen.height / s) / 2;
        for (cv::Point p : {cv::Point(0, 0), cv::Point(c.screen.width - 1, c.screen.height - 1),
                            cv::Point(c.screen.width / 2, c.screen.height / 3)}) {
            // Half a pixel is added because a pixel's colour belongs to its centre. In the first
            // case, screen column 0 looks at frame position 185.375.
            const double fx = x0 + (p.x + 0.5) / s, fy = y0 + (p.y + 0.5) / s;
            cv::Vec3b px = screen.at<cv::Vec3b>(p);
            // Turns the blue value back into a frame column. With 640 columns one colour step
            // spans about 2.5 of them, so the tolerance has to exceed that.
            EXPECT_NEAR(px[0] * (c.frame.width - 1) / 255.0, fx, 3.5) << p;
            EXPECT_NEAR(px[2] * (c.frame.height - 1) / 255.0, fy, 3.5) << p;
        }
        // The mapping the compositor reports agrees with the picture.
        cv::Vec3d mapped =
            compositor.FrameToScreen() * cv::Vec3d(c.frame.width / 2.0, c.frame.height / 2.0, 1);
        // The crop is centred, so the middle of the frame must land on the middle of the screen
        // whatever the scale.
        EXPECT_NEAR(mapped[0], c.screen.width / 2.0, 1.0);
        EXPECT_NEAR(mapped[1], c.screen.height / 2.0, 1.0);
    }
    // No frame: black.
    Compositor blind;
    blind.SetFrameSource([] { return nullptr; });
    // countNonZero accepts a single channel, hence the reshape; one lit channel anywhere would
    // fail the check.
    EXPECT_EQ(cv::countNonZero(blind.Render().reshape(1)), 0);
    Screen::Reset();
}

TEST(Camera, ScreenPointsAtADepthLieOnThePinholesRays) {
    Screen::Reset();
    Screen::SetResolution(720, 1280);
    Engine engine{{.fixedStep = true, .fps = 30}};
    SceneObject* go = SceneObject::Create("ARCamera");
    go->Placement().positionInParent = {1, 2, 3};
    go->Placement().rotationInParent = Quaternion::Euler(0, 90, 0); // looking along world +x
    go->Placement().scaleInParent = {2, 2, 2};                      // does not change the view
    auto* camera = go->Add<Camera>();
    camera->fieldOfView = 60;
    camera->isMain = true;
    EXPECT_EQ(Camera::Main(), camera);
    ASSERT_EQ(Camera::All().size(), 1u);

    const float z = 10, W = 720, H = 1280;
    auto near = [](Vector3 a, Vector3 b) {
        // Sums the differences of the three coordinates, so the tolerance bounds their total
        // error.
        return std::abs(a.x - b.x) + std::abs(a.y - b.y) + std::abs(a.z - b.z) < 1e-3f;
    };
    Vector3 f = camera->Forward();
    EXPECT_TRUE(near(f, {1, 0, 0}));
    Vector3 centre = camera->ScreenToWorldPoint({W / 2, H / 2, z});
    // The camera stands at (1, 2, 3) and looks along +x, so ten units ahead is (11, 2, 3). A scale
    // of 2 leaking into the result would move this point.
    EXPECT_TRUE(near(centre, {11, 2, 3}));
    // Half height at depth z is z tan(fov / 2); half width follows the screen's aspect.
    const float halfHeight = z * std::tan(30.0f * float(M_PI) / 180), halfWidth = halfHeight * W / H;
    // Screen y grows upwards, so y = H is the top edge. With a field of view of 60 degrees the
    // half height at depth 10 is about 5.77, and the half width 5.77 x 720 / 1280, about 3.25.
    Vector3 top = camera->ScreenToWorldPoint({W / 2, H, z});
    Vector3 right = camera->ScreenToWorldPoint({W, H / 2, z});
    EXPECT_TRUE(near(top, {11, 2 + halfHeight, 3}));
    // Turned a quarter about y, the camera's right is world -z.
    EXPECT_TRUE(near(right, {11, 2, 3 - halfWidth}));
    // The two conversions must undo each other, with the depth of 5 coming back in z.
    Vector3 back = camera->WorldToScreenPoint(camera->ScreenToWorldPoint({100, 200, 5}));
    EXPECT_NEAR(back.x, 100, 1e-2);
    EXPECT_NEAR(back.y, 200, 1e-2);
    EXPECT_NEAR(back.z, 5, 1e-4);

    // isMain is still set, yet a disabled camera is neither the main one nor in the list.
    camera->SetEnabled(false);
    EXPECT_EQ(Camera::Main(), nullptr);
    EXPECT_TRUE(Camera::All().empty());
    Screen::Reset();
}

TEST_F(UiTest, InSceneCanvasPlacedToCoverTheCameraViewCoversTheScreen) {
    SceneObject* camObject = SceneObject::Create("Camera");
    auto* camera = camObject->Add<Camera>();
    camera->isMain = true;
    camera->fieldOfView = 50;
    SceneObject* logo = SceneObject::Create("LogoCanvas", &camObject->Placement());
    logo->Add<Canvas>()->renderMode = Canvas::RenderMode::InScene;
    auto* rt = logo->Add<UiRect>();
    // Laid out as the logo canvas does: centred at depth z, scaled 1 / screen, sized to the view x 1.01.
    const float z = 10, W = 100, H = 200;
    logo->Placement().positionInParent = {0, 0, z};
    Vector3 c = camera->ScreenToWorldPoint({W / 2, H / 2, z});
    // Half the view's size at depth z is measured from the centre to an edge. The camera is not
    // turned, so width lies along x and height along y.
    float halfW = std::abs(camera->ScreenToWorldPoint({W, H / 2, z}).x - c.x);
    float halfH = std::abs(camera->ScreenToWorldPoint({W / 2, H, z}).y - c.y);
    logo->Placement().scaleInParent = Vector3{1 / W, 1 / H, 1} * 1.01f;
    // The rectangle is sized in canvas units that the scale divides by W and H again. The factor
    // 1.01 is applied in both places, so the canvas ends up about 1.0201 times the view and
    // overlaps the screen edges slightly.
    rt->sizeOffset = Vector2{2 * halfW * W, 2 * halfH * H} * 1.01f;
    SceneObject* picture = SceneObject::Create("Logo", &logo->Placement());
    Stretch(picture->Add<UiRect>());
    picture->Add<Image>()->color = {0, 0, 1, 1};
    // A corner badge: the top-right quarter of the canvas.
    SceneObject* badge = SceneObject::Create("Badge", &logo->Placement());
    auto* brt = badge->Add<UiRect>();
    // Anchors from the middle to the far corner give the upper right quarter. Created after the
    // full picture, the badge is painted over it.
    brt->anchorLow = {0.5f, 0.5f};
    brt->anchorHigh = {1, 1};
    brt->sizeOffset = {0, 0};
    badge->Add<Image>()->color = {1, 0, 0, 1};
    compositor.Render();
    // The three regions stay ten pixels clear of the badge's lower edge near row 100 and five of
    // its left edge near column 50, as the oversized canvas shifts the edges a little.
    EXPECT_EQ(Wrong({0, 110, 100, 90}, kBlue), 0);
    EXPECT_EQ(Wrong({0, 0, 45, 200}, kBlue), 0);
    EXPECT_EQ(Wrong({55, 0, 45, 90}, kRed), 0);
}

// The UI's pictures are prepared once and kept between frames: every change to what they show (another
// picture, one drawn over in place, a new size, tint or opacity, another text) shows in the very next
// frame, exactly as a compositor that kept nothing paints it.
TEST_F(UiTest, KeptUiPicturesFollowEveryChangeOfPictureSizeAndTint) {
    auto spot = [](cv::Scalar ink) {
        // The ellipse lies on a clear background with smoothed edges, so its rim has partial
        // opacity and a mistake in blending or scaling would show.
        cv::Mat m(30, 60, CV_8UC4, cv::Scalar(0, 0, 0, 0));
        cv::ellipse(m, {30, 15}, {26, 11}, 0, 0, 360, ink, -1, cv::LINE_AA);
        return m;
    };
    auto* panel = Element<Image>(canvas, {0.9f, 0.9f, 1, 0.5f}, "Panel");
    Stretch(panel->Find<UiRect>());
    // Stretch does not clear the offset that Element set, and the panel would otherwise sit 50
    // pixels too high.
    panel->Find<UiRect>()->anchorOffset = {0, 0};
    auto* group = panel->Object().Add<GroupOpacity>();
    auto* sprite = Element<Image>(&panel->Object(), Color::White(), "Sprite");
    sprite->sprite = std::make_shared<Texture>(spot(cv::Scalar(250, 40, 40, 255)));
    auto* tinted = Element<Image>(&panel->Object(), {1, 0.5f, 0.2f, 0.9f}, "Tinted");
    tinted->Find<UiRect>()->anchorOffset = {0, -40};
    // Held in a variable because a later change draws into it. Copies of a cv::Mat share their
    // pixels, and that change relies on the drawing reaching the texture this way.
    cv::Mat drawn = spot(cv::Scalar(30, 200, 90, 200));
    tinted->sprite = std::make_shared<Texture>(drawn);
    auto* text = Element<Text>(&panel->Object(), {0.1f, 0.1f, 0.6f, 1}, "Text");
    text->Find<UiRect>()->anchorOffset = {0, -80};
    text->text = "Kept";
    text->fontSize = 20;
    auto uncached = [this] {
        // A new compositor has nothing kept from earlier frames, so its picture is the reference.
        // It is cloned because the compositor ends with this call.
        Compositor fresh;
        fresh.SetFrameSource([this] { return &frame; });
        return fresh.Render().clone();
    };
    auto same = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        return cv::countNonZero(diff.reshape(1)) == 0;
    };
    compositor.Render();
    // The first Render prepares the pictures and the second can reuse them; comparing the second
    // with a fresh compositor tests that reuse.
    cv::Mat last = compositor.Render().clone(); // painted from what was kept
    ASSERT_TRUE(same(last, uncached()));
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"another picture of the same size",
         [&] { sprite->sprite->SetImage(spot(cv::Scalar(40, 40, 250, 255))); }},
        {"the picture drawn over in place",
         [&] {
             cv::circle(drawn, {30, 15}, 8, cv::Scalar(255, 255, 255, 255), -1);
             // Drawing into the pixels does not notify the texture, so the change has to be
             // announced for the kept picture to be renewed.
             tinted->sprite->MarkChanged();
         }},
        {"a larger rectangle",
         [&] {
             sprite->Find<UiRect>()->sizeOffset = {90, 50};
         }},
        {"another tint",
         [&] {
             tinted->color = {0.2f, 0.6f, 1, 0.9f};
         }},
        {"another opacity", [&] { group->alpha = 0.6f; }},
        {"another text", [&] { text->text = "Changed"; }},
        {"the panel made opaque",
         [&] {
             // The changes add up, and the group was lowered to 0.6 above, so both values must
             // return to 1 before the panel hides the camera picture.
             panel->color.a = 1;
             group->alpha = 1;
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        const cv::Mat now = compositor.Render().clone();
        // Two checks are needed: the frame must differ from the one before, and it must equal a
        // fresh rendering, which catches a change that is applied in part.
        EXPECT_FALSE(same(now, last)) << "the change does not show";
        EXPECT_TRUE(same(now, uncached()));
        last = now;
    }
    // Under the opaque panel the camera picture is left unpainted, yet still placed for what lies on it.
    EXPECT_EQ(Wrong({0, 0, 100, 20}, cv::Vec3b(255, 229, 229)), 0);
    // The 640 x 480 frame on a 100 x 200 screen has ratios of about 0.156 and 0.417; covering the
    // screen takes the larger, 200 / 480.
    EXPECT_NEAR(compositor.FrameToScreen()(0, 0), 200.0 / 480, 1e-9);
}

namespace {

TEST_F(UiTest, ALayerInsideACanvasIsPaintedByItsOwnOrder) {
    // The canvas (order 0) holds a blue layer of order 5; a canvas of order 2 paints red at the same place.
    SceneObject* layer = MakeCanvas("Layer", 5, &canvas->Placement());
    // With this set, the layer's own order of 5 places it above the separate canvas of order 2,
    // although the canvas that holds it has order 0.
    layer->Find<Canvas>()->ownPaintOrder = true;
    Element<Image>(layer, {0, 0, 1, 1});
    Element<Image>(MakeCanvas("Over", 2), {1, 0, 0, 1});
    engine.Step();
    compositor.Render();
    EXPECT_EQ(Wrong(kElement, kBlue), 0);
    // Without its own order it is painted with its canvas, under the red one.
    layer->Find<Canvas>()->ownPaintOrder = false;
    // The layer's order of 5 no longer counts; it follows its parent's 0, which is below 2.
    compositor.Render();
    EXPECT_EQ(Wrong(kElement, kRed), 0);
}

} // namespace
