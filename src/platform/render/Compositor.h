#pragma once
#include <functional>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "platform/ar/CameraSource.h"
#include "platform/render/Raster.h"
#include "platform/render/Scaler.h"
#include "platform/scene/Event.h"

namespace Tovrel::Senvale::Platform {

class Engine;
class SceneObject;

// Makes the picture on the screen, once per frame in the engine's render phase: Screen::Width() x
// Screen::Height(), BGR, rows top to bottom. Layers, back to front:
//  1. The camera frame (as the AR camera shows it) filling the screen: scaled to cover it, keeping its
//     aspect, centre cropped. Black while there is no frame.
//  2. Renderers below tracked image targets (see TargetSpace.h), each material painted on the renderer's
//     quad by perspective warp. Order: paint stage (opaque before transparent), then paintOrder, then
//     distance from the camera (farthest first, as there is no depth buffer), then scene order.
//     Renderers anywhere else, or below a target that is not tracked, are not drawn.
//  3. Canvases, by paintOrder, then scene order (a canvas inside another is drawn with it, in tree order,
//     unless it is a layer of its own, Canvas::ownPaintOrder: then it sorts as an outermost one).
//     Screen-space canvases are laid out in screen pixels; world-space ones are placed in the scene and seen
//     through the main camera (Camera::Main()), which shows what the screen shows, or, below an image target,
//     lie in its target space and show only while it is tracked (over its renderers, as canvases come last).
//     Within a canvas, objects in tree order, parents first: Image (colour x sprite, fill showing the left
//     part), RawImage (colour x texture), Text (shaped and drawn by the text engine in its rectangle, mark-up
//     as styles, laid out only when it changes). Opacity: colour alpha x every GroupOpacity above.
// A texture that has no picture (a released render texture) paints nothing.
class Compositor {
public:
    // The camera frame to show now, or nullptr for none. The default shows the current AR camera's view.
    using FrameSource = std::function<const CameraFrame*()>;

    Compositor();
    ~Compositor(); // stops rendering
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Renders in every render phase of engine from now on, and becomes Current().
    void Attach(Engine& engine, FrameSource frames = {});
    void Detach();
    void SetFrameSource(FrameSource frames);

    // Renders one frame now (Attach does this every frame) and hands it to frameRendered.
    const cv::Mat& Render();
    // The picture of the last frame rendered: what reading the rendered screen gives. Empty before the first.
    const cv::Mat& LastFrame() const { return screen_; }
    long FramesRendered() const { return rendered_; }
    // Milliseconds the last Render() took, frameRendered's handlers (the outputs) included.
    double LastMilliseconds() const { return lastMs_; }

    // Where a camera-frame pixel lands on the screen (continuous pixels, rows downwards), as of the last
    // frame with a camera picture.
    const cv::Matx33d& FrameToScreen() const { return frameToScreen_; }

    // After each frame is rendered, with its picture.
    Event<const cv::Mat&> frameRendered;

    // The compositor attached last, or nullptr.
    static Compositor* Current();

private:
    // Places the camera picture on the screen (FrameToScreen()), and paints it when paint.
    void DrawCamera(const CameraFrame* frame, bool paint);
    void DrawTargets();
    void DrawCanvases();
    void DrawUiTree(const SceneObject& go, float alpha, const struct UiSpace& space);
    // The first of the UI's paintings that shows: the last one covering the whole screen opaquely, or 0.
    size_t UiCover() const;
    void PaintUi(size_t first);

    FrameSource frames_;
    Engine* engine_ = nullptr;
    int hook_ = 0;
    cv::Mat screen_;
    Raster::Scaler cameraScaler_;
    bool coveredByCamera_ = false; // this frame's camera picture fills the screen
    cv::Size frameSize_;
    cv::Matx33d frameToScreen_ = cv::Matx33d::eye();
    long rendered_ = 0;
    // The canvases' paintings of this frame, in order, painted once all are known (so that those under an
    // opaque cover of the whole screen are left out), and the UI's pictures as prepared for painting.
    struct UiPaint {
        bool upright;
        cv::Rect2d rect;
        std::array<cv::Point2d, 4> quad;
        Raster::Paint paint;
    };
    std::vector<UiPaint> uiPaints_;
    Raster::KeptPictures uiPictures_;
    double lastMs_ = 0;
};

} // namespace Tovrel::Senvale::Platform
