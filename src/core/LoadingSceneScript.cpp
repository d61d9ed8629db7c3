#include "core/LoadingSceneScript.h"

#include "platform/loop/Engine.h"
#include "platform/os/Permissions.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale {

using namespace Platform;

void LoadingSceneScript::Awake() {
    QualitySettings::antiAliasing = 2;
    Screen::sleepTimeout = SleepTimeout::NeverSleep;
    StartCoroutine(LoadingSequence());
}

Task<> LoadingSceneScript::LoadingSequence() {
    co_await Delay(1200);
    auto load = Engine::Current().Scenes().LoadSceneAsync(MainSceneIndex);
    auto loaded = [load] { return load->isDone; };
    co_await WaitUntil(loaded);
}

void LoadingSceneScript::Update() {
    for (const char* permission : {Permission::Camera, Permission::Microphone, Permission::ExternalStorageWrite})
        if (!Permission::HasUserAuthorizedPermission(permission)) Permission::RequestUserPermission(permission);
}

} // namespace Tovrel::Senvale
