/*
 * Paints one BGR picture per frame on the CPU: the camera image, then the renderers below tracked
 * image targets, then the UI. Render first has DrawCamera work out the frame-to-screen mapping
 * without painting, then gathers the UI into uiPaints_, and only then paints, skipping whatever an
 * opaque full-screen element hides. DrawTargets and DrawCanvases both read frameSize_ and
 * frameToScreen_, so DrawCamera must come before them. Attach hooks Render into the engine's
 * Render phase; Detach undoes that.
 */
#include "platform/render/Compositor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include <opencv2/imgproc.hpp>

#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTarget.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/render/Camera.h"
#include "platform/render/Raster.h"
#include "platform/render/Renderer.h"
#include "platform/render/TargetSpace.h"
#include "platform/scene/Scene.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::Platform {

namespace {

Compositor*& CurrentSlot() {
    static Compositor* current = nullptr;
    return current;
}

Color Multiply(const Color& a, const Color& b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

// Maps a point through a 3x3 projective matrix; dividing by the third component brings it back to
// plain pixels.
cv::Point2d Apply(const cv::Matx33d& m, const cv::Point2d& p) {
    const cv::Vec3d q = m * cv::Vec3d(p.x, p.y, 1);
    return {q[0] / q[2], q[1] / q[2]};
}

// Picture of a texture as painted, or nothing when it has none.
const cv::Mat* PictureOf(const Texture* t) {
    return t && t->HasPicture() ? &t->Picture() : nullptr;
}

} // namespace

// How a canvas's rectangles reach the screen.
struct UiSpace {
    bool world = false;
    // World space: canvas-local point = screen-rect point - rootOrigin + rootLocalMin, then canvas matrix,
    // then the camera.
    cv::Point2d rootOrigin, rootLocalMin;
    Matrix4x4 canvasToWorld;
    // Set only for a world-space canvas that has no image target above it.
    const Camera* camera = nullptr;
    // A world-space canvas below an image target lies in target space instead, seen where the target is.
    std::optional<TargetProjection> target;
    // From world space into the target's own space; meaningful only when target is set.
    Matrix4x4 worldToTarget;
};

Compositor::Compositor() = default;

Compositor::~Compositor() {
    Detach();
    // Another compositor may have attached since, so the slot is cleared only when it still points
    // here.
    if (CurrentSlot() == this)
        CurrentSlot() = nullptr;
}

Compositor* Compositor::Current() {
    return CurrentSlot();
}

void Compositor::Attach(Engine& engine, FrameSource frames) {
    // Removes an earlier hook first, so attaching twice does not render twice per frame.
    Detach();
    // An empty source keeps the one set before.
    if (frames)
        frames_ = std::move(frames);
    engine_ = &engine;
    hook_ = engine.AddHook(FramePhase::Render, [this] { Render(); });
    CurrentSlot() = this;
}

void Compositor::Detach() {
    // The stored engine is compared with the current one before it is used, so no hook is removed
    // through a pointer to an engine that is no longer current.
    if (engine_ && hook_ && Engine::CurrentOrNull() == engine_)
        engine_->RemoveHook(hook_);
    engine_ = nullptr;
    hook_ = 0;
}

void Compositor::SetFrameSource(FrameSource frames) {
    frames_ = std::move(frames);
}

const cv::Mat& Compositor::Render() {
    const auto begin = std::chrono::steady_clock::now();
    // At least one pixel each way, so the picture is never empty.
    const int w = std::max(1, Screen::Width()), h = std::max(1, Screen::Height());
    // A fresh picture each frame while someone still holds the last one (they keep theirs unchanged);
    // otherwise the same buffer again.
    const bool shared = screen_.u && screen_.u->refcount > 1;
    if (shared || screen_.rows != h || screen_.cols != w)
        screen_ = cv::Mat(h, w, CV_8UC3);
    coveredByCamera_ = false;

    const CameraFrame* frame = nullptr;
    // A configured source decides alone: if it gives null there is no camera picture this frame,
    // and ARCamera is not asked.
    if (frames_)
        frame = frames_();
    else if (ARCamera* camera = ARCamera::Current(); camera && camera->HasFrame())
        frame = &camera->LatestFrame();
    // The UI is gathered first: where a part of it covers the whole screen opaquely (a full-screen panel),
    // nothing under it is painted, not even the camera picture.
    DrawCamera(frame, false);
    const bool inScene = Engine::CurrentOrNull();
    if (inScene)
        DrawCanvases();
    // Index of the topmost UI paint that hides everything below it. 0 also stands for no such
    // paint, and then the camera and targets are painted as usual.
    const size_t firstUi = UiCover();
    if (firstUi == 0) {
        DrawCamera(frame, true);
        // The buffer may still hold the previous frame, so without a camera picture it has to be
        // cleared.
        if (!coveredByCamera_)
            screen_.setTo(cv::Scalar(0, 0, 0));
        if (inScene)
            DrawTargets();
    }
    PaintUi(firstUi);
    ++rendered_;
    // A handler that keeps a cv::Mat copy shares this buffer; the reference count then makes the
    // next Render allocate a new one.
    frameRendered.Invoke(screen_);
    lastMs_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    return screen_;
}

void Compositor::DrawCamera(const CameraFrame* frame, bool paint) {
    if (!frame || frame->image.empty())
        return;
    const cv::Mat& image = frame->image;
    // Leaving here or above keeps frameSize_ and frameToScreen_ from the last usable frame.
    if (image.type() != CV_8UC1 && image.type() != CV_8UC3 && image.type() != CV_8UC4)
        return;
    const int fw = image.cols, fh = image.rows, w = screen_.cols, h = screen_.rows;
    // Cover the screen: the frame's part that shows, in whole pixels so one resize does it.
    const double s = std::max(double(w) / fw, double(h) / fh);
    // A 640x480 frame on a 1080x1920 screen has s = max(1.6875, 4) = 4, so the part that shows is
    // 270x480, starting at x0 = 185, y0 = 0.
    const int cw = std::clamp(int(std::lround(w / s)), 1, fw),
              ch = std::clamp(int(std::lround(h / s)), 1, fh);
    const int x0 = (fw - cw) / 2, y0 = (fh - ch) / 2;
    // Taken again from the rounded size, so the mapping agrees exactly with the resize. In the
    // example both are 4, and frame column 185 lands on screen column 0, column 455 on 1080.
    const double sx = double(w) / cw, sy = double(h) / ch;
    frameSize_ = image.size();
    frameToScreen_ = cv::Matx33d(sx, 0, -x0 * sx, 0, sy, -y0 * sy, 0, 0, 1);
    if (!paint)
        return;
    // Only the part that shows is read, converted to BGR as it is scaled, straight into the screen.
    cameraScaler_.Fill(image(cv::Rect(x0, y0, cw, ch)), screen_);
    coveredByCamera_ = true;
}

void Compositor::DrawTargets() {
    if (frameSize_.empty())
        return;
    // One material of one renderer. The pointers are borrowed from the scene and used only within
    // this call.
    struct Item {
        int queue;
        int paintOrder;
        double depth;
        long order;
        std::array<cv::Point2d, 4> quad;
        const Renderer* renderer;
        const Material* material;
    };
    std::vector<Item> items;
    long order = 0;
    for (ImageTarget* target : ImageTarget::Active()) {
        if (!target->IsTracked() || !target->IsRunning())
            continue;
        auto projection = TargetProjection::Make(target->Homography(), target->ImageSize(), frameSize_);
        if (!projection)
            continue;
        // Renderers are placed relative to their target, so where the target itself stands in the
        // world cancels out.
        const Matrix4x4 worldToTarget = target->Placement().LocalToWorld().Inverse();
        for (Renderer* r : target->Object().FindAllBelow<Renderer>()) {
            ++order;
            if (!r->IsEnabled())
                continue;
            const Matrix4x4 toTarget = worldToTarget * r->Placement().LocalToWorld();
            std::array<cv::Point2d, 4> quad;
            bool visible = true;
            double depth = 0;
            auto corners = r->LocalCorners();
            for (int i = 0; i < 4 && visible; ++i) {
                const Vector3 p = toTarget.MultiplyPoint(corners[i]);
                auto px = projection->ToFrame(p);
                if (!px) {
                    visible = false; // reaches behind the camera: not drawn rather than drawn folded
                    break;
                }
                quad[i] = Apply(frameToScreen_, *px);
                // Adds a quarter for each corner, giving the mean camera depth of the quad.
                depth += projection->ToCamera(p)[2] / 4;
            }
            if (!visible)
                continue;
            int index = 0;
            for (const auto& m : r->materials) {
                // Empty material slots paint nothing but still count in index. With order * 64 +
                // index, material 2 of renderer 3 gets 194, so a renderer's materials stay
                // together and in order for indexes below 64.
                if (m)
                    items.push_back({m->EffectivePaintStage(), r->paintOrder, depth, order * 64 + index, quad,
                                     r, m.get()});
                ++index;
            }
        }
    }
    // There is no depth buffer, so the order of painting decides what is in front: paint stage,
    // then paintOrder, then farther quads first, then tree order.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.queue != b.queue)
            return a.queue < b.queue;
        if (a.paintOrder != b.paintOrder)
            return a.paintOrder < b.paintOrder;
        if (a.depth != b.depth)
            return a.depth > b.depth;
        return a.order < b.order;
    });
    for (const Item& item : items) {
        const Material& m = *item.material;
        Raster::Paint paint;
        const bool colourOnly = m.shader == ShaderNames::PlainColour;
        const Texture* texture = colourOnly ? nullptr : item.renderer->MaterialPicture(m);
        // A renderer that needs a texture but has no picture is skipped; one that needs none is
        // painted as a plain tinted quad.
        if (texture || item.renderer->NeedsTexture()) {
            const cv::Mat* picture = PictureOf(texture);
            if (!picture)
                continue;
            paint.picture = *picture;
            // The window comes as fractions of the picture and is scaled to its pixels: 0.5 across
            // a picture 200 wide becomes 100.
            const auto win = item.renderer->TextureWindow();
            paint.window = {win[0] * picture->cols, win[1] * picture->rows, win[2] * picture->cols,
                            win[3] * picture->rows};
        }
        // The plain picture shader has no colour of its own; opaque shaders ignore alpha.
        paint.tint = m.shader == ShaderNames::PlainPicture ? item.renderer->Tint()
                                                           : Multiply(m.color, item.renderer->Tint());
        paint.useAlpha = m.IsTransparent();
        // Clears any alpha left from the material or renderer, so an opaque shader paints at full
        // strength.
        if (!paint.useAlpha)
            paint.tint.a = 1;
        Raster::PaintQuad(screen_, item.quad, paint);
    }
}

