/*
 * Builds the shell's widget tree in code: two layouts, the dialogs, the status pills and the
 * notice, all under one safe-area object, and then a UIManager that is handed pointers to them.
 * The panels start hidden; About is the one opened from here, by a button in either layout. Along
 * the way topBands and fullBleed collect the rectangles that must reach past the safe area, and
 * SafeAreaHandler receives them at the end, so a panel made after that point would be left out.
 * Click handlers hold plain pointers to scene objects, apart from the shared AboutRefs.
 */
#include "app/scene/UiShell.h"

#include "app/scene/ScreenLayers.h"
#include "app/scene/UiArt.h"
#include "app/scene/UiPieces.h"

#include <memory>

#include "platform/os/Links.h"
#include "platform/ui/Widgets.h"
#include "ui/AboutAppButton.h"
#include "ui/HyperText.h"
#include "ui/SafeAreaHandler.h"
#include "ui/UIManager.h"
#include "ui/UIOrientationController.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

namespace {

// The shell's palette.
const Color Accent{75 / 255.0f, 48 / 255.0f, 210 / 255.0f, 1}; // the links' colour too
const Color Ink{0.12f, 0.12f, 0.16f, 1};
const Color Muted{0.40f, 0.40f, 0.46f, 1};
const Color Card{0.98f, 0.98f, 0.99f, 1};
const Color White{1, 1, 1, 1};
const Color Danger{0.85f, 0.22f, 0.25f, 1};
const Color Quiet{0.90f, 0.90f, 0.93f, 1};
constexpr const char* PrivacyLink = "https://senvale.example/privacy";

// Anchored to the parent's opposite corners with no size offset, so it covers the parent and
// follows its size.
UiRect* Stretch(SceneObject* go) {
    return Place(go, {0, 0}, {1, 1});
}

// T can be another text type with the same fields, as the About panel does with HyperText.
// position is the centre of the box, whatever the alignment: a box 260 wide at x = 236 has its
// left edge, where left-aligned text begins, at 106.
template <class T = Text>
T* Label(Transform& parent, const char* name, const std::string& text, int size, Color color,
         TextPlacement align, Vector2 anchor, Vector2 box, Vector2 position = {0, 0},
         TypeStyle style = TypeStyle::Normal) {
    auto* go = Child(parent, name);
    Place(go, anchor, anchor, box, position);
    auto* t = go->Add<T>();
    t->text = text;
    t->fontSize = size;
    t->color = color;
    t->alignment = align;
    t->typeStyle = style;
    t->lineSpacing = 1.1f;
    return t;
}

// A pill-shaped button with a label.
Button* PillButton(Transform& parent, const char* name, const char* label, Color fill, Color ink,
                   Vector2 anchor, Vector2 size, Vector2 position = {0, 0}) {
    // The background is drawn at the button's own size, so its corners are not distorted, and a
    // radius of half the height makes the ends round: 440 by 88 gets 44.
    auto* img = Picture(parent, name, UiArt::RoundedRect(int(size.x), int(size.y), int(size.y / 2)), fill,
                        anchor, size, position);
    // The label gives up the pointer, so that a press on the words goes to the button beneath
    // them.
    Label(img->Placement(), "Label", label, 30, ink, TextPlacement::Middle, {0.5f, 0.5f}, size, {0, 0},
          TypeStyle::Bold)
        ->takesPointer = false;
    return img->Object().Add<Button>();
}

// A full-screen dim with a card in the middle; returns the panel (hidden) and its card.
SceneObject* Dialog(Transform& parent, const char* name, Vector2 cardSize, float dim, Transform*& card,
                    std::vector<UiRect*>& fullBleed) {
    auto* panel = Child(parent, name);
    fullBleed.push_back(Stretch(panel));
    panel->Add<Image>()->color = {0.02f, 0.02f, 0.05f, dim};
    auto* c = Picture(panel->Placement(), "Card", UiArt::RoundedRect(int(cardSize.x), int(cardSize.y), 36),
                      Card, {0.5f, 0.5f}, cardSize);
    // Content belongs on the card, but showing and hiding is done on the panel, which takes the
    // dim along with it.
    card = &c->Placement();
    panel->SetActive(false);
    return panel;
}

// The About panel as the layouts' buttons reach it (made after the layouts, so that it draws over them).
struct AboutRefs {
    // Both are null while the layouts are being built. BuildUiShell fills them right after, and
    // the About buttons read them only when clicked.
    SceneObject* panel = nullptr;
    AboutAppButton* about = nullptr;
};

// Called once for each orientation. Both calls add their band to the same topBands and share one
// refs, so either layout's About button opens the same panel.
UIOrientationController* MainLayout(Transform& parent, const char* name, bool landscape,
                                    std::vector<UiRect*>& topBands, std::shared_ptr<AboutRefs> refs) {
    auto* go = Child(parent, name);
    Stretch(go);
    Transform& t = go->Placement();
    // The dark band behind the top bar reaches over the cut-off band above the safe area.
    auto* band = Child(t, "TopBand");
    // The band has no height of its own here; SafeAreaHandler gets it through topBands.
    topBands.push_back(Place(band, {0, 1}, {1, 1}, {0, 0}, {0, 0}, {0.5f, 1}));
    band->Add<Image>()->color = {0, 0, 0, 0.55f};
    auto* shade = Child(t, "TopBar");
    Place(shade, {0, 1}, {1, 1}, {0, landscape ? 150.f : 190.f}, {0, 0}, {0.5f, 1});
    auto* shadeImg = shade->Add<Image>();
    // Sixteen pixels of width are enough, since each row of the shade has a single value and the
    // image is stretched across the bar.
    shadeImg->sprite = UiArt::TopShade(16, 190);
    shadeImg->takesPointer = false;
    Picture(t, "Logo", UiArt::Logo(64), White, {0, 1}, {64, 64}, {64, -64});
    Label(t, "Title", "Senvale", 34, White, TextPlacement::MiddleLeft, {0, 1}, {260, 64}, {236, -64},
          TypeStyle::Bold)
        ->takesPointer = false;

    // The scan frame with its hint, while no picture is recognised.
    const float side = landscape ? 430 : 540;
    auto* frame = Child(t, "ScanFrame");
    Place(frame, {0.5f, 0.5f}, {0.5f, 0.5f}, {side, side}, {0, landscape ? -10.f : 20.f});
    auto* corners = frame->Add<Image>();
    // Drawn at exactly the frame's size, so that the lines stay 10 thick and the arms 86 long in
    // both orientations.
    corners->sprite = UiArt::ScanCorners(int(side), int(side), 10, 86);
    corners->color = {1, 1, 1, 0.92f};
    corners->takesPointer = false;
    // Under the frame in portrait; inside its lower edge in landscape, where the shutter is under the frame.
    auto* hintBack = Picture(frame->Placement(), "HintBack", UiArt::RoundedRect(520, 64, 32), {0, 0, 0, 0.5f},
                             {0.5f, 0}, {520, 64}, {0, landscape ? 52.f : -64.f});
    hintBack->takesPointer = false;
    Label(hintBack->Placement(), "Hint", "Point the camera at a printed picture", 26, White,
          TextPlacement::Middle, {0.5f, 0.5f}, {500, 60})
        ->takesPointer = false;

    Image* flashIcon = nullptr;
    // The buttons are placed from the right edge in steps of 106: a disc of 88 and a gap of 18.
    // Another button on the left of these would go at -382.
    auto* info = IconButton(t, "InfoButton", UiArt::InfoIcon(48), {1, 1}, {-276, -64});
    auto* aboutBtn = IconButton(t, "AboutButton", UiArt::AboutIcon(48), {1, 1}, {-170, -64});
    auto* flash = IconButton(t, "FlashButton", UiArt::FlashIcon(48), {1, 1}, {-64, -64}, &flashIcon);
    // Captures the shared struct and not the two pointers in it, which are still null at this
    // moment. The copy held by the handler also keeps the struct alive after BuildUiShell returns.
    aboutBtn->Clicked.SubscribeFromScene([refs] {
        refs->panel->SetActive(true);
        refs->about->buttonOn(0); // the panel opens at the start of its page
    });

    // The controller gets the parts it works with; the About button is not among them, because its
    // click is fully handled above.
    auto* layout = go->Add<UIOrientationController>();
    layout->frameImageObj = frame;
    layout->infoBtn = info;
    layout->flashBtn = flash;
    layout->flashImg = flashIcon;
    return layout;
}

SceneObject* AboutPanel(Transform& parent, std::vector<UiRect*>& fullBleed, AboutAppButton*& about) {
    auto* panel = Child(parent, "AboutPanel");
    fullBleed.push_back(Stretch(panel));
    // An opaque fill over the whole screen, where the dialogs have a see-through dim with a card
    // on it.
    panel->Add<Image>()->color = Card;
    Transform& t = panel->Placement();
    Picture(t, "Logo", UiArt::Logo(150), White, {0.5f, 1}, {150, 150}, {0, -150});
    Label(t, "Title", "Senvale", 52, Ink, TextPlacement::Middle, {0.5f, 1}, {600, 70}, {0, -272},
          TypeStyle::Bold);
    Label(t, "Version", "Version 1.0 · augmented-reality viewer", 24, Muted, TextPlacement::Middle, {0.5f, 1},
          {640, 40}, {0, -326});
    const float width = 620;
    // HyperText replaces Text for the paragraphs that contain a web address, a mail address or a
    // phone number.
    Label<HyperT::HyperText>(
        t, "AboutText",
        "Point your camera at a printed picture and watch it come to life: a video plays on "
        "the picture, with effects around it. Print the pictures from\n"
        "https://markers.senvale.example/\nand share what you see with #Senvale.",
        27, Ink, TextPlacement::TopLeft, {0.5f, 1}, {width, 250}, {0, -490});
    Label<HyperT::HyperText>(t, "FeedbackText",
                             "Questions, ideas or a problem? Write to feedback@senvale.app and we will get "
                             "back to you.",
                             27, Ink, TextPlacement::TopLeft, {0.5f, 1}, {width, 110}, {0, -700});
    Label<HyperT::HyperText>(t, "SupportText", "Support line, weekdays 9 to 17: +441234567890", 27, Ink,
                             TextPlacement::TopLeft, {0.5f, 1}, {width, 80}, {0, -810});
    // Also sets the caller's variable, refs->about, since about is a reference. It has to come
    // before the handlers below: they copy the pointer as it is when they subscribe.
    about = panel->Add<AboutAppButton>();
    // The three buttons stand 300, 190 and 80 above the bottom edge, steps of 110 that leave 22
    // between buttons 88 high.
    auto* markers =
        PillButton(t, "MarkersButton", "Get the markers", Accent, White, {0.5f, 0}, {440, 88}, {0, 300});
    markers->Clicked.SubscribeFromScene([about] { about->OpenMarkers(); });
    auto* privacy =
        PillButton(t, "PrivacyPolicyButton", "Privacy policy", Quiet, Ink, {0.5f, 0}, {440, 88}, {0, 190});
    privacy->Clicked.SubscribeFromScene([] { Links::Open(PrivacyLink); });
    about->PrivacyPolicyButton = &privacy->Object();
    auto* close = PillButton(t, "CloseButton", "Close", Quiet, Ink, {0.5f, 0}, {440, 88}, {0, 80});
    close->Clicked.SubscribeFromScene([panel] { panel->SetActive(false); });
    panel->SetActive(false);
    return panel;
}

// A dark pill with a spinner and a text: over a dim of the whole screen, or alone (the screen stays usable).
SceneObject* StatusPill(Transform& parent, const char* name, const char* text, Vector2 anchor,
                        Vector2 position, bool dim, std::vector<UiRect*>& fullBleed) {
    auto* panel = Child(parent, name);
    // With a dim, the panel fills the screen and the pill is placed inside it by anchor and
    // position. Without one, the panel is only as large as the pill, so that the rest of the
    // screen stays free.
    if (dim) {
        fullBleed.push_back(Stretch(panel));
        panel->Add<Image>()->color = {0, 0, 0, 0.35f};
    } else {
        Place(panel, anchor, anchor, {520, 104}, position);
        // The panel has already used anchor and position, so the pill is centred in it. Keeping
        // them would apply the offset twice: a position of {0, -250} would push the pill another
        // 250 down, out of its panel.
        anchor = {0.5f, 0.5f};
        position = {0, 0};
    }
    auto* pill = Picture(panel->Placement(), "Pill", UiArt::RoundedRect(520, 104, 52),
                         {0.06f, 0.06f, 0.1f, 0.86f}, anchor, {520, 104}, position);
    // The ring runs from -90 to 180 degrees, three quarters of a circle. It spans x = 32 to 88 in
    // the pill, and the text box next to it 110 to 490 of 520.
    Picture(pill->Placement(), "Spinner", UiArt::Ring(56, 7, -90, 180), {0.6f, 0.55f, 1, 1}, {0, 0.5f},
            {56, 56}, {60, 0});
    Label(pill->Placement(), "Text", text, 30, White, TextPlacement::MiddleLeft, {0, 0.5f}, {380, 80},
          {300, 0});
    panel->SetActive(false);
    return panel;
}

} // namespace

