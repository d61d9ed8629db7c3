/*
 * Builds the capture part of a scene and ties its pieces together. It first sees to a camera and a
 * sound listener, then creates the control with the settings, then a canvas with two branches: the
 * controls, which hide for a photo, and the previews, which stay. The links are plain pointers set
 * once both ends exist: the record button's script points to the panel, and the panel to the
 * control, the template and the saved text. A component on the canvas root hides both branches
 * while a covering panel is shown.
 */
#include "app/scene/CaptureUi.h"

#include "app/scene/ScreenLayers.h"
#include "app/scene/UiArt.h"
#include "app/scene/UiPieces.h"

#include "capture/CaptureAndSharePanel.h"
#include "capture/CaptureAndShareUIContentLogic.h"
#include "capture/CaptureControl.h"
#include "capture/HideWhenCapture.h"
#include "capture/RecBtnScript.h"
#include "platform/capture/RecorderInputs.h"
#include "platform/loop/Engine.h"
#include "platform/media/AudioListener.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Camera.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::App {

using namespace Platform;
using namespace Utils::CaptureAndShare;

namespace {

// Keeps the capture UI out of sight and out of reach while one of the panels is shown (a dialog over the
// screen): opacity 0 and no pointer, by a group of its own, so that the hiding for a photo is not touched.
class HiddenUnderPanels : public Component {
public:
    SENVALE_COMPONENT(HiddenUnderPanels)
    std::vector<SceneObject*> panels;

protected:
    // The state is worked out afresh on each call, so nothing has to tell this component that a
    // panel opened or closed. Null and destroyed panels count as not shown, and an empty list
    // never covers.
    void OnAfterUpdate() override {
        bool covered = false;
        for (SceneObject* panel : panels)
            covered = covered || (panel && !panel->IsDestroyed() && panel->IsActiveInTree());
        if (auto* group = Find<GroupOpacity>()) {
            // Both values are written on every call, so anything else that sets this group's alpha
            // is overwritten. Another reason to hide needs a group of its own, further down.
            group->alpha = covered ? 0 : 1;
            group->blocksPointer = !covered;
        }
    }
};

bool SceneHasCamera() {
    Scene& scene = Scenes::ForNewObjects();
    for (auto& root : scene.Roots())
        if (root->FindBelow<Camera>(true))
            return true;
    return false;
}

} // namespace