void Compositor::DrawCanvases() {
    Scene* scene = Scenes::Active();
    if (!scene)
        return;
    struct Entry {
        int paintOrder;
        long order;
        const Canvas* canvas;
    };
    std::vector<Entry> canvases;
    long order = 0;
    // Outermost canvases, and those inside others that are layers of their own; any other canvas inside one
    // is drawn with it, in tree order.
    std::function<void(const SceneObject&, bool)> collect = [&](const SceneObject& go, bool inCanvas) {
        if (go.IsDestroyed() || !go.IsActive())
            return;
        if (auto* c = go.Find<Canvas>(); c && c->IsEnabled() && (!inCanvas || c->IsLayer())) {
            // order follows the walk through the tree and settles ties between canvases of equal
            // paintOrder. From here down, only canvases that are layers get entries of their own.
            canvases.push_back({c->paintOrder, order++, c});
            inCanvas = true;
        }
        for (const auto& child : go.Children())
            collect(*child, inCanvas);
    };
    for (const auto& root : scene->Roots())
        collect(*root, false);
    std::stable_sort(canvases.begin(), canvases.end(), [](const Entry& a, const Entry& b) {
        return a.paintOrder != b.paintOrder ? a.paintOrder < b.paintOrder : a.order < b.order;
    });

    for (const Entry& e : canvases) {
        const SceneObject& go = e.canvas->Object();
        // Groups above the canvas count too.
        float alpha = 1;
        // Starts at the parent because DrawUiTree applies the canvas's own groups itself. Two
        // groups of 0.5 above the canvas give 0.25.
        for (Transform* p = go.Placement().Parent(); p; p = p->Parent())
            for (auto* g : p->Object().FindAll<GroupOpacity>())
                if (g->IsEnabled())
                    alpha *= g->alpha;
        UiSpace space;
        if (e.canvas->renderMode == Canvas::RenderMode::InScene) {
            space.world = true;
            const ImageTarget* target = nullptr;
            // Stops at the nearest image target above the canvas.
            for (Transform* p = go.Placement().Parent(); p && !target; p = p->Parent())
                target = p->Object().Find<ImageTarget>();
            if (target) {
                // A canvas below a target shows only while that target is tracked; without a frame
                // size there is nothing to project into.
                if (!target->IsTracked() || !target->IsRunning() || frameSize_.empty())
                    continue;
                space.target = TargetProjection::Make(target->Homography(), target->ImageSize(), frameSize_);
                if (!space.target)
                    continue;
                space.worldToTarget = target->Placement().LocalToWorld().Inverse();
            } else {
                space.camera = Camera::Main();
                // With no camera marked main, the one enabled first is used; with none at all the
                // canvas is left out.
                if (!space.camera && !Camera::All().empty())
                    space.camera = Camera::All().front();
                if (!space.camera)
                    continue;
            }
            const auto* rt = go.Find<UiRect>();
            if (!rt)
                continue;
            const Rect r = rt->ScreenRect();
            space.rootOrigin = {r.x, r.y};
            // Position of the rectangle's lower left corner relative to its pivot. A 200x100
            // rectangle at (100, 50) with its pivot in the middle gets (-100, -50), so screen
            // point (200, 100) becomes canvas-local (0, 0).
            space.rootLocalMin = {-rt->pivotPoint.x * r.width, -rt->pivotPoint.y * r.height};
            space.canvasToWorld = go.Placement().LocalToWorld();
        }
        DrawUiTree(go, alpha, space);
    }
}

