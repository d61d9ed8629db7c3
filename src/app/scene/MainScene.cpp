#include "app/scene/MainScene.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "app/scene/CaptureUi.h"
#include "app/scene/ScreenLayers.h"
#include "app/scene/UiShell.h"
#include "cache/CacheManager.h"
#include "core/AppEvents.h"
#include "core/LoadingSceneScript.h"
#include "core/Manager.h"
#include "platform/ar/ARCamera.h"
#include "platform/ar/ImageTarget.h"
#include "platform/ar/ImageTracker.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Material.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/ui/ClickableText.h"
#include "platform/ui/Widgets.h"
#include "presentation/CameraSettingsController.h"
#include "presentation/ContentManager.h"
#include "presentation/VideoContentController.h"
#include "server/ApiManager.h"
#include "ui/UIManager.h"
#include "ui/UIOrientationController.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

namespace {

UiRect* FullRect(SceneObject* go) {
    auto* rt = go->Add<UiRect>();
    rt->anchorLow = {0, 0};
    rt->anchorHigh = {1, 1};
    rt->sizeOffset = {0, 0};
    return rt;
}

// Hands taps on the camera picture (on no UI at all) to the camera controls while its object is active.
class BackgroundTaps : public Component {
public:
    SENVALE_COMPONENT(BackgroundTaps)
    CameraSettingsController* controls = nullptr;

protected:
    void OnEnable() override {
        subscription_ = UiPointer::BackgroundTapped().Add([this](Vector2) {
            if (controls && !controls->IsDestroyed())
                controls->OnBackgroundClicked();
        });
    }
    void OnDisable() override { UiPointer::BackgroundTapped().Remove(subscription_); }

private:
    int subscription_ = 0;
};

nlohmann::json CornersJson(const TargetCorners& c) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& p : c)
        out.push_back({std::round(double(p.x) * 100) / 100, std::round(double(p.y) * 100) / 100});
    return out;
}

// The augmentation template of one target: a plane covering the target image that shows the video
// player's picture, the collider the coordinator finds the plane by, and the player's controller.
SceneObject* MakeAugmentationTemplate(Transform& parent, const cv::Size& imageSize) {
    auto* content = SceneObject::Create("VideoContent", &parent);
    content->SetActive(false);
    auto texture = std::make_shared<RenderTarget>();
    texture->name = "VideoTexture";
    auto* player = content->Add<VideoPlayer>();
    player->startWhenEnabled = true; // plays by itself once prepared with the record's file
    player->output = VideoOutput::ToTexture;
    player->outputTexture = texture;

    auto* plane = SceneObject::Create("VideoPlane", &content->Placement());
    // The target's extents in portrait form: the coordinator keeps them for a portrait video and exchanges
    // them for a landscape one, so a video covers a target of its own orientation exactly.
    const float aspect = imageSize.width > 0 ? float(imageSize.height) / float(imageSize.width) : 1.0f;
    plane->Placement().scaleInParent = {std::min(1.0f, aspect), 1, std::max(1.0f, aspect)};
    auto* renderer = plane->Add<MeshRenderer>();
    renderer->mesh = MeshKind::Plane;
    auto material = std::make_shared<Material>(ShaderNames::PlainPicture);
    material->name = "VideoMaterial";
    material->picture = texture;
    renderer->SetFirstMaterial(material);
    plane->Add<MeshCollider>();

    auto* controller = content->Add<VideoContentController>();
    controller->videoPlayer = player;
    controller->planeObj = plane;
    return content;
}

// Lines of text at the top of the screen where camera errors show, hidden until there is one.
Text* MakeErrorConsole() {
    auto* root = SceneObject::Create("ErrorConsole");
    root->Add<Canvas>()->paintOrder = ScreenLayer::Messages;
    FullRect(root);
    auto* box = SceneObject::Create("Console", &root->Placement());
    auto* rt = box->Add<UiRect>();
    rt->anchorLow = {0.02f, 0.72f};
    rt->anchorHigh = {0.98f, 0.90f};
    rt->sizeOffset = {0, 0};
    box->Add<Image>()->color = {0, 0, 0, 0.7f};
    auto* text = box->Add<Text>();
    text->color = {1, 0.35f, 0.3f, 1};
    text->fontSize = 16;
    box->SetActive(false);
    return text;
}

