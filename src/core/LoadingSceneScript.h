#pragma once
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale {

// The first scene: asks for the permissions still missing, every frame, and loads the main scene.
class LoadingSceneScript : public Platform::Component {
public:
    SENVALE_COMPONENT(LoadingSceneScript)
    static constexpr int MainSceneIndex = 1;

protected:
    void OnCreate() override;
    void OnUpdate() override;

private:
    Platform::Task<> LoadingSequence();
};

} // namespace Tovrel::Senvale
