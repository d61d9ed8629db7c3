/*
 * Builds and copies the scene tree, in which parents own their children and each Transform points
 * back to its parent. World placement is computed on demand by climbing those parent links, so
 * nothing cached can go stale. Cloning first copies a subtree without lifecycle calls, then
 * redirects its inner references, and last hands it to SceneWorld, which places it and wakes its
 * components.
 */
#include "platform/scene/SceneObject.h"

#include <algorithm>
#include <map>

#include "platform/scene/Lifecycle.h"
#include "platform/scene/Scene.h"

namespace Tovrel::Senvale::Platform {

// ---- Transform ----

int Transform::ChildCount() const {
    return static_cast<int>(owner_->children_.size());
}

// An index outside the children throws std::out_of_range.
Transform& Transform::Child(int index) const {
    return owner_->children_.at(index)->Placement();
}

// Takes one name per level: "a/b" looks for "a" here, then for "b" below it. The first child of a
// name is taken with no backtracking, so a later sibling of the same name is not tried.
Transform* Transform::Find(const std::string& path) const {
    const Transform* cur = this;
    size_t start = 0;
    while (cur && start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const Transform* next = nullptr;
        for (auto& c : cur->owner_->children_)
            if (c->Name() == part) {
                next = &c->Placement();
                break;
            }
        cur = next;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return const_cast<Transform*>(cur);
}

// The parent's matrix stands on the left, so a point passes through this object's own placement
// first and then outward to the root.
Matrix4x4 Transform::LocalToWorld() const {
    Matrix4x4 local = Matrix4x4::TRS(positionInParent, rotationInParent, scaleInParent);
    return parent_ ? parent_->LocalToWorld() * local : local;
}

Vector3 Transform::Position() const {
    return LocalToWorld().MultiplyPoint({0, 0, 0});
}

// Undoes the parent's whole placement. With an unrotated root parent at x = 10 and scale 2, world
// x = 14 is stored as (14 - 10) / 2 = 2.
void Transform::SetPosition(const Vector3& world) {
    positionInParent = parent_ ? parent_->LocalToWorld().Inverse().MultiplyPoint(world) : world;
}

// Multiplies axis by axis and ignores rotation, so under a rotated parent with uneven scale it
// only approximates the real stretch.
Vector3 Transform::WorldScale() const {
    Vector3 s = scaleInParent;
    for (Transform* p = parent_; p; p = p->parent_)
        s = {s.x * p->scaleInParent.x, s.y * p->scaleInParent.y, s.z * p->scaleInParent.z};
    return s;
}

// ---- SceneObject ----

SceneObject::SceneObject(std::string name) : name_(std::move(name)), transform_(this) {}

SceneObject::~SceneObject() {
    children_.clear();
    components_.clear();
    // Current() would make a world on first use, which teardown must not do, hence the variant
    // that may return null.
    if (auto* world = SceneWorld::CurrentOrNull())
        world->Forget(this);
}

SceneObject* SceneObject::Create(std::string name, Transform* parent) {
    auto go = std::make_unique<SceneObject>(std::move(name));
    // Taken before ownership moves into the tree; moving the unique_ptr leaves the object at the
    // same address.
    SceneObject* raw = go.get();
    if (parent)
        parent->Object().AdoptChild(std::move(go));
    else
        SceneWorld::Current().SceneForNewObjects().AddRoot(std::move(go));
    return raw;
}

bool SceneObject::IsActiveInTree() const {
    if (!active_ || destroyed_)
        return false;
    return transform_.parent_ ? transform_.parent_->owner_->IsActiveInTree() : true;
}

void SceneObject::AdoptChild(std::unique_ptr<SceneObject> child) {
    child->transform_.parent_ = &transform_;
    child->SetScene(scene_);
    children_.push_back(std::move(child));
}

// The caller becomes the owner. The scene pointer stays as it was until AddRoot or AdoptChild sets
// it again.
std::unique_ptr<SceneObject> SceneObject::ReleaseChild(SceneObject* child) {
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->get() == child) {
            auto owned = std::move(*it);
            children_.erase(it);
            owned->transform_.parent_ = nullptr;
            return owned;
        }
    return nullptr;
}

// Recurses because every object stores its own scene pointer, and a moved subtree must agree on
// it.
void SceneObject::SetScene(Scene* s) {
    scene_ = s;
    for (auto& ch : children_)
        ch->SetScene(s);
}

namespace {

// From each original to its copy, filled by CloneTree and read by RemapVisitor.
struct CloneMaps {
    std::map<const SceneObject*, SceneObject*> objects;
    std::map<const Component*, Component*> components;
};

std::unique_ptr<SceneObject> CloneTree(const SceneObject& src, CloneMaps& maps,
                                       std::vector<Component*>& made) {
    auto go = std::make_unique<SceneObject>(src.Name());
    go->SetActive(src.IsActive());
    go->Placement().positionInParent = src.Placement().positionInParent;
    go->Placement().rotationInParent = src.Placement().rotationInParent;
    go->Placement().scaleInParent = src.Placement().scaleInParent;
    maps.objects[&src] = go.get();
    for (auto& c : src.Components()) {
        if (c->IsDestroyed())
            continue;
        auto copy = c->CloneComponent();
        maps.components[c.get()] = copy.get();
        made.push_back(copy.get());
        // No lifecycle calls yet: OnCreate must see the complete copy.
        SceneWorld::AdoptUnborn(*go, std::move(copy));
    }
    for (auto& child : src.Children()) {
        if (child->IsDestroyed())
            continue;
        SceneWorld::AdoptUnbornChild(*go, CloneTree(*child, maps, made));
    }
    return go;
}

class RemapVisitor : public FieldVisitor {
public:
    explicit RemapVisitor(const CloneMaps& m) : maps_(m) {}
    // Null and objects outside the copied tree have no entry, so such references stay unchanged.
    void ObjectRef(const char*, SceneObject*& v) override {
        auto it = maps_.objects.find(v);
        if (it != maps_.objects.end())
            v = it->second;
    }
    void ComponentRef(const char*, Component*& v, bool (*)(const Component*)) override {
        auto it = maps_.components.find(v);
        if (it != maps_.components.end())
            v = it->second;
    }

private:
    const CloneMaps& maps_;
};

} // namespace

SceneObject* SceneObject::Clone(const SceneObject& original, Transform* parent) {
    CloneMaps maps;
    std::vector<Component*> made;
    auto root = CloneTree(original, maps, made);
    // Remapping waits for the complete maps: a component may refer to an object that is copied
    // after it, such as a later sibling.
    RemapVisitor remap(maps);
    for (auto* c : made)
        c->VisitFields(remap);
    return SceneWorld::Current().AddClone(std::move(root), parent, made);
}

} // namespace Tovrel::Senvale::Platform
