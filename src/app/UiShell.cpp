/*
 * Builds a UI tree in code and wires it to a UIManager. Small helpers make rectangles, panels,
 * buttons and the two orientation layouts; BuildUiShell calls them under one Canvas, then hands
 * the resulting pointers to the manager. The panels and the landscape layout start inactive, which
 * leaves portrait as the first layout. Plain closing buttons hide their own panel directly,
 * whereas the tutorial's goes through the manager and so is made after it.
 */
#include "app/UiShell.h"

#include "platform/ui/Widgets.h"
#include "ui/UIManager.h"
#include "ui/UIOrientationController.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

namespace {

// Used in two ways here: two different anchors and no sizeDelta for panels, frames and labels, or
// one anchor given twice plus a sizeDelta for buttons.
UiRect* Rect(SceneObject* go, Vector2 anchorMin, Vector2 anchorMax, Vector2 sizeDelta = {0, 0},
                    Vector2 position = {0, 0}) {
    auto* rt = go->Add<UiRect>();
    rt->anchorMin = anchorMin;
    rt->anchorMax = anchorMax;
    rt->sizeDelta = sizeDelta;
    rt->anchoredPosition = position;
    return rt;
}

// The label is a child with its own rectangle, anchored from 0.4 to 0.6 in the second coordinate;
// buttons added to the panel later become its siblings. SetActive comes last, when the parts are
// in place.
SceneObject* Panel(Transform& parent, const char* name, const char* text, Color background, bool active) {
    auto* go = SceneObject::Create(name, &parent);
    Rect(go, {0, 0}, {1, 1});
    go->Add<Image>()->color = background;
    auto* label = SceneObject::Create("Text", &go->Placement());
    Rect(label, {0.1f, 0.4f}, {0.9f, 0.6f});
    auto* t = label->Add<Text>();
    t->text = text;
    t->fontSize = 32;
    go->SetActive(active);
    return go;
}

// Returns the Button and not its object, so callers can add listeners to Clicked or use its
// Placement as a parent.
Button* MakeButton(Transform& parent, const char* name, Vector2 anchor, Vector2 size, Color color) {
    auto* go = SceneObject::Create(name, &parent);
    Rect(go, anchor, anchor, size);
    go->Add<Image>()->color = color;
    return go->Add<Button>();
}

// Builds one orientation's scan frame and its info and flash buttons. Only the buttons' second
// anchor coordinate depends on landscape: 0.9 instead of 0.94.
UIOrientationController* Layout(Transform& parent, const char* name, bool landscape) {
    auto* go = SceneObject::Create(name, &parent);
    Rect(go, {0, 0}, {1, 1});
    // Attached once its parts exist, so that enabling wires real buttons.
    auto* frame = SceneObject::Create("ScanFrame", &go->Placement());
    Rect(frame, {0.15f, 0.3f}, {0.85f, 0.7f});
    frame->Add<Image>()->color = {1, 1, 1, 0.35f};
    auto* info = MakeButton(go->Placement(), "InfoButton", {0.1f, landscape ? 0.9f : 0.94f}, {72, 72}, {1, 1, 1, 0.8f});
    auto* flash = MakeButton(go->Placement(), "FlashButton", {0.9f, landscape ? 0.9f : 0.94f}, {72, 72}, {0, 0, 0, 0});
    auto* icon = SceneObject::Create("FlashIcon", &flash->Placement());
    Rect(icon, {0, 0}, {1, 1});
    // The flash button's own image has alpha 0; this child carries the image that the controller
    // receives as flashImg.
    auto* img = icon->Add<Image>();
    auto* layout = go->Add<UIOrientationController>();
    layout->frameImageObj = frame;
    layout->infoBtn = info;
    layout->flashBtn = flash;
    layout->flashImg = img;
    return layout;
}

} // namespace

Managers::UIManager* BuildUiShell(Transform& parent) {
    auto* root = SceneObject::Create("UI", &parent);
    root->Add<Canvas>();
    Rect(root, {0, 0}, {1, 1});
    Transform& ui = root->Placement();

    auto* portrait = Layout(ui, "PortraitLayout", false);
    auto* landscape = Layout(ui, "LandscapeLayout", true);
    landscape->Object().SetActive(false);

    const Color dim{0, 0, 0, 0.6f};
    auto* tutorial = Panel(ui, "TutorialPanel", "Point the camera at a printed picture to bring it to life.",
                           {0.1f, 0.1f, 0.15f, 0.92f}, false);
    auto* about = Panel(ui, "AboutPanel", "About Senvale", {0.1f, 0.1f, 0.15f, 0.95f}, false);
    auto* download = Panel(ui, "DownloadPanel", "Download", dim, false);
    auto* loading = Panel(ui, "LoadingPanel", "Loading...", dim, false);
    auto* downloading = Panel(ui, "DownloadingPanel", "Downloading content...", {0, 0, 0, 0.4f}, false);
    auto* noInternet = Panel(ui, "NoInternetPopUp", "No internet connection", {0.3f, 0, 0, 0.85f}, false);
    auto* quit = Panel(ui, "QuitPopUp", "Quit Senvale?", dim, false);
    // Gets no listener here: it is passed to the manager as quitBtn. The cancel button only hides
    // the popup.
    auto* quitBtn = MakeButton(quit->Placement(), "QuitButton", {0.3f, 0.3f}, {200, 80}, {0.8f, 0.2f, 0.2f, 1});
    auto* cancelBtn = MakeButton(quit->Placement(), "CancelButton", {0.7f, 0.3f}, {200, 80}, {0.5f, 0.5f, 0.5f, 1});
    // The panel pointer is captured by value, since the local variable ends with this function
    // while the listener stays on the button.
    cancelBtn->Clicked.AddPersistentListener([quit] { quit->SetActive(false); });
    auto* dismiss = MakeButton(noInternet->Placement(), "DismissButton", {0.5f, 0.3f}, {200, 80}, {0.5f, 0.5f, 0.5f, 1});
    dismiss->Clicked.AddPersistentListener([noInternet] { noInternet->SetActive(false); });
    auto* closeAbout = MakeButton(about->Placement(), "CloseButton", {0.9f, 0.95f}, {64, 64}, {1, 1, 1, 1});
    closeAbout->Clicked.AddPersistentListener([about] { about->SetActive(false); });

    auto* managerObj = SceneObject::Create("UIManager", &parent);
    // Add returns before the fields below are set, so code that runs inside Add cannot rely on
    // them.
    auto* manager = managerObj->Add<Managers::UIManager>();
    manager->portraitOrientObj = portrait;
    manager->landscapeOrientObj = landscape;
    manager->tutorialPanel = tutorial;
    manager->aboutPanel = about;
    manager->downloadPanel = download;
    manager->loadingPanel = loading;
    manager->downloadingPanel = downloading;
    manager->noInternetPopUp = noInternet;
    manager->quitPopUp = quit;
    manager->quitBtn = quitBtn;

    auto* closeTutorial = MakeButton(tutorial->Placement(), "CloseButton", {0.5f, 0.15f}, {240, 80}, {1, 1, 1, 1});
    closeTutorial->Clicked.AddPersistentListener([manager] { manager->ShowHideTutorial(); });
    return manager;
}

} // namespace Tovrel::Senvale::App