void BuildCaptureUi(const SettingsData& settings, std::vector<SceneObject*> coveringPanels) {
    if (!SceneHasCamera()) {
        auto* cam = SceneObject::Create("Main Camera")->Add<Camera>();
        cam->isMain = true;
    }
    // The listener (what a recording in listener mode hears) sits on the main camera, as a phone's does.
    bool hasListener = false;
    // The first camera found is taken, and gives way only to one marked isMain, after which the
    // choice stands. With A unmarked and B and C marked, in that order, B is chosen.
    Camera* mainCamera = nullptr;
    for (auto& root : Scenes::ForNewObjects().Roots()) {
        if (root->FindBelow<ListenerSound>(true))
            hasListener = true;
        for (auto* cam : root->FindAllBelow<Camera>(true))
            if (!mainCamera || (cam->isMain && !mainCamera->isMain))
                mainCamera = cam;
    }
    if (!hasListener && mainCamera)
        mainCamera->Object().Add<AudioListener>();
    auto* controlObject = SceneObject::Create("CaptureControl");
    auto* control = controlObject->Add<CaptureControl>();
    // A new record for each build, so a scene that is loaded again starts from the given settings
    // and not from an earlier scene's record.
    control->_mainCaptureSettings = std::make_shared<CaptureSettings>();
    control->_mainCaptureSettings->mainData = settings;

    auto* root = SceneObject::Create("CaptureUI");
    root->Add<Canvas>()->paintOrder = ScreenLayer::Capture;
    Place(root, {0, 0}, {1, 1});
    // HiddenUnderPanels works through this group and does nothing when it finds none.
    root->Add<GroupOpacity>();
    root->Add<HiddenUnderPanels>()->panels = std::move(coveringPanels);

    // Everything of the capture UI but the previews hides while a photo is taken.
    auto* controls = SceneObject::Create("Controls", &root->Placement());
    Place(controls, {0, 0}, {1, 1});
    controls->Add<GroupOpacity>();
    controls->Add<HideWhenCapture>();

    // A shutter: the face (tinted by the button's state) in a white ring, and under it a bar that fills
    // while a recording runs.
    auto* button = SceneObject::Create("RecordButton", &controls->Placement());
    Place(button, {0.5f, 0.1f}, {0.5f, 0.1f}, {96, 96});
    auto* face = button->Add<Image>();
    face->sprite = UiArt::Circle(96);
    face->color = {0, 0, 0, 1};
    // The ring lies over the whole 96 by 96 face. It takes no pointer, so that presses reach the
    // button beneath it.
    Picture(button->Placement(), "Ring", UiArt::Ring(96, 8, 0, 360), {1, 1, 1, 1}, {0.5f, 0.5f}, {96, 96})
        ->takesPointer = false;
    // Hung from the middle of the button's bottom edge and moved 16 down. At 84 wide under a 96
    // wide button it ends 6 short of each side.
    auto* fillImage = Picture(button->Placement(), "Fill", UiArt::RoundedRect(84, 8, 4),
                              {0.9529f, 0.5882f, 0.4862f, 1}, {0.5f, 0}, {84, 8}, {0, -16});
    fillImage->fill = 0;
    fillImage->takesPointer = false;

    auto* saveTextObject = SceneObject::Create("SaveText", &controls->Placement());
    Place(saveTextObject, {0.2f, 0.16f}, {0.8f, 0.2f});
    auto* saveText = saveTextObject->Add<Text>();
    // Alpha 0: the text is there from the start but cannot be seen until its colour changes.
    saveText->color = {1, 1, 1, 0};

    Image* shareIcon = nullptr;
    auto* shareButton = IconButton(controls->Placement(), "BottomPanel", UiArt::ShareIcon(48), {0.82f, 0.1f},
                                   {0, 0}, &shareIcon);
    shareIcon->takesPointer = false;
    SceneObject* bottom = &shareButton->Object();

    // Beside Controls and not below it, so that hiding the controls for a photo leaves the
    // previews alone. Both are still under the root and vanish together when a panel covers the
    // screen.
    auto* previews = SceneObject::Create("Previews", &root->Placement());
    Place(previews, {0, 0}, {1, 1});
    auto* templ = SceneObject::Create("PreviewTemplate", &previews->Placement());
    Place(templ, {0.5f, 0.5f}, {0.5f, 0.5f}, {360, 640});
    auto* content = templ->Add<RawImage>();
    auto* white = SceneObject::Create("White", &templ->Placement());
    Place(white, {0, 0}, {1, 1});
    auto* whiteImage = white->Add<Image>();
    auto* player = templ->Add<VideoPlayer>();
    // Switching on the template or a copy of it must not start playback by itself; the player has
    // to be told to play.
    player->startWhenEnabled = false;
    player->output = VideoOutput::FramesOnly;
    auto* logic = templ->Add<CaptureAndShareUIContentLogic>();
    logic->ContentImage = content;
    logic->WhiteImage = whiteImage;
    logic->mainVideoPlayer = player;
    logic->EndCornerPos = {250, -500, 0};
    logic->EndOutPos = {600, -500, 0};
    logic->EndSize = {0.25f, 0.25f, 1};
    // Switched off once it is complete: it is the pattern handed to the panel as contentTemplate,
    // not a preview to be seen.
    templ->SetActive(false);

    auto* panelObject = SceneObject::Create("CaptureAndSharePanel", &root->Placement());
    Place(panelObject, {0, 0}, {1, 1});
    auto* panel = panelObject->Add<CaptureAndSharePanel>();
    panel->_captureControl = control;
    panel->contentTemplate = templ;
    panel->saveText = saveText;
    panel->_bottomPanel = bottom;
    panel->parentTrf = previews;
    // The handler holds a bare pointer. Panel and share button hang under the same root, so keep
    // them in one tree if either is moved.
    shareButton->Clicked.SubscribeFromScene([panel] { panel->Share(); });

    // Added last, when the face, the bar and the panel it points to all exist.
    auto* rec = button->Add<RecBtnScript>();
    rec->fillImage = fillImage;
    rec->upImage = face;
    rec->captureObj = panel;
    rec->maxRecordTime = 15;
    rec->buttonHoldForRecordVideo = 0.5f;
}

} // namespace Tovrel::Senvale::App
