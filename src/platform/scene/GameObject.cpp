/*
 * Keeps the tree of objects, wakes and switches off what is in it, and copies parts of it. Each
 * object owns its children and components; parent and scene pointers are plain links. A change of
 * place or of the active flag compares activeInHierarchy before and after, and a difference sends
 * PropagateActivation down the tree. Destroying is asked of the engine: MarkDestroyed flags a
 * whole subtree, and the memory goes in a separate step. Instantiate builds a complete copy
 * without callbacks, then redirects its references, places it, registers its components and wakes
 * them.
 */
#include "platform/scene/GameObject.h"

#include <algorithm>
#include <map>

#include "platform/loop/Engine.h"
#include "platform/scene/Scene.h"

namespace Tovrel::Senvale::Platform {

// ---- Transform ----

void Transform::SetParent(Transform* newParent) {
    GameObject* self = owner_;
    if (newParent == parent_) return;
    // Starts at newParent itself, so an object cannot become its own parent either. In a cycle the
    // objects would own each other and the walks up the tree would not end.
    for (Transform* p = newParent; p; p = p->parent_)
        if (p == this) return; // would make a cycle
    bool wasActive = self->activeInHierarchy();
    std::unique_ptr<GameObject> owned;
    if (parent_)
        owned = parent_->owner_->ReleaseChild(self);
    else if (self->scene_)
        owned = self->scene_->ReleaseRoot(self);
    // An object with neither parent nor scene is owned from outside the tree, so there is nothing
    // to move.
    if (!owned) return;
    if (newParent)
        newParent->owner_->AdoptChild(std::move(owned));
    else
        Engine::Current().Scenes().SceneForNewObjects().AddRoot(std::move(owned));
    bool nowActive = self->activeInHierarchy();
    if (wasActive != nowActive) self->PropagateActivation(nowActive);
}

int Transform::childCount() const { return static_cast<int>(owner_->children_.size()); }

Transform& Transform::GetChild(int index) const { return owner_->children_.at(index)->transform(); }

Transform* Transform::Find(const std::string& path) const {
    const Transform* cur = this;
    size_t start = 0;
    while (cur && start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const Transform* next = nullptr;
        // The first child of that name is followed, without going back: for "a/b" with two
        // children named a, a b under the second is not found.
        for (auto& c : cur->owner_->children_)
            if (c->name() == part) {
                next = &c->transform();
                break;
            }
        cur = next;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return const_cast<Transform*>(cur);
}

Matrix4x4 Transform::localToWorldMatrix() const {
    Matrix4x4 local = Matrix4x4::TRS(localPosition, localRotation, localScale);
    return parent_ ? parent_->localToWorldMatrix() * local : local;
}

Vector3 Transform::position() const { return localToWorldMatrix().MultiplyPoint({0, 0, 0}); }

void Transform::SetPosition(const Vector3& world) {
    // Needs a non-zero scale on every axis above, as a flattened axis cannot be inverted.
    localPosition = parent_ ? parent_->localToWorldMatrix().Inverse().MultiplyPoint(world) : world;
}

Vector3 Transform::lossyScale() const {
    Vector3 s = localScale;
    // Multiplies axis by axis and leaves rotation out: under a parent scaled (2, 1, 1), an
    // unscaled child turned 90 degrees about z still gives (2, 1, 1), though its x axis has length
    // 1 in the world.
    for (Transform* p = parent_; p; p = p->parent_) s = {s.x * p->localScale.x, s.y * p->localScale.y, s.z * p->localScale.z};
    return s;
}

// ---- GameObject ----

GameObject::GameObject(std::string name) : name_(std::move(name)), transform_(this) {}

GameObject::~GameObject() {
    children_.clear();
    components_.clear();
}

GameObject* GameObject::Create(std::string name, Transform* parent) {
    auto go = std::make_unique<GameObject>(std::move(name));
    GameObject* raw = go.get();
    if (parent)
        parent->gameObject().AdoptChild(std::move(go));
    else
        Engine::Current().Scenes().SceneForNewObjects().AddRoot(std::move(go));
    return raw;
}

bool GameObject::activeInHierarchy() const {
    if (!active_ || destroyed_) return false;
    return transform_.parent_ ? transform_.parent_->owner_->activeInHierarchy() : true;
}

void GameObject::SetActive(bool value) {
    if (active_ == value) return;
    bool was = activeInHierarchy();
    active_ = value;
    // Under an inactive parent both answers are false: the flag changes, and nothing is called
    // until the parent wakes.
    bool now = activeInHierarchy();
    if (was != now) PropagateActivation(now);
}

void GameObject::PropagateActivation(bool becameActive) {
    if (scene_ && scene_->loading) return; // the scene wakes everything once it is complete
    if (becameActive) {
        // Snapshot: callbacks may add components or children.
        std::vector<Component*> comps;
        for (auto& c : components_) comps.push_back(c.get());
        // Two passes: the components wake before the first is enabled, so CallEnable can count on
        // awake neighbours.
        for (auto* c : comps)
            if (!c->destroyed_) c->CallAwake();
        for (auto* c : comps)
            if (!c->destroyed_ && activeInHierarchy()) c->CallEnable();
    } else {
        std::vector<Component*> comps;
        for (auto& c : components_) comps.push_back(c.get());
        for (auto* c : comps) c->CallDisable();
    }
    std::vector<GameObject*> kids;
    for (auto& ch : children_) kids.push_back(ch.get());
    for (auto* ch : kids) {
        if (!ch->active_ || ch->destroyed_) continue;
        // A callback may have switched this object off again; that call has already gone down the
        // children.
        if (becameActive && !activeInHierarchy()) break;
        ch->PropagateActivation(becameActive);
    }
}

void GameObject::Attach(std::unique_ptr<Component> c) {
    Component* raw = c.get();
    raw->gameObject_ = this;
    components_.push_back(std::move(c));
    Engine::Current().RegisterComponent(raw);
    if (scene_ && scene_->loading) return;
    if (activeInHierarchy()) {
        raw->CallAwake();
        if (activeInHierarchy()) raw->CallEnable();
    }
}

void GameObject::AdoptChild(std::unique_ptr<GameObject> child) {
    child->transform_.parent_ = &transform_;
    child->SetScene(scene_);
    children_.push_back(std::move(child));
}

std::unique_ptr<GameObject> GameObject::ReleaseChild(GameObject* child) {
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->get() == child) {
            auto owned = std::move(*it);
            // Ownership is moved out first, or erase would delete the child.
            children_.erase(it);
            owned->transform_.parent_ = nullptr;
            return owned;
        }
    return nullptr;
}

void GameObject::SetScene(Scene* s) {
    scene_ = s;
    for (auto& ch : children_) ch->SetScene(s);
}

void GameObject::MarkDestroyed() {
    // Sets flags and frees nothing, so pointers into the subtree hold until the separate removal.
    destroyed_ = true;
    for (auto& c : components_) {
        c->destroyed_ = true;
        if (auto* e = Engine::CurrentOrNull()) e->UnregisterComponent(c.get());
    }
    for (auto& ch : children_) ch->MarkDestroyed();
}

void GameObject::RemoveDestroyedComponents() {
    std::erase_if(components_, [](const std::unique_ptr<Component>& c) { return c->destroyed_; });
}

// ---- Object ----

void Object::Destroy(GameObject* go) {
    if (go && !go->IsDestroyed()) Engine::Current().ScheduleDestroy(go);
}

void Object::Destroy(Component* c) {
    if (c && !c->IsDestroyed()) Engine::Current().ScheduleDestroy(c);
}

namespace {

struct CloneMaps {
    std::map<const GameObject*, GameObject*> objects;
    std::map<const Component*, Component*> components;
};

std::unique_ptr<GameObject> CloneTree(const GameObject& src, CloneMaps& maps, std::vector<Component*>& made) {
    auto go = std::make_unique<GameObject>(src.name());
    // Must come before any component is added: without a parent the object counts as active, so
    // switching it off later would call CallDisable on components that never woke.
    go->SetActive(src.activeSelf());
    go->transform().localPosition = src.transform().localPosition;
    go->transform().localRotation = src.transform().localRotation;
    go->transform().localScale = src.transform().localScale;
    maps.objects[&src] = go.get();
    for (auto& c : src.AllComponents()) {
        // A destroyed component gets no map entry, so a copied reference to it still points at the
        // original.
        if (c->IsDestroyed()) continue;
        auto copy = c->CloneComponent();
        maps.components[c.get()] = copy.get();
        made.push_back(copy.get());
        // Attached once the whole tree exists, so that Awake sees the complete copy.
        go->AdoptPendingComponent(std::move(copy));
    }
    for (auto& child : src.Children()) {
        if (child->IsDestroyed()) continue;
        go->AdoptChild(CloneTree(*child, maps, made));
    }
    return go;
}

class RemapVisitor : public FieldVisitor {
public:
    explicit RemapVisitor(const CloneMaps& m) : maps_(m) {}
    void ObjectRef(const char*, GameObject*& v) override {
        // Null and targets outside the copied tree are not in the map and stay as they are.
        auto it = maps_.objects.find(v);
        if (it != maps_.objects.end()) v = it->second;
    }
    void ComponentRef(const char*, Component*& v, bool (*)(const Component*)) override {
        auto it = maps_.components.find(v);
        if (it != maps_.components.end()) v = it->second;
    }

private:
    const CloneMaps& maps_;
};

} // namespace

GameObject* Object::Instantiate(const GameObject& original, Transform* parent) {
    CloneMaps maps;
    std::vector<Component*> made;
    auto root = CloneTree(original, maps, made);
    root->SetName(original.name() + "(Clone)");
    RemapVisitor remap(maps);
    // Needs the full maps: a component on the root may point at a child that is copied after it.
    for (auto* c : made) c->VisitFields(remap);
    GameObject* raw = root.get();
    if (parent)
        parent->gameObject().AdoptChild(std::move(root));
    else
        Engine::Current().Scenes().SceneForNewObjects().AddRoot(std::move(root));
    // made lists parents before their children, and registration keeps that order.
    for (auto* c : made) Engine::Current().RegisterComponent(c);
    // The active flag was copied with the object, so SetActive would see no change; the walk is
    // started directly.
    if (raw->activeInHierarchy()) raw->PropagateActivation(true);
    return raw;
}

// Links the component and nothing more; Instantiate registers and wakes it once the copy is in
// place.
void GameObject::AdoptPendingComponent(std::unique_ptr<Component> c) {
    c->gameObject_ = this;
    components_.push_back(std::move(c));
}

} // namespace Tovrel::Senvale::Platform
