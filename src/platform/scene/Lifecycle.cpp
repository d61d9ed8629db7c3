// The lifecycle of scene objects and components, in one place. The order of calls:
//  - OnCreate, once, when a component first sits on an object that is active in the tree. Components of a
//    scene being loaded, or of a copy being made, wait until the whole scene or copy exists.
//  - OnEnable each time it starts running (enabled, on an object active in the tree), right after OnCreate
//    the first time. Going up the tree, an object's components come before its children's.
//  - OnStart once, in the update phase, before its first OnUpdate; then OnUpdate and OnAfterUpdate once a
//    frame, in the order the components were created.
//  - OnDisable each time it stops running; its routines stop first. A disabled component's routines stop
//    when its object leaves the active tree. Timers run on through both.
//  - Destroying takes effect at the end of the frame: OnDisable (when running), then OnDestroy (when it was
//    created), then the memory goes; its routines and timers end before OnDestroy. An object goes with
//    everything below it.
// Every callback runs guarded: a failure is logged and the frame goes on.

#include "platform/scene/Lifecycle.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/loop/Verify.h"

namespace Tovrel::Senvale::Platform {

namespace {
// OnDestroy may destroy more; bounded so that a cycle of re-creation cannot hang the frame.
constexpr int kMaxDestroyRounds = 16;

bool IsUnder(const SceneObject* object, const SceneObject* ancestor) {
    for (const SceneObject* o = object; o;) {
        if (o == ancestor)
            return true;
        Transform* p = o->Placement().Parent();
        o = p ? &p->Object() : nullptr;
    }
    return false;
}

void CollectComponents(SceneObject& object, std::vector<Component*>& out) {
    for (auto& c : object.Components())
        out.push_back(c.get());
    for (auto& child : object.Children())
        CollectComponents(*child, out);
}

template <class T> std::vector<T*> Snapshot(const std::vector<std::unique_ptr<T>>& list) {
    std::vector<T*> out;
    out.reserve(list.size());
    for (auto& p : list)
        out.push_back(p.get());
    return out;
}
} // namespace

// ---- the world of the running engine ----

SceneWorld& SceneWorld::Current() {
    SENVALE_VERIFY_MAIN_THREAD();
    Engine& engine = Engine::Current();
    if (!engine.Stage())
        engine.SetStage(std::make_unique<SceneWorld>());
    return static_cast<SceneWorld&>(*engine.Stage());
}

SceneWorld* SceneWorld::CurrentOrNull() {
    Engine* engine = Engine::CurrentOrNull();
    return engine ? static_cast<SceneWorld*>(engine->Stage()) : nullptr;
}

SceneWorld::~SceneWorld() {
    // Shutdown has run; anything left goes without callbacks.
    active_.reset();
}

void SceneWorld::Shutdown() {
    pendingIndex_ = -1;
    pendingLoad_.reset();
    if (active_)
        DestroyScene(std::move(active_));
}

// ---- single components ----

template <void (Component::*Callback)()> void SceneWorld::Call(Component& c) {
    Engine::Current().RunGuarded([&] { (c.*Callback)(); });
}

void SceneWorld::Create(Component& c) {
    if (c.created_)
        return;
    c.created_ = true;
    Call<&Component::OnCreate>(c);
}

void SceneWorld::Enable(Component& c) {
    if (c.on_ || !c.enabled_)
        return;
    c.on_ = true;
    Call<&Component::OnEnable>(c);
}

void SceneWorld::Disable(Component& c) {
    c.StopRoutines(); // also those a disabled component started
    if (!c.on_)
        return;
    c.on_ = false;
    Call<&Component::OnDisable>(c);
}

void SceneWorld::Start(Component& c) {
    if (c.started_)
        return;
    c.started_ = true;
    Call<&Component::OnStart>(c);
}

void Component::SetEnabled(bool value) {
    if (enabled_ == value)
        return;
    enabled_ = value;
    if (object_)
        SceneWorld::Current().SetEnabled(*this, value);
}

void SceneWorld::SetEnabled(Component& c, bool enabled) {
    if (!c.object_->IsActiveInTree() || c.destroyed_ || (c.object_->scene_ && c.object_->scene_->loading_))
        return;
    if (enabled) {
        Create(c);
        Enable(c);
    } else {
        Disable(c);
    }
}

void SceneObject::Attach(std::unique_ptr<Component> c) {
    SceneWorld::Current().Attach(*this, std::move(c));
}

void SceneWorld::Attach(SceneObject& object, std::unique_ptr<Component> component) {
    Component& c = *component;
    c.object_ = &object;
    object.components_.push_back(std::move(component));
    components_.push_back(&c);
    if (object.scene_ && object.scene_->loading_)
        return;
    if (!object.IsActiveInTree())
        return;
    Create(c);
    if (object.IsActiveInTree())
        Enable(c);
}

void SceneWorld::AdoptUnborn(SceneObject& object, std::unique_ptr<Component> component) {
    component->object_ = &object;
    object.components_.push_back(std::move(component));
}

void SceneWorld::AdoptUnbornChild(SceneObject& parent, std::unique_ptr<SceneObject> child) {
    parent.AdoptChild(std::move(child));
}

// ---- objects and the activation walk ----

void SceneObject::SetActive(bool value) {
    SceneWorld::Current().SetActive(*this, value);
}

void SceneWorld::SetActive(SceneObject& object, bool active) {
    if (object.active_ == active)
        return;
    bool was = object.IsActiveInTree();
    object.active_ = active;
    bool now = object.IsActiveInTree();
    if (was != now)
        Activate(object, now);
}

// Callbacks may add components or children, or switch objects again: the walk goes over snapshots and
// stops going down once the object it came from is no longer active.
void SceneWorld::Activate(SceneObject& object, bool becameActive) {
    if (object.scene_ && object.scene_->loading_)
        return; // the scene wakes whole once it is complete
    auto components = Snapshot(object.components_);
    if (becameActive) {
        for (auto* c : components)
            if (!c->destroyed_)
                Create(*c);
        for (auto* c : components)
            if (!c->destroyed_ && object.IsActiveInTree())
                Enable(*c);
    } else {
        for (auto* c : components)
            Disable(*c);
    }
    for (auto* child : Snapshot(object.children_)) {
        if (!child->active_ || child->destroyed_)
            continue;
        if (becameActive && !object.IsActiveInTree())
            break;
        Activate(*child, becameActive);
    }
}

void Transform::SetParent(Transform* newParent) {
    SceneWorld::Current().SetParent(*this, newParent);
}

void SceneWorld::SetParent(Transform& transform, Transform* newParent) {
    SceneObject* self = transform.owner_;
    if (newParent == transform.parent_)
        return;
    for (Transform* p = newParent; p; p = p->parent_)
        if (p == &transform)
            return; // would make a cycle
    bool wasActive = self->IsActiveInTree();
    std::unique_ptr<SceneObject> owned;
    if (transform.parent_)
        owned = transform.parent_->owner_->ReleaseChild(self);
    else if (self->scene_)
        owned = self->scene_->ReleaseRoot(self);
    if (!owned)
        return;
    if (newParent)
        newParent->owner_->AdoptChild(std::move(owned));
    else
        SceneForNewObjects().AddRoot(std::move(owned));
    bool nowActive = self->IsActiveInTree();
    if (wasActive != nowActive)
        Activate(*self, nowActive);
}

SceneObject* SceneWorld::AddClone(std::unique_ptr<SceneObject> root, Transform* parent,
                                  const std::vector<Component*>& made) {
    SceneObject* raw = root.get();
    if (parent)
        parent->owner_->AdoptChild(std::move(root));
    else
        SceneForNewObjects().AddRoot(std::move(root));
    components_.insert(components_.end(), made.begin(), made.end());
    if (raw->IsActiveInTree())
        Activate(*raw, true);
    return raw;
}

// ---- the frame ----

void SceneWorld::Updates() {
    size_t n = components_.size(); // components made during the updates start next frame
    for (size_t i = 0; i < n; ++i) {
        Component* c = components_[i];
        if (c && c->IsRunning() && !c->started_)
            Start(*c);
    }
    for (size_t i = 0; i < n && i < components_.size(); ++i) {
        Component* c = components_[i];
        if (c && c->IsRunning() && c->started_)
            Call<&Component::OnUpdate>(*c);
    }
}

void SceneWorld::AfterUpdates() {
    size_t n = components_.size();
    for (size_t i = 0; i < n && i < components_.size(); ++i) {
        Component* c = components_[i];
        if (c && c->IsRunning() && c->started_)
            Call<&Component::OnAfterUpdate>(*c);
    }
    std::erase(components_, nullptr);
}

// ---- destroying ----

void Destroy(SceneObject* object) {
    if (object && !object->IsDestroyed())
        SceneWorld::Current().ScheduleDestroy(object);
}

void Destroy(Component* component) {
    if (component && !component->IsDestroyed())
        SceneWorld::Current().ScheduleDestroy(component);
}

void SceneWorld::ScheduleDestroy(SceneObject* object) {
    if (std::find(destroyObjects_.begin(), destroyObjects_.end(), object) == destroyObjects_.end())
        destroyObjects_.push_back(object);
}

void SceneWorld::ScheduleDestroy(Component* component) {
    if (std::find(destroyComponents_.begin(), destroyComponents_.end(), component) ==
        destroyComponents_.end())
        destroyComponents_.push_back(component);
}

void SceneWorld::Forget(const SceneObject* object) {
    std::erase(destroyObjects_, object);
}

void SceneWorld::Forget(const Component* component) {
    std::erase(destroyComponents_, component);
    for (auto& c : components_)
        if (c == component)
            c = nullptr;
}

void SceneWorld::TearDown(Component& c) {
    Disable(c);
    c.CancelTimers();
    if (c.created_ && !c.destroyed_)
        Call<&Component::OnDestroy>(c);
}

void SceneWorld::MarkDestroyed(Component& c) {
    c.destroyed_ = true;
    Forget(&c);
}

void SceneWorld::DestroyPendingNow() {
    // A destroy callback that asks for more only adds to the lists; the rounds below take it.
    if (destroying_)
        return;
    destroying_ = true;
    for (int round = 0;
         round < kMaxDestroyRounds && (!destroyObjects_.empty() || !destroyComponents_.empty()); ++round) {
        // Taken out of the lists; nothing is freed before the end of the round, and what is freed then
        // leaves the lists of the next round through Forget.
        auto objects = std::exchange(destroyObjects_, {});
        auto components = std::exchange(destroyComponents_, {});

        std::vector<SceneObject*> tops;
        for (auto* o : objects) {
            bool under = false;
            for (auto* other : objects)
                if (other != o && IsUnder(o, other))
                    under = true;
            if (!o->IsDestroyed() && !under)
                tops.push_back(o);
        }

        for (auto* c : components) {
            if (c->IsDestroyed())
                continue;
            bool goesWithObject = false;
            for (auto* top : tops)
                if (IsUnder(&c->Object(), top))
                    goesWithObject = true;
            if (goesWithObject)
                continue;
            TearDown(*c);
            MarkDestroyed(*c);
            std::erase_if(c->object_->components_,
                          [c](const std::unique_ptr<Component>& p) { return p.get() == c; });
        }

        for (auto* top : tops) {
            if (top->IsActiveInTree())
                Activate(*top, false);
            std::vector<Component*> all;
            CollectComponents(*top, all);
            // Every OnDestroy of the tree runs before any part of it counts as destroyed, so that one
            // component can still find another of the same tree while it goes.
            for (auto* c : all)
                TearDown(*c);
            for (auto* c : all)
                MarkDestroyed(*c);
            std::vector<SceneObject*> subtree{top};
            for (size_t i = 0; i < subtree.size(); ++i) {
                subtree[i]->destroyed_ = true;
                for (auto& child : subtree[i]->children_)
                    subtree.push_back(child.get());
            }
        }
        for (auto* top : tops) {
            if (auto* p = top->Placement().Parent())
                p->owner_->ReleaseChild(top).reset();
            else if (top->scene_)
                top->scene_->ReleaseRoot(top).reset();
        }
    }
    destroying_ = false;
}

// ---- scenes ----

void SceneWorld::Register(int buildIndex, std::string name, std::function<void()> builder) {
    registry_[buildIndex] = {std::move(name), std::move(builder)};
}

void SceneWorld::DestroyScene(std::unique_ptr<Scene> scene) {
    for (auto& root : scene->roots_)
        ScheduleDestroy(root.get());
    DestroyPendingNow();
    scene->roots_.clear();
}

void SceneWorld::Load(int buildIndex) {
    auto it = registry_.find(buildIndex);
    if (it == registry_.end()) {
        Log::Error("Scene with build index " + std::to_string(buildIndex) + " couldn't be loaded");
        return;
    }
    if (destroying_) {
        // Asked for from a destroy callback: the old scene cannot go while it is being torn down.
        LoadInBackground(buildIndex);
        return;
    }
    auto scene = std::make_unique<Scene>(it->second.name, buildIndex);
    scene->loading_ = true;
    building_ = scene.get();
    Engine::Current().RunGuarded(it->second.builder);
    building_ = nullptr;
    std::unique_ptr<Scene> old = std::move(active_);
    active_ = std::move(scene);
    if (old)
        DestroyScene(std::move(old));
    // Every object exists now; wake them in scene order, as a loaded scene does.
    active_->loading_ = false;
    for (auto* root : Snapshot(active_->roots_))
        if (root->IsActiveInTree())
            Activate(*root, true);
}

std::shared_ptr<SceneLoad> SceneWorld::LoadInBackground(int buildIndex) {
    pendingIndex_ = buildIndex;
    pendingLoad_ = std::make_shared<SceneLoad>();
    return pendingLoad_;
}

void SceneWorld::BeginFrame() {
    if (pendingIndex_ < 0)
        return;
    int index = pendingIndex_;
    auto load = std::move(pendingLoad_);
    pendingIndex_ = -1;
    Load(index);
    load->progress = 1;
    load->isDone = true;
}

Scene& SceneWorld::SceneForNewObjects() {
    if (building_)
        return *building_;
    if (!active_)
        active_ = std::make_unique<Scene>("Untitled", -1);
    return *active_;
}

} // namespace Tovrel::Senvale::Platform
