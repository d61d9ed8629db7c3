/*
 * Ties the names used in content to the C++ component types, and for the two effect modules also
 * ties operation names to methods. Each operation is a small function that receives the component
 * and a scene object, so a caller needs to know just the two names. Registration happens on the
 * first call, and later calls find it done.
 */
#include "behaviours/ContentComponents.h"

#include "behaviours/AlphaRendererChange.h"
#include "behaviours/ApplyShader.h"
#include "behaviours/FlameSequence.h"
#include "behaviours/MoveToCamera.h"
#include "behaviours/RandomRotateForStageLight.h"
#include "behaviours/RatatingBeams.h"
#include "behaviours/RotateAroundAxis.h"
#include "behaviours/TextColorChange.h"
#include "behaviours/bearspeak.h"
#include "behaviours/skeletonMusik.h"
#include "platform/assets/ComponentRegistry.h"
#include "presentation/BombEffect.h"
#include "presentation/RockerEffect.h"

namespace Tovrel::Senvale {

using Platform::ComponentRegistry;
using Platform::SceneObject;

void RegisterContentComponents() {
    // The initializer of a local static runs once, and concurrent first callers wait for it, so
    // repeated calls register nothing twice. The returned true just gives the static a value.
    static const bool done = [] {
        ComponentRegistry::Register<skeletonMusik>("skeletonMusik");
        ComponentRegistry::Register<TextColorChange>("TextColorChange");
        ComponentRegistry::Register<RandomRotateForStageLight>("RandomRotateForStageLight");
        ComponentRegistry::Register<RatatingBeams>("RatatingBeams");
        ComponentRegistry::Register<RotateAroundAxis>("RotateAroundAxis");
        ComponentRegistry::Register<AlphaRendererChange>("AlphaRendererChange");
        ComponentRegistry::Register<MoveToCamera>("MoveToCamera");
        ComponentRegistry::Register<ApplyShader>("ApplyShader");
        ComponentRegistry::Register<bearspeak>("bearspeak");
        ComponentRegistry::Register<FlameSequence>("FlameSequence");

        using Managers::Modules::BombEffect;
        using Managers::Modules::RockerEffect;
        // The component is registered under the same text that its operations use below. These
        // texts are what content refers to, so renaming a class must leave them as they are.
        ComponentRegistry::Register<BombEffect>("BombEffect");
        ComponentRegistry::RegisterOperation<BombEffect>("BombEffect", "Open",
                                                         [](BombEffect& b, SceneObject*) { b.Open(); });
        ComponentRegistry::RegisterOperation<BombEffect>("BombEffect", "Close",
                                                         [](BombEffect& b, SceneObject*) { b.Close(); });
        // Init hands its scene object on to the module; the other operations take one to fit the
        // common signature and ignore it.
        ComponentRegistry::RegisterOperation<BombEffect>("BombEffect", "Init",
                                                         [](BombEffect& b, SceneObject* t) { b.Init(t); });
        // The operation name differs from the method here: Anim runs StartAnim. RockerEffect
        // registers no such operation.
        ComponentRegistry::RegisterOperation<BombEffect>("BombEffect", "Anim",
                                                         [](BombEffect& b, SceneObject*) { b.StartAnim(); });
        ComponentRegistry::Register<RockerEffect>("RockerEffect");
        ComponentRegistry::RegisterOperation<RockerEffect>("RockerEffect", "Open",
                                                           [](RockerEffect& r, SceneObject*) { r.Open(); });
        ComponentRegistry::RegisterOperation<RockerEffect>("RockerEffect", "Close",
                                                           [](RockerEffect& r, SceneObject*) { r.Close(); });
        ComponentRegistry::RegisterOperation<RockerEffect>(
            "RockerEffect", "Init", [](RockerEffect& r, SceneObject* t) { r.Init(t); });
        return true;
    }();
    (void)done;
}

} // namespace Tovrel::Senvale
