/*
 * Finds the first frame of the main scene with an input-phase hook and notes the engine's frame
 * index and game time there, so that later figures are differences from those two and earlier ones
 * describe the start-up.
 */
#include "app/run/MainFrames.h"

#include <algorithm>

#include "core/LoadingSceneScript.h"
#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"

namespace Tovrel::Senvale::App {

using namespace Platform;

MainFrames::MainFrames(Engine& engine) : engine_(engine) {
    // A scene load takes effect at the very start of a frame, before the input phase.
    hook_ = engine_.AddHook(FramePhase::Input, [this] {
        // The zero point is set once; loading the main scene again does not move it.
        if (Started())
            return;
        const Scene* scene = Scenes::Active();
        if (scene && scene->BuildIndex() == LoadingSceneScript::MainSceneIndex) {
            first_ = engine_.FrameIndex();
            firstSeconds_ = engine_.GameSeconds();
        }
    });
}

MainFrames::~MainFrames() {
    engine_.RemoveHook(hook_);
}

long MainFrames::Index() const {
    return Started() ? engine_.FrameIndex() - first_ : -1;
}

double MainFrames::Seconds() const {
    return Started() ? std::max(0.0, engine_.GameSeconds() - firstSeconds_) : 0.0;
}

long MainFrames::StartupFrames() const {
    // first_ already equals the number of frames before it. During start-up the index is one less
    // than the count, so index 9 means 10 frames.
    return Started() ? first_ : std::max(0L, engine_.FrameIndex() + 1);
}

double MainFrames::StartupSeconds() const {
    return Started() ? firstSeconds_ : engine_.GameSeconds();
}

} // namespace Tovrel::Senvale::App
