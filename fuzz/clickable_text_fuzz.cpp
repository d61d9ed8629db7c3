// Text in, matches and taps out: any bytes as a clickable text's content, then taps at points the input
// picks. Nothing may crash, hang or read outside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/os/Links.h"
#include "platform/scene/Scene.h"
#include "platform/ui/ClickableText.h"
#include "ui/HyperText.h"

using namespace Tovrel::Senvale::Platform;

namespace {

struct World {
    Engine engine;
    HyperT::HyperText* text = nullptr;
    World() {
        LogSinks::SetConsole(false);
        Screen::SetResolution(720, 1280);
        Scenes::Register(1, "fuzz", [this] {
            auto* canvas = SceneObject::Create("Canvas");
            canvas->Add<Canvas>();
            auto* rt = canvas->Add<UiRect>();
            rt->anchorLow = {0, 0};
            rt->anchorHigh = {1, 1};
            rt->sizeOffset = {0, 0};
            auto* go = SceneObject::Create("Text", &canvas->Placement());
            go->Add<UiRect>()->sizeOffset = {640, 1200};
            text = go->Add<HyperT::HyperText>();
            text->fontSize = 20;
        });
        Scenes::Load(1);
        engine.RunFrames(2);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size < 4)
        return 0;
    // The first four bytes choose the taps; the rest is the text.
    world.text->text.assign(reinterpret_cast<const char*>(data) + 4, size - 4);
    const TextLayout& layout = world.text->CurrentLayout();
    for (const auto& r : world.text->Clickables().Ranges())
        if (ClickableRanges::WordOf(layout, r).empty())
            __builtin_trap(); // every match is a non-empty stretch of the shown text
    for (int i = 0; i < 4; ++i) {
        const float x = 40 + data[i] * 2.5f, y = 1240 - ((data[i] * 37 + i * 61) % 256) * 4.5f;
        UiPointer::Tap({x, y});
    }
    return 0;
}
