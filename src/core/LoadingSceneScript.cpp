/*
 * Starts one routine on creation that pauses, loads the main scene in the background and waits for
 * it, while each update asks again for permissions not yet granted. The load does not wait for the
 * permissions.
 */
#include "core/LoadingSceneScript.h"

#include "platform/loop/Engine.h"
#include "platform/os/Permissions.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Screen.h"

namespace Tovrel::Senvale {

using namespace Platform;

void LoadingSceneScript::OnCreate() {
    DisplaySettings::antiAliasing = 2;
    Screen::SleepSetting = ScreenSleep::Never;
    StartRoutine(LoadingSequence());
}

Task<> LoadingSceneScript::LoadingSequence() {
    co_await Delay(1200);
    auto load = Scenes::LoadInBackground(MainSceneIndex);
    // Captures load by value, so the condition keeps its own copy.
    auto loaded = [load] { return load->isDone; };
    co_await WaitUntil(loaded);
}

void LoadingSceneScript::OnUpdate() {
    for (const char* permission :
         {Permissions::Camera, Permissions::Microphone, Permissions::ExternalStorageWrite})
        if (!Permissions::IsGranted(permission))
            Permissions::Request(permission);
}

} // namespace Tovrel::Senvale