size_t Compositor::UiCover() const {
    // Searches from the top down, so the first hit hides the most. Quads placed in the world are
    // never taken as covering.
    for (size_t i = uiPaints_.size(); i-- > 0;)
        if (uiPaints_[i].upright && Raster::PaintsOver(screen_, uiPaints_[i].rect, uiPaints_[i].paint))
            return i;
    return 0;
}

void Compositor::PaintUi(size_t first) {
    for (size_t i = first; i < uiPaints_.size(); ++i) {
        // Paints run in the order they were gathered, so later entries lie over earlier ones.
        const UiPaint& p = uiPaints_[i];
        if (p.upright)
            Raster::PaintRect(screen_, p.rect, p.paint, &uiPictures_);
        else
            Raster::PaintQuad(screen_, p.quad, p.paint);
    }
    uiPaints_.clear(); // the pictures are not held past the frame
    uiPictures_.EndFrame();
}

// Gathers an element before its children, so children lie on top. alpha is passed by value: a
// group fades its own branch and leaves its siblings alone.
void Compositor::DrawUiTree(const SceneObject& go, float alpha, const UiSpace& space) {
    if (go.IsDestroyed() || !go.IsActive())
        return;
    for (auto* g : go.FindAll<GroupOpacity>())
        if (g->IsEnabled())
            alpha *= g->alpha;
    const auto* rt = go.Find<UiRect>();
    // At alpha 0 nothing is gathered here or below, since the product stays 0 for the children.
    if (rt && alpha > 0) {
        const Rect r = rt->ScreenRect();
        const double screenH = screen_.rows;
        // Paints a part of the element's rectangle (fractions of its width), upright on the screen or
        // placed in the world.
        auto paintPart = [&](double share, Raster::Paint& paint) {
            if (r.width <= 0 || r.height <= 0 || share <= 0)
                return;
            const double x0 = r.x, x1 = r.x + r.width * share, y0 = r.y, y1 = r.y + r.height;
            if (!space.world) {
                // UI rectangles count y from the bottom, the picture from the top: on a screen
                // 1000 high, a rectangle from y 100 to 150 starts at row 850.
                uiPaints_.push_back({true, cv::Rect2d(x0, screenH - y1, x1 - x0, y1 - y0), {}, paint});
                return;
            }
            std::array<cv::Point2d, 4> quad;
            const cv::Point2d corners[4] = {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}; // TL, TR, BR, BL
            for (int i = 0; i < 4; ++i) {
                // Moves the screen-space corner into the canvas's local space, as UiSpace
                // describes, before the canvas matrix applies.
                const Vector3 local{float(corners[i].x - space.rootOrigin.x + space.rootLocalMin.x),
                                    float(corners[i].y - space.rootOrigin.y + space.rootLocalMin.y), 0};
                const Vector3 world = space.canvasToWorld.MultiplyPoint(local);
                if (space.target) {
                    auto px = space.target->ToFrame(space.worldToTarget.MultiplyPoint(world));
                    if (!px)
                        return;
                    quad[i] = Apply(frameToScreen_, *px);
                    continue;
                }
                const Vector3 s = space.camera->WorldToScreenPoint(world);
                // One corner this close to the camera plane, or behind it, drops the whole part,
                // because its projection would blow up or flip. A nearPlane of 0.3 gives a limit
                // of 0.003.
                if (s.z <= space.camera->nearPlane * 0.01f)
                    return;
                quad[i] = {s.x, screenH - s.y};
            }
            uiPaints_.push_back({false, {}, quad, paint});
        };
        for (const auto& c : go.Components()) {
            auto* graphic = dynamic_cast<const Graphic*>(c.get());
            if (!graphic || graphic->IsDestroyed() || !graphic->IsEnabled())
                continue;
            Raster::Paint paint;
            paint.tint = graphic->color;
            paint.opacity = alpha;
            double share = 1;
            if (auto* image = dynamic_cast<const Image*>(graphic)) {
                // The fill cuts the rectangle from the right: 0.25 of a width of 400 paints the
                // left 100 pixels.
                share = std::clamp(double(image->fill), 0.0, 1.0);
                // An image without a sprite is a plain block of its colour; one whose sprite has
                // no picture is not painted at all.
                if (image->sprite) {
                    const cv::Mat* picture = PictureOf(image->sprite.get());
                    if (!picture)
                        continue;
                    paint.picture = *picture;
                    paint.revision = image->sprite->Revision();
                    // The picture is cut by the same share as the rectangle, so a partly filled
                    // image is cropped and not squeezed.
                    paint.window = {0, 0, picture->cols * share, double(picture->rows)};
                }
            } else if (auto* raw = dynamic_cast<const RawImage*>(graphic)) {
                if (raw->texture) {
                    const cv::Mat* picture = PictureOf(raw->texture.get());
                    if (!picture)
                        continue;
                    paint.picture = *picture;
                    paint.revision = raw->texture->Revision();
                }
            } else if (auto* text = dynamic_cast<const Text*>(graphic)) {
                if (text->text.empty())
                    continue;
                // Drawn in its own colours; the colour's alpha fades it as a whole.
                paint.picture = text->Picture(std::round(r.width), std::round(r.height));
                // White leaves the text's own colours unchanged when tinted.
                paint.tint = Color::White();
                paint.opacity = alpha * graphic->color.a;
            } else {
                // Other kinds of graphic have no painting here.
                continue;
            }
            paintPart(share, paint);
        }
    }
    // A child canvas that is a layer is gathered by DrawCanvases as an entry of its own; going
    // into it here would paint it twice and lose its place in the paint order.
    for (const auto& child : go.Children())
        if (const auto* layer = child->Find<Canvas>(); !layer || !layer->IsLayer())
            DrawUiTree(*child, alpha, space);
}

} // namespace Tovrel::Senvale::Platform
