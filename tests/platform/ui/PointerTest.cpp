// The pointer through the UI: presses, releases and clicks reach what is under the finger, in the order the
// screen paints it.
#include <gtest/gtest.h>

#include <vector>

#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/ClickableText.h"
#include "platform/ui/PointerEvents.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;

namespace {

class Presses : public Component, public PointerTarget {
public:
    SENVALE_COMPONENT(Presses)
    std::vector<std::string>* log = nullptr;
    void OnPointerPress() override { log->push_back("press " + Object().Name()); }
    void OnPointerRelease() override { log->push_back("release " + Object().Name()); }
};

// A 200 x 200 screen; boxes are given by their centre and size in screen pixels (origin bottom left).
class PointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Screen::Reset();
        Screen::SetResolution(200, 200);
        UiPointer::Reset();
        background = UiPointer::BackgroundTapped().Add([this](Vector2) { log.push_back("background"); });
    }
    void TearDown() override {
        UiPointer::BackgroundTapped().Remove(background);
        UiPointer::Reset();
        Screen::Reset();
    }
    SceneObject* Canvas_(const char* name, int order, Transform* parent = nullptr, bool layer = false) {
        SceneObject* go = SceneObject::Create(name, parent);
        auto* c = go->Add<Canvas>();
        c->paintOrder = order;
        c->ownPaintOrder = layer;
        auto* rt = go->Add<UiRect>();
        rt->anchorLow = {0, 0};
        rt->anchorHigh = {1, 1};
        rt->sizeOffset = {0, 0};
        return go;
    }
    SceneObject* Box(SceneObject* parent, const char* name, Vector2 centre, Vector2 size) {
        SceneObject* go = SceneObject::Create(name, &parent->Placement());
        auto* rt = go->Add<UiRect>();
        rt->anchorLow = rt->anchorHigh = {0, 0};
        rt->sizeOffset = size;
        rt->anchorOffset = centre;
        go->Add<Image>();
        return go;
    }
    Button* ButtonBox(SceneObject* parent, const char* name, Vector2 centre) {
        auto* b = Box(parent, name, centre, {40, 40})->Add<Button>();
        b->Clicked.Subscribe([this, name] { log.push_back(std::string("click ") + name); });
        return b;
    }
    void PressTarget(SceneObject* go) { go->Add<Presses>()->log = &log; }

    Engine engine{{.fixedStep = true, .fps = 30}};
    std::vector<std::string> log;
    int background = 0;
};

TEST_F(PointerTest, PressAndReleaseGoToWhatTookThePressAndAClickNeedsBothOnTheButton) {
    SceneObject* ui = Canvas_("UI", 0);
    SceneObject* shutter = Box(ui, "Shutter", {50, 50}, {40, 40});
    PressTarget(shutter);
    ButtonBox(ui, "Ok", {150, 50});
    engine.Step();

    // A hold on the shutter that ends beside it: the release is still the shutter's.
    EXPECT_NE(UiPointer::Press({50, 50}), nullptr);
    UiPointer::Move({120, 150});
    UiPointer::Release({120, 150});
    EXPECT_EQ(log, (std::vector<std::string>{"press Shutter", "release Shutter"}));
    log.clear();

    // A tap on the button clicks it; a press on it that wanders off before the release does not, nor does a
    // press beside it released on it.
    UiPointer::Tap({150, 50});
    UiPointer::Press({150, 50});
    UiPointer::Move({150, 80});
    UiPointer::Release({150, 50});
    UiPointer::Press({100, 150});
    UiPointer::Release({150, 50});
    EXPECT_EQ(log, (std::vector<std::string>{"click Ok"}));
    log.clear();

    // Down and up on no UI at all is a tap on the background; down on nothing and up on a control is not.
    EXPECT_EQ(UiPointer::Tap({100, 150}), nullptr);
    UiPointer::Press({100, 150});
    UiPointer::Release({50, 50});
    EXPECT_EQ(log, (std::vector<std::string>{"background"}));
}

TEST_F(PointerTest, ALayerInsideACanvasTakesThePointerByItsOwnOrder) {
    // The shell (order 0) holds a dialog that is a layer of its own (order 100); the capture UI (order 2)
    // lies between them, with a shutter under the dialog.
    SceneObject* shell = Canvas_("Shell", 0);
    SceneObject* dialog = Canvas_("Dialog", 100, &shell->Placement(), true);
    ButtonBox(dialog, "Close", {50, 50});
    SceneObject* capture = Canvas_("Capture", 2);
    SceneObject* shutter = Box(capture, "Shutter", {50, 50}, {40, 40});
    PressTarget(shutter);
    engine.Step();
    UiPointer::Tap({50, 50});
    EXPECT_EQ(log, (std::vector<std::string>{"click Close"}));
    log.clear();

    // Not a layer of its own: painted and hit with the shell, under the capture UI.
    dialog->Find<Canvas>()->ownPaintOrder = false;
    UiPointer::Tap({50, 50});
    EXPECT_EQ(log, (std::vector<std::string>{"press Shutter", "release Shutter"}));
    log.clear();

    // A layer under a group that lets the pointer through takes none, as the rest of the shell does.
    dialog->Find<Canvas>()->ownPaintOrder = true;
    shell->Add<GroupOpacity>()->blocksPointer = false;
    UiPointer::Tap({50, 50});
    EXPECT_EQ(log, (std::vector<std::string>{"press Shutter", "release Shutter"}));
}

} // namespace