// The same five panels that BuildUiShell puts on the Modal layer; a new dialog has to be added in
// both places. The status pills and the notice are left out, as they are not on that layer. The
// pointers are valid once BuildUiShell has filled ui.
std::vector<SceneObject*> ModalPanels(const Managers::UIManager& ui) {
    return {ui.tutorialPanel, ui.aboutPanel, ui.downloadPanel, ui.noInternetPopUp, ui.quitPopUp};
}

Managers::UIManager* BuildUiShell(Transform& parent) {
    auto* root = SceneObject::Create("UI", &parent);
    root->Add<Canvas>()->paintOrder = ScreenLayer::Shell;
    Stretch(root);
    // Everything below fits the safe area; bands and dims reach back over what it cuts off.
    auto* safe = Child(root->Placement(), "SafeArea");
    Stretch(safe);
    Transform& ui = safe->Placement();
    // Every helper that makes a screen-wide rectangle adds it to one of these; they are handed
    // over once the tree is complete.
    std::vector<UiRect*> topBands, fullBleed;

    auto refs = std::make_shared<AboutRefs>();
    auto* portrait = MainLayout(ui, "PortraitLayout", false, topBands, refs);
    auto* landscape = MainLayout(ui, "LandscapeLayout", true, topBands, refs);
    // Both layouts exist from the start, and portrait is the one shown first.
    landscape->Object().SetActive(false);
    // Fills refs->about through the reference parameter, and the next line adds the panel. From
    // then on the About buttons of both layouts have what they need.
    SceneObject* aboutPanel = AboutPanel(ui, fullBleed, refs->about);
    refs->panel = aboutPanel;

    // One variable serves all the dialogs: each call to Dialog points it at the new card, so a
    // dialog's content must be added before the next Dialog call.
    Transform* card = nullptr;
    auto* tutorial = Dialog(ui, "TutorialPanel", {620, 900}, 0.7f, card, fullBleed);
    Picture(*card, "Drawing", UiArt::PhoneAndPicture(420, 300), Accent, {0.5f, 1}, {420, 300}, {0, -200});
    Label(*card, "Title", "How it works", 40, Ink, TextPlacement::Middle, {0.5f, 1}, {560, 60}, {0, -400},
          TypeStyle::Bold);
    Label(*card, "Steps",
          "1  Print a picture from the markers page.\n2  Point the camera at it and hold still.\n"
          "3  Watch it play. Tap the round button for a photo, hold it for a video.",
          28, Ink, TextPlacement::TopLeft, {0.5f, 1}, {540, 260}, {0, -580});
    // Gets its click handler at the very end, because that handler needs the manager.
    auto* closeTutorial =
        PillButton(*card, "CloseButton", "Got it", Accent, White, {0.5f, 0}, {320, 88}, {0, 80});

    auto* download = Dialog(ui, "DownloadPanel", {560, 300}, 0.5f, card, fullBleed);
    Label(*card, "Text", "Download", 34, Ink, TextPlacement::Middle, {0.5f, 0.5f}, {500, 80}, {0, 0},
          TypeStyle::Bold);
    // The dimmed form: its panel goes into fullBleed, while the downloading pill below stays out
    // of it.
    auto* loading = StatusPill(ui, "LoadingPanel", "Loading…", {0.5f, 0.5f}, {0, 0}, true, fullBleed);
    // Under the top bar, clear of the shutter: the viewer stays usable while content downloads.
    auto* downloading =
        StatusPill(ui, "DownloadingPanel", "Downloading content…", {0.5f, 1}, {0, -250}, false, fullBleed);

    auto* noInternet = Dialog(ui, "NoInternetPopUp", {620, 520}, 0.6f, card, fullBleed);
    Picture(*card, "Icon", UiArt::NoSignalIcon(110), Ink, {0.5f, 1}, {110, 110}, {0, -100});
    Label(*card, "Title", "No internet connection", 36, Ink, TextPlacement::Middle, {0.5f, 1}, {580, 56},
          {0, -200}, TypeStyle::Bold);
    Label(*card, "Text",
          "Senvale needs the internet to fetch new pictures and videos. Check your connection; what you have "
          "seen before still plays.",
          26, Muted, TextPlacement::TopMiddle, {0.5f, 1}, {540, 140}, {0, -310});
    auto* dismiss = PillButton(*card, "DismissButton", "OK", Accent, White, {0.5f, 0}, {280, 88}, {0, 76});
    // Needs nothing but its own panel, so it can be wired here without the manager.
    dismiss->Clicked.SubscribeFromScene([noInternet] { noInternet->SetActive(false); });

    auto* quit = Dialog(ui, "QuitPopUp", {620, 420}, 0.6f, card, fullBleed);
    Picture(*card, "Logo", UiArt::Logo(84), White, {0.5f, 1}, {84, 84}, {0, -80});
    Label(*card, "Title", "Quit Senvale?", 40, Ink, TextPlacement::Middle, {0.5f, 1}, {560, 60}, {0, -172},
          TypeStyle::Bold);
    Label(*card, "Text", "Your downloaded content stays on this device.", 26, Muted, TextPlacement::TopMiddle,
          {0.5f, 1}, {560, 80}, {0, -250});
    // Centres at -140 and 140 with a width of 250 put the buttons at -265 to -15 and 15 to 265, 30
    // apart. Only Stay is wired here; the manager receives the other as quitBtn.
    auto* cancelBtn = PillButton(*card, "CancelButton", "Stay", Quiet, Ink, {0.5f, 0}, {250, 88}, {-140, 76});
    auto* quitBtn = PillButton(*card, "QuitButton", "Quit", Danger, White, {0.5f, 0}, {250, 88}, {140, 76});
    cancelBtn->Clicked.SubscribeFromScene([quit] { quit->SetActive(false); });

    // What went wrong with a recognised picture's video, over the scan frame for a moment; it takes no
    // pointer.
    auto* notice = Child(ui, "Notice");
    Place(notice, {0.5f, 0.5f}, {0.5f, 0.5f}, {620, 110});
    auto* noticeLayer = notice->Add<Canvas>();
    // The notice lies inside the root canvas, whose order is Shell, so it needs an order of its
    // own: Messages, 10, is above the capture controls at 2 and below the dialogs at 100.
    noticeLayer->ownPaintOrder = true;
    noticeLayer->paintOrder = ScreenLayer::Messages;
    auto* noticePill = Picture(notice->Placement(), "Pill", UiArt::RoundedRect(620, 110, 40),
                               {0.06f, 0.06f, 0.1f, 0.86f}, {0.5f, 0.5f}, {620, 110});
    noticePill->takesPointer = false;
    // Starts empty; the manager gets this label as noticeText, next to the panel that shows it.
    auto* noticeText = Label(noticePill->Placement(), "Text", "", 28, White, TextPlacement::Middle,
                             {0.5f, 0.5f}, {580, 100});
    noticeText->takesPointer = false;
    notice->SetActive(false);

    // Dialogs lie over everything on the screen, the capture controls included, and take the pointer.
    for (SceneObject* panel : {aboutPanel, tutorial, download, noInternet, quit}) {
        auto* layer = panel->Add<Canvas>();
        layer->ownPaintOrder = true;
        layer->paintOrder = ScreenLayer::Modal;
    }

    // Has to come after the last Dialog, AboutPanel and StatusPill call, since each may still add
    // to fullBleed.
    auto* handler = safe->Add<SafeAreaHandler>();
    handler->UITop = topBands;
    // Full-screen rectangles are extended at the top, at the bottom and in width, the bands only
    // at the top. With two bands and six such panels (About, four dialogs, loading), UITop holds 8
    // entries and the other two lists 6 each.
    for (UiRect* r : fullBleed) {
        handler->UITop.push_back(r);
        handler->UIBottom.push_back(r);
        handler->UIFullWidth.push_back(r);
    }

    // The manager's object stands beside the UI root under the same parent, not inside it, so
    // hiding the root would not deactivate it.
    auto* managerObj = SceneObject::Create("UIManager", &parent);
    auto* manager = managerObj->Add<Managers::UIManager>();
    manager->portraitOrientObj = portrait;
    manager->landscapeOrientObj = landscape;
    manager->tutorialPanel = tutorial;
    manager->aboutPanel = aboutPanel;
    manager->downloadPanel = download;
    manager->loadingPanel = loading;
    manager->downloadingPanel = downloading;
    manager->noInternetPopUp = noInternet;
    manager->quitPopUp = quit;
    manager->quitBtn = quitBtn;
    manager->noticePanel = notice;
    manager->noticeText = noticeText;
    // The tutorial closes through the manager, while About, no-internet and quit simply hide their
    // own panel.
    closeTutorial->Clicked.SubscribeFromScene([manager] { manager->ShowHideTutorial(); });
    return manager;
}

} // namespace Tovrel::Senvale::App