void BuildAr(const ArSetup& ar, Managers::UIManager& ui) {
    if (ar.backCamera.empty())
        return;
    auto* cameraObj = SceneObject::Create("ARCamera");
    auto* camera = cameraObj->Add<ARCamera>();
    camera->backSource = ar.backCamera;
    camera->frontSource = ar.frontCamera;

    auto* session = SceneObject::Create("ARSession");
    auto* tracker = session->Add<ImageTracker>();
    auto* controller = session->Add<CameraSettingsController>();
    controller->Camera = camera;
    controller->FlashModeBtn = ui.portraitOrientObj ? ui.portraitOrientObj->flashBtn : nullptr;
    controller->consoleChanged.Add([console = MakeErrorConsole()](const std::string& text) {
        if (console->IsDestroyed())
            return;
        console->text = text;
        console->Object().SetActive(true);
    });
    session->Add<BackgroundTaps>()->controls = controller;
    camera->opened.Add([controller] { controller->OnCameraOpened(); });
    camera->error.Add([controller](const CameraError& e) { controller->OnCameraError(e); });
    for (UIOrientationController* layout : {ui.portraitOrientObj, ui.landscapeOrientObj})
        if (layout && layout->flashBtn)
            // Bound in the scene, so it runs before the layout colours its icon by the new state.
            layout->flashBtn->Clicked.SubscribeFromScene([controller] { controller->OnFlashModeChanged(); });

    auto* targets = SceneObject::Create("ImageTargets");
    // Taken as the folder's check described them, or else described all at once on a few threads: a large
    // collection would otherwise hold up the scene's start.
    std::vector<std::string> names;
    for (const TargetImage& t : ar.targets)
        names.push_back(t.name);
    std::vector<std::string> errors(ar.targets.size());
    if (!ar.described || ar.described->TargetNames() != names ||
        tracker->Tracker().AddTargetsFrom(*ar.described) < 0) {
        // Images let go of once described are read again, one batch, only in this case.
        std::vector<Platform::ImageTargetTracker::TargetSource> sources;
        for (const TargetImage& t : ar.targets)
            sources.push_back(
                {t.name, t.image.empty() ? cv::imread(t.file, cv::IMREAD_COLOR) : t.image, t.file});
        tracker->Tracker().AddTargets(sources, errors);
    }
    for (size_t i = 0; i < ar.targets.size(); ++i) {
        const TargetImage& t = ar.targets[i];
        if (!errors[i].empty()) {
            Log::Error(errors[i]);
            continue;
        }
        auto* targetObj = SceneObject::Create("ImageTarget_" + t.name, &targets->Placement());
        auto* target = targetObj->Add<ImageTarget>();
        target->targetName = t.name;
        const cv::Size size = t.image.empty() ? t.size : t.image.size();
        target->augmentationTemplate = MakeAugmentationTemplate(targetObj->Placement(), size);
        target->found.Add([controller](ImageTarget* it) {
            AppEvents::Emit("target_found",
                            {{"target", it->Name()}, {"corners", CornersJson(it->Corners())}});
            controller->OnTargetFound(it);
        });
        target->lost.Add([controller](ImageTarget* it) {
            AppEvents::Emit("target_lost", {{"target", it->Name()}});
            controller->OnTargetLost(it);
        });
    }
}

} // namespace

void RegisterScenes(AppSettings& settings, ArSetup ar) {
    Scenes::Register(0, "Loading", [] {
        auto* go = SceneObject::Create("Loading");
        go->Add<LoadingSceneScript>();
    });
    auto setup = std::make_shared<ArSetup>(std::move(ar));
    Scenes::Register(LoadingSceneScript::MainSceneIndex, "Main", [&settings, setup] {
        auto* root = SceneObject::Create("Manager");
        root->Add<Managers::Manager>();
        Managers::UIManager* ui = BuildUiShell(root->Placement());

        auto* screenRoot = SceneObject::Create("ScreenRoot");
        screenRoot->Add<Canvas>()->paintOrder = ScreenLayer::Effects;
        FullRect(screenRoot);

        auto* cache = SceneObject::Create("CacheManager", &root->Placement())->Add<Managers::CacheManager>();
        // The settings outlive the scene; the cache manager only borrows them.
        cache->cacheConfig = std::shared_ptr<CacheConfig>(&settings.cache, [](CacheConfig*) {});
        auto* content =
            SceneObject::Create("ContentManager", &root->Placement())->Add<Managers::ContentManager>();
        content->parentScreenObj = &screenRoot->Placement();
        content->isLostMarkerDelay = settings.isLostMarkerDelay;
        auto* api = SceneObject::Create("ApiManager", &root->Placement())->Add<Managers::ApiManager>();
        api->_apiConfig = &settings.api;

        BuildAr(*setup, *ui);
        BuildCaptureUi(settings.capture, ModalPanels(*ui));
    });
}

} // namespace Tovrel::Senvale::App
