/*
 * Checks that content placed in target space ends up on the right screen pixels. The first test
 * feeds hand-made homographies straight to the projection. The others build a `TargetWorld`, hang
 * planes, sprites or a canvas below its template, run the engine until the target is tracked, and
 * then sample the compositor's last frame. Expected positions come from the tracker's homography
 * or corners, carried on to the screen by the compositor's own frame-to-screen matrix. Content is
 * added before tracking starts, and a picture that must outlive another render is cloned first.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTarget.h"
#include "platform/ar/ImageTracker.h"
#include "platform/ar/SyntheticSequences.h"
#include "platform/loop/Engine.h"
#include "platform/render/Compositor.h"
#include "platform/render/Renderer.h"
#include "platform/render/TargetSpace.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;
using namespace Tovrel::Senvale::Platform::TrackerScenes;

namespace {

// OpenCV pixels are in BGR order, so red is the last channel here.
const cv::Vec3b kRed(0, 0, 255), kBlue(255, 0, 0), kGreen(0, 255, 0), kWhite(255, 255, 255);

// Quadrants: top-left red, top-right blue, bottom-left green, bottom-right white.
std::shared_ptr<Texture> Quadrants() {
    // `cv::Mat` takes rows before columns, while `cv::Rect` takes x, y, width, height. The picture
    // is therefore 96 wide and 64 high, and each quadrant is 48 x 32.
    cv::Mat m(64, 96, CV_8UC3);
    m(cv::Rect(0, 0, 48, 32)).setTo(cv::Scalar(kRed));
    m(cv::Rect(48, 0, 48, 32)).setTo(cv::Scalar(kBlue));
    m(cv::Rect(0, 32, 48, 32)).setTo(cv::Scalar(kGreen));
    m(cv::Rect(48, 32, 48, 32)).setTo(cv::Scalar(kWhite));
    return std::make_shared<Texture>(m);
}

std::shared_ptr<Texture> Solid(cv::Vec3b c) {
    return std::make_shared<Texture>(cv::Mat(8, 8, CV_8UC3, cv::Scalar(c)));
}

// The material shares ownership of the texture, so a test can keep its own pointer and change the
// picture after the plane has been set up.
std::shared_ptr<Material> Plain(std::shared_ptr<Texture> t,
                                std::string_view shader = ShaderNames::PlainPicture) {
    auto m = std::make_shared<Material>(shader);
    m->picture = std::move(t);
    return m;
}

// The real path: a synthetic camera behind the AR camera, the tracker following it, a target with an
// augmentation template, the compositor on the engine. The target sits still, slightly tilted.
struct TargetWorld {
    // Members are destroyed in reverse order, so the compositor, declared further down, goes
    // before the engine it is attached to.
    Engine engine{{.fixedStep = true, .fps = 30}};
    SceneObject* targetObject = nullptr;
    SceneObject* content = nullptr; // the template
    ImageTarget* target = nullptr;
    Compositor compositor;
    // Height over width of the target image. The target is 1 unit wide in target space, so this is
    // also its height there.
    double aspect = 0;

    explicit TargetWorld(double tiltX = 15) {
        // Screen settings are static, so a world starts from a reset and does not depend on what
        // ran before. The portrait 360 x 640 screen differs in shape from the 640 x 480 camera
        // frame, so frame and screen pixels are not interchangeable.
        Screen::Reset();
        Screen::SetResolution(360, 640);
        Screen::SetOrientation(ScreenOrientation::Portrait);
        SyntheticScene scene = TrackerScenes::Scene({640, 480}, 400, 5);
        SyntheticTarget t = Target("poster", 77, {400, 300});
        t.path = {At(0, 320, 240, 0.35, 8, tiltX, -10)}; // well inside the part of the frame the screen shows
        scene.targets.push_back(t);
        aspect = 300.0 / 400.0;

        SceneObject* cameraObject = SceneObject::Create("ARCamera");
        cameraObject->Add<ARCamera>()->UseSources(std::make_unique<SyntheticCameraSource>(scene));
        SceneObject* service = SceneObject::Create("Tracking");
        auto* tracker = service->Add<ImageTracker>();
        std::string error;
        // gtest's fatal assertions cannot be used in a constructor, so a failed registration is
        // thrown and stops the test that way.
        if (!tracker->AddTarget("poster", scene.targets[0].image, error))
            throw std::runtime_error(error);

        targetObject = SceneObject::Create("PosterTarget");
        target = targetObject->Add<ImageTarget>();
        // Must be the name given to `AddTarget` above; it ties this object to the image the
        // tracker looks for.
        target->targetName = "poster";
        content = SceneObject::Create("Content", &targetObject->Placement());
        // The template is inactive while the tests fill it, so components added below it are not
        // woken yet.
        content->SetActive(false);
        target->augmentationTemplate = content;
        compositor.Attach(engine);
    }
    // Runs before the members are destroyed, and keeps this world's resolution and orientation
    // from reaching the next test.
    ~TargetWorld() { Screen::Reset(); }

    // Adds a mesh below the template, with its placement in target space: x runs along the width,
    // z up the image, y off the printed side. With a 400 x 300 target, a plane scaled {1, 1, 0.75}
    // covers it exactly.
    SceneObject* AddPlane(const char* name, std::shared_ptr<Material> m, Vector3 scale,
                          Quaternion rotation = Quaternion::Identity(), MeshKind mesh = MeshKind::Plane,
                          Vector3 position = {}) {
        SceneObject* go = SceneObject::Create(name, &content->Placement());
        go->Placement().scaleInParent = scale;
        go->Placement().rotationInParent = rotation;
        go->Placement().positionInParent = position;
        auto* r = go->Add<MeshRenderer>();
        r->mesh = mesh;
        r->SetFirstMaterial(std::move(m));
        return go;
    }

    // Call this after adding the content. The assertions end only this helper and not the calling
    // test, because a fatal gtest failure returns from the function it stands in.
    void RunUntilTracked() {
        ASSERT_TRUE(engine.RunUntil([&] { return target->IsTracked(); }, 30));
        engine.RunFrames(5); // let the pose settle
        // Tracking must also have survived the settling frames, since the tests read the
        // homography and corners right after this.
        ASSERT_TRUE(target->IsTracked());
    }

    // Built anew on each call from the current homography and the latest camera frame, so it fits
    // only the frame just run. The target has to be tracked. `EXPECT_TRUE` is used because a fatal
    // assertion cannot stand in a function that returns a value.
    TargetProjection Projection() const {
        auto p = TargetProjection::Make(target->Homography(), target->ImageSize(),
                                        ARCamera::Current()->LatestFrame().image.size());
        EXPECT_TRUE(p.has_value());
        return *p;
    }

    // Screen pixel where a point of target space is drawn.
    cv::Point ScreenPixel(Vector3 p) const {
        // Two steps: target space to camera-frame pixels, then the compositor's 3 x 3 matrix to
        // the screen, with a division by the third coordinate.
        auto f = Projection().ToFrame(p);
        EXPECT_TRUE(f.has_value());
        cv::Vec3d s = compositor.FrameToScreen() * cv::Vec3d(f->x, f->y, 1);
        // `floor` gives the pixel that contains the point and keeps the bounds check honest: -0.4
        // becomes -1 and is reported, where a plain cast would give 0 and pass.
        cv::Point px(int(std::floor(s[0] / s[2])), int(std::floor(s[1] / s[2])));
        EXPECT_TRUE(cv::Rect(0, 0, Screen::Width(), Screen::Height()).contains(px)) << px;
        return px;
    }

    // Uses the tracker's corners and not `TargetProjection`, so coverage checks do not lean on the
    // projection that other tests examine. Coordinates stay fractional, as the distance test needs
    // them.
    std::vector<cv::Point2f> ScreenQuad() const {
        std::vector<cv::Point2f> quad;
        for (auto c : target->Corners()) {
            cv::Vec3d s = compositor.FrameToScreen() * cv::Vec3d(c.x, c.y, 1);
            quad.emplace_back(float(s[0] / s[2]), float(s[1] / s[2]));
        }
        return quad;
    }

    // The same frame again with the augmentation's renderers switched off: the camera image alone.
    cv::Mat CameraOnly() {
        // Only renderers that were on are remembered, so the second loop cannot switch on one that
        // a test had left off.
        std::vector<Renderer*> on;
        for (auto* r : target->AugmentationObject()->FindAllBelow<Renderer>())
            if (r->IsEnabled()) {
                r->SetEnabled(false);
                on.push_back(r);
            }
        // The engine is not stepped, so camera frame and pose stay those of the last frame. A
        // `cv::Mat` copy shares its pixels, hence the clone.
        cv::Mat picture = compositor.Render().clone();
        for (auto* r : on)
            r->SetEnabled(true);
        return picture;
    }
};

// The wrong counts are part of the totals beside them. Pixels in the band along the edges are in
// neither total, so the two do not add up to the whole screen.
struct Coverage {
    int insideWrong = 0, inside = 0, outsideWrong = 0, outside = 0;
};

// Inside the quad (3 px in from its edges) every pixel must be `colour`; outside (3 px away) the screen
// must be the camera image.
Coverage Check(const cv::Mat& screen, const cv::Mat& cameraOnly, const std::vector<cv::Point2f>& quad,
               cv::Vec3b colour) {
    Coverage c;
    for (int y = 0; y < screen.rows; ++y)
        for (int x = 0; x < screen.cols; ++x) {
            // With `true` the result is a signed distance in pixels, positive inside the quad. The
            // half added to x and y measures from the pixel's centre. A pixel at distance 2 is
            // skipped, since edge pixels may mix both colours.
            double d = cv::pointPolygonTest(quad, cv::Point2f(x + 0.5f, y + 0.5f), true);
            if (d > 3) {
                ++c.inside;
                // The comparison is exact in all three channels and adds 0 or 1.
                c.insideWrong += screen.at<cv::Vec3b>(y, x) != colour;
            } else if (d < -3) {
                ++c.outside;
                c.outsideWrong += screen.at<cv::Vec3b>(y, x) != cameraOnly.at<cv::Vec3b>(y, x);
            }
        }
    return c;
}

} // namespace

TEST(TargetSpace, PlanePointsFollowTheHomographyAndTheNormalFacesTheCamera) {
    // A target seen face-on, upright, 200 px wide at the frame centre, and the same mirrored.
    const cv::Size image(400, 300), frame(640, 480);
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored ? "mirrored view" : "plain view");
        double sx = mirrored ? -0.5 : 0.5;
        // Scales by one half and moves the image centre (200, 150) to the frame centre (320, 240).
        // Image corner (0, 0) lands on (220, 165) in the plain view and on (420, 165) in the
        // mirrored one.
        cv::Matx33d h(sx, 0, 320 - sx * 200, 0, 0.5, 240 - 0.5 * 150, 0, 0, 1);
        auto p = TargetProjection::Make(h, image, frame);
        ASSERT_TRUE(p.has_value());
        // Both axes are measured in image widths: x = -0.5 is pixel column 0, and z = 0.375 is the
        // top row because 0.375 * 400 = 150 pixels above the centre. Larger z means a smaller row
        // number.
        struct Case {
            Vector3 point;
            cv::Point2d imagePixel;
        } cases[] = {{{-0.5f, 0, 0.375f}, {0, 0}},
                     {{0.5f, 0, 0.375f}, {400, 0}},
                     {{0.5f, 0, -0.375f}, {400, 300}},
                     {{0, 0, 0}, {200, 150}}};
        for (const auto& c : cases) {
            EXPECT_NEAR(TargetProjection::ImagePixel(c.point.x, c.point.z, image).x, c.imagePixel.x, 1e-9);
            EXPECT_NEAR(TargetProjection::ImagePixel(c.point.x, c.point.z, image).y, c.imagePixel.y, 1e-9);
            auto f = p->ToFrame(c.point);
            ASSERT_TRUE(f.has_value());
            cv::Vec3d want = h * cv::Vec3d(c.imagePixel.x, c.imagePixel.y, 1);
            EXPECT_NEAR(f->x, want[0] / want[2], 1e-6);
            EXPECT_NEAR(f->y, want[1] / want[2], 1e-6);
        }
        // Lifting a point off the printed side brings it nearer the camera, and so it spreads out from the
        // centre of the view.
        EXPECT_LT(p->ToCamera({0, 0.2f, 0})[2], p->ToCamera({0, 0, 0})[2]);
        // The corner lies 100 px from the centre column in both views, at 420 or at 220, so
        // comparing absolute distances from 320 serves both.
        auto corner = p->ToFrame({0.5f, 0, 0.375f}), lifted = p->ToFrame({0.5f, 0.2f, 0.375f});
        ASSERT_TRUE(corner && lifted);
        EXPECT_GT(std::abs(lifted->x - 320), std::abs(corner->x - 320));
        // Points far behind the camera are not placed.
        EXPECT_FALSE(p->ToFrame({0, 1000, 0}).has_value());
    }
    // A homography of zeros and an empty image size both give an empty optional, not an exception.
    EXPECT_FALSE(TargetProjection::Make(cv::Matx33d::zeros(), image, frame).has_value());
    EXPECT_FALSE(TargetProjection::Make(cv::Matx33d::eye(), {}, frame).has_value());
}

TEST(TargetRendering, VideoPlaneCoversTheTrackedTargetAndNothingElse) {
    TargetWorld w;
    w.AddPlane("VideoPlane", Plain(Solid(kRed)), {1, 1, float(w.aspect)})->Add<MeshCollider>();
    w.RunUntilTracked();
    // The target's corners match its homography in the agreed target space.
    auto p = w.Projection();
    // Clockwise from the top left as the image is printed; the loop needs the same order as
    // `Corners()`.
    const Vector3 corners[4] = {{-0.5f, 0, float(w.aspect / 2)},
                                {0.5f, 0, float(w.aspect / 2)},
                                {0.5f, 0, -float(w.aspect / 2)},
                                {-0.5f, 0, -float(w.aspect / 2)}};
    for (int i = 0; i < 4; ++i) {
        auto f = p.ToFrame(corners[i]);
        ASSERT_TRUE(f.has_value());
        EXPECT_NEAR(f->x, w.target->Corners()[i].x, 0.5);
        EXPECT_NEAR(f->y, w.target->Corners()[i].y, 0.5);
    }

    // Cloned because `CameraOnly()` renders again before the two pictures are compared.
    cv::Mat screen = w.compositor.LastFrame().clone();
    ASSERT_EQ(screen.size(), cv::Size(360, 640));
    cv::Mat cameraOnly = w.CameraOnly();
    Coverage c = Check(screen, cameraOnly, w.ScreenQuad(), kRed);
    // Zero wrong pixels would also be the result if no pixel had been looked at, so the totals
    // need a floor.
    EXPECT_GT(c.inside, 10000);
    EXPECT_GT(c.outside, 20000);
    EXPECT_EQ(c.insideWrong, 0);
    EXPECT_EQ(c.outsideWrong, 0);
    // The two pictures must differ somewhere, which shows that switching the renderers off had an
    // effect.
    EXPECT_GT(cv::norm(cameraOnly, screen, cv::NORM_L1), 0);
}

TEST(TargetRendering, TexturesStayUprightThroughMirrorsRotationsAndOffsets) {
    struct Case {
        const char* name;
        Vector3 scale;
        Quaternion rotation;
        MeshKind mesh;
        Vector3 position;
        float x0, z0; // a plane point of the image's top-left quadrant, relative to the plane's centre
        // The colours expected at these places on the target, not in the texture. Mirroring swaps
        // left with right; the half turn swaps both directions.
        cv::Vec3b topLeft, topRight, bottomLeft, bottomRight;
    };
    const float a = 0.75f;
    const Case cases[] = {
        {"plane", {1, 1, a}, Quaternion::Identity(), MeshKind::Plane, {}, 0, 0, kRed, kBlue, kGreen, kWhite},
        {"plane mirrored for the front camera",
         {-1, 1, a},
         Quaternion::Identity(),
         MeshKind::Plane,
         {},
         0,
         0,
         kBlue,
         kRed,
         kWhite,
         kGreen},
        {"quad laid down on the target",
         {1, a, 1},
         Quaternion::Euler(90, 0, 0),
         MeshKind::Quad,
         {},
         0,
         0,
         kRed,
         kBlue,
         kGreen,
         kWhite},
        {"plane turned half round",
         {1, 1, a},
         Quaternion::Euler(0, 180, 0),
         MeshKind::Plane,
         {},
         0,
         0,
         kWhite,
         kGreen,
         kBlue,
         kRed},
        {"half-size plane moved right",
         {0.5f, 1, a / 2},
         Quaternion::Identity(),
         MeshKind::Plane,
         {0.25f, 0, 0},
         0.25f,
         0,
         kRed,
         kBlue,
         kGreen,
         kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TargetWorld w;
        w.AddPlane("Plane", Plain(Quadrants()), c.scale, c.rotation, c.mesh, c.position);
        w.RunUntilTracked();
        const cv::Mat& screen = w.compositor.LastFrame();
        // A quarter of the plane's size leads from its centre to the middle of a quadrant: 0.25
        // and 0.1875 for the full plane. Without `abs`, the mirrored case would sample mirrored
        // places as well and the swap would not show. A quad's height is its y scale, which the 90
        // degree rotation lays along z.
        const float qx = std::abs(c.scale.x) / 4,
                    qz = c.mesh == MeshKind::Plane ? c.scale.z / 4 : c.scale.y / 4;
        // `x0` and `z0` are added as the plane's centre in target space. For the half-size plane
        // the samples lie at x = 0.25 - 0.125 = 0.125 and 0.25 + 0.125 = 0.375.
        auto at = [&](float dx, float dz) {
            cv::Point p = w.ScreenPixel({c.x0 + dx, 0, c.z0 + dz});
            return screen.at<cv::Vec3b>(p);
        };
        EXPECT_EQ(at(-qx, qz), c.topLeft);
        EXPECT_EQ(at(qx, qz), c.topRight);
        EXPECT_EQ(at(-qx, -qz), c.bottomLeft);
        EXPECT_EQ(at(qx, -qz), c.bottomRight);
    }
}

TEST(TargetRendering, MirroredPlaneStillCoversTheTarget) {
    TargetWorld w;
    // A negative x scale reverses the winding of the triangles, so a renderer that dropped faces
    // by winding would leave the target bare.
    w.AddPlane("VideoPlane", Plain(Solid(kRed)), {-1, 1, float(w.aspect)});
    w.RunUntilTracked();
    cv::Mat screen = w.compositor.LastFrame().clone();
    Coverage c = Check(screen, w.CameraOnly(), w.ScreenQuad(), kRed);
    EXPECT_GT(c.inside, 10000);
    EXPECT_EQ(c.insideWrong, 0);
    EXPECT_EQ(c.outsideWrong, 0);
}

TEST(TargetRendering, NearerQuadsCoverFartherOnesWhateverTheSceneOrder) {
    TargetWorld w;
    // Listed first but lifted off the target towards the camera.
    w.AddPlane("Lifted", Plain(Solid(kBlue)), {0.3f, 1, 0.3f}, Quaternion::Identity(), MeshKind::Plane,
               {0, 0.05f, 0});
    // Added after the lifted plane, so painting in scene order alone would hide the blue.
    w.AddPlane("OnTarget", Plain(Solid(kRed)), {1, 1, float(w.aspect)});
    // A transparent sprite at half alpha over the red plane's corner.
    SceneObject* glow = SceneObject::Create("Glow", &w.content->Placement());
    glow->Placement().rotationInParent = Quaternion::Euler(90, 0, 0);
    glow->Placement().positionInParent = {-0.35f, 0.01f, 0.2f};
    glow->Placement().scaleInParent = {0.2f, 0.2f, 1};
    auto* sprite = glow->Add<SpriteRenderer>();
    sprite->sprite = Solid(kWhite);
    sprite->color = {1, 1, 1, 0.5f};
    w.RunUntilTracked();
    const cv::Mat& screen = w.compositor.LastFrame();
    // The sample is projected at the lifted height, because a raised point lands on another pixel
    // than the one below it.
    EXPECT_EQ(screen.at<cv::Vec3b>(w.ScreenPixel({0, 0.05f, 0})), kBlue);
    // The blue plane reaches only 0.15 from the centre, so this point is clear of it and still
    // within the target's 0.5 by 0.375.
    EXPECT_EQ(screen.at<cv::Vec3b>(w.ScreenPixel({0.4f, 0, -0.3f})), kRed);
    cv::Vec3b blended = screen.at<cv::Vec3b>(w.ScreenPixel({-0.35f, 0.01f, 0.2f}));
    // Half white over red gives 0.5 * 255 + 0.5 * 0 = 127.5 in blue and green, while red stays
    // 255. The tolerance leaves room for rounding.
    EXPECT_NEAR(blended[0], 128, 3);
    EXPECT_NEAR(blended[1], 128, 3);
    EXPECT_NEAR(blended[2], 255, 1);
}

TEST(TargetRendering, OnlyRenderersBelowATrackedTargetAreDrawnAndUnpicturedTexturesPaintNothing) {
    TargetWorld w;
    // Elsewhere in the scene: never drawn.
    SceneObject* loose = SceneObject::Create("Loose");
    // Made huge so that green would be hard to miss if the object were drawn at all.
    loose->Placement().scaleInParent = {100, 100, 100};
    loose->Add<MeshRenderer>()->SetFirstMaterial(Plain(Solid(kGreen)));
    // A video plane whose render texture was released: nothing on the target yet.
    auto video = std::make_shared<RenderTarget>(64, 48);
    w.AddPlane("VideoPlane", Plain(video), {1, 1, float(w.aspect)});
    w.engine.RunFrames(1);
    ASSERT_FALSE(w.target->IsTracked());
    auto greenPixels = [](const cv::Mat& m) {
        cv::Mat hit;
        // Equal lower and upper bounds count only pixels of exactly this green.
        cv::inRange(m, cv::Scalar(kGreen), cv::Scalar(kGreen), hit);
        return cv::countNonZero(hit);
    };
    EXPECT_EQ(greenPixels(w.compositor.LastFrame()), 0);
    w.RunUntilTracked();
    cv::Mat released = w.compositor.LastFrame().clone();
    EXPECT_EQ(greenPixels(released), 0);
    // `NORM_INF` is the largest difference in any channel, so 0 means the two pictures are
    // identical.
    EXPECT_EQ(cv::norm(released, w.CameraOnly(), cv::NORM_INF), 0);
    // Once the player draws, the picture shows.
    video->Draw(cv::Mat(48, 64, CV_8UC3, cv::Scalar(kRed)));
    // `LastFrame()` still holds the earlier picture until another frame has run.
    w.engine.RunFrames(1);
    EXPECT_EQ(w.compositor.LastFrame().at<cv::Vec3b>(w.ScreenPixel({0, 0, 0})), kRed);
}

TEST(TargetRendering, InSceneCanvasOnTheTargetLiesOnItsImage) {
    TargetWorld w;
    SceneObject* canvas = SceneObject::Create("EffectCanvas", &w.content->Placement());
    canvas->Add<Canvas>()->renderMode = Canvas::RenderMode::InScene;
    auto* rt = canvas->Add<UiRect>();
    rt->sizeOffset = {100, 75}; // canvas units; scaled down to the target's 1 x 0.75 and laid on it
    // 100 x 75 canvas units times 0.01 give 1 x 0.75, the size of the target.
    canvas->Placement().scaleInParent = {0.01f, 0.01f, 0.01f};
    canvas->Placement().rotationInParent = Quaternion::Euler(90, 0, 0);
    SceneObject* image = SceneObject::Create("Picture", &canvas->Placement());
    auto* irt = image->Add<UiRect>();
    // Anchors at both extremes with no size offset stretch the picture over the whole canvas, so
    // it has to fill the quad.
    irt->anchorLow = {0, 0};
    irt->anchorHigh = {1, 1};
    irt->sizeOffset = {0, 0};
    image->Add<Image>()->color = {1, 0, 0, 1};
    w.RunUntilTracked();
    cv::Mat screen = w.compositor.LastFrame().clone();
    // Switches off the canvas object as a whole, where `CameraOnly()` goes through the `Renderer`
    // components.
    canvas->SetActive(false);
    cv::Mat cameraOnly = w.compositor.Render().clone();
    Coverage c = Check(screen, cameraOnly, w.ScreenQuad(), kRed);
    EXPECT_GT(c.inside, 10000);
    EXPECT_EQ(c.insideWrong, 0);
    EXPECT_EQ(c.outsideWrong, 0);
}
