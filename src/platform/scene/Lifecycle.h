#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"

namespace Tovrel::Senvale::Platform {

// The scene tree's state inside one engine: the registered scenes, the open one, every live component in
// the order of its creation, and what is to be destroyed at the end of the frame. All lifecycle calls of
// components are made here, in Lifecycle.cpp, and nowhere else. Internal to the platform.
class SceneWorld : public FrameStage {
public:
    // The running engine's; made on first use.
    static SceneWorld& Current();
    static SceneWorld* CurrentOrNull();
    ~SceneWorld() override;

    void BeginFrame() override;
    void Updates() override;
    void AfterUpdates() override;
    void EndFrame() override { DestroyPendingNow(); }
    void Shutdown() override;

    void Register(int buildIndex, std::string name, std::function<void()> builder);
    void Load(int buildIndex);
    std::shared_ptr<SceneLoad> LoadInBackground(int buildIndex);
    Scene* Active() const { return active_.get(); }
    Scene& SceneForNewObjects();

    void Attach(SceneObject& object, std::unique_ptr<Component> component);
    void SetEnabled(Component& component, bool enabled);
    void SetActive(SceneObject& object, bool active);
    void SetParent(Transform& transform, Transform* newParent);
    // A copy made with no lifecycle calls goes into the scene; its components wake once it is in place.
    SceneObject* AddClone(std::unique_ptr<SceneObject> root, Transform* parent,
                          const std::vector<Component*>& made);
    static void AdoptUnborn(SceneObject& object, std::unique_ptr<Component> component);
    static void AdoptUnbornChild(SceneObject& parent, std::unique_ptr<SceneObject> child);

    void ScheduleDestroy(SceneObject* object);
    void ScheduleDestroy(Component* component);
    void DestroyPendingNow();
    // Called as memory goes, so that no list here ever points at freed memory.
    void Forget(const SceneObject* object);
    void Forget(const Component* component);

private:
    template <void (Component::*Callback)()> void Call(Component& c);
    void Create(Component& c);
    void Enable(Component& c);
    void Disable(Component& c);
    void Start(Component& c);
    void Activate(SceneObject& object, bool becameActive);
    void TearDown(Component& c);
    void MarkDestroyed(Component& c);
    void DestroyScene(std::unique_ptr<Scene> scene);

    struct Entry {
        std::string name;
        std::function<void()> builder;
    };
    std::map<int, Entry> registry_;
    std::unique_ptr<Scene> active_;
    Scene* building_ = nullptr;
    int pendingIndex_ = -1;
    std::shared_ptr<SceneLoad> pendingLoad_;

    std::vector<Component*> components_; // null where one went away; compacted once a frame
    std::vector<SceneObject*> destroyObjects_;
    std::vector<Component*> destroyComponents_;
    bool destroying_ = false;
};

} // namespace Tovrel::Senvale::Platform
