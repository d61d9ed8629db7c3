#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Math.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

class SceneObject;
class Scene;

// Position, rotation and scale of an object relative to its parent.
class Transform {
public:
    explicit Transform(SceneObject* owner) : owner_(owner) {}

    Vector3 positionInParent;
    Quaternion rotationInParent;
    Vector3 scaleInParent = Vector3::One();

    SceneObject& Object() const { return *owner_; }
    Transform* Parent() const { return parent_; }
    // Moves the object under a new parent (nullptr: a root of its scene). Local values stay.
    void SetParent(Transform* parent);
    int ChildCount() const;
    Transform& Child(int index) const;
    Transform* Find(const std::string& path) const; // "a/b/c" below this

    Matrix4x4 LocalToWorld() const;
    Vector3 Position() const; // world
    void SetPosition(const Vector3& world);
    Vector3 WorldScale() const;

private:
    friend class SceneObject;
    friend class SceneWorld;
    SceneObject* owner_;
    Transform* parent_ = nullptr;
};

// A node of the scene tree: a name, a placement, components, and children it owns. Main thread only.
class SceneObject {
public:
    explicit SceneObject(std::string name = "SceneObject");
    ~SceneObject();
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;

    // Copies original and everything below it under parent (or as a root of the active scene); references
    // inside the copied tree point at the copies, references outside it stay.
    static SceneObject* Clone(const SceneObject& original, Transform* parent = nullptr);
    // Creates an object under parent, or as a root of the active scene.
    static SceneObject* Create(std::string name, Transform* parent = nullptr);

    const std::string& Name() const { return name_; }
    void SetName(std::string n) { name_ = std::move(n); }
    Transform& Placement() { return transform_; }
    const Transform& Placement() const { return transform_; }
    Scene* OwningScene() const { return scene_; }

    bool IsActive() const { return active_; }
    bool IsActiveInTree() const;
    void SetActive(bool value);
    bool IsDestroyed() const { return destroyed_; }
    // Expires when the object's memory goes (see Handle.h).
    std::weak_ptr<const void> Lifetime() const { return lifetime_; }

    template <class T, class... Args> T* Add(Args&&... args) {
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = c.get();
        Attach(std::move(c));
        return raw;
    }

    template <class T> T* Find() const {
        for (auto& c : components_)
            if (!c->destroyed_)
                if (auto* t = dynamic_cast<T*>(c.get()))
                    return t;
        return nullptr;
    }
    template <class T> std::vector<T*> FindAll() const {
        std::vector<T*> out;
        for (auto& c : components_)
            if (!c->destroyed_)
                if (auto* t = dynamic_cast<T*>(c.get()))
                    out.push_back(t);
        return out;
    }
    // Depth-first, this object first. Without includeInactive only objects active in the hierarchy count.
    template <class T> T* FindBelow(bool includeInactive = false) const {
        T* found = nullptr;
        Walk(includeInactive, [&](const SceneObject& go) {
            if (!found)
                found = go.Find<T>();
            return found == nullptr;
        });
        return found;
    }
    template <class T> std::vector<T*> FindAllBelow(bool includeInactive = false) const {
        std::vector<T*> out;
        Walk(includeInactive, [&](const SceneObject& go) {
            for (auto* t : go.FindAll<T>())
                out.push_back(t);
            return true;
        });
        return out;
    }
    const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }
    const std::vector<std::unique_ptr<SceneObject>>& Children() const { return children_; }

private:
    friend class Transform;
    friend class Scene;
    friend class SceneWorld;
    void Attach(std::unique_ptr<Component> c);
    void AdoptChild(std::unique_ptr<SceneObject> child);
    std::unique_ptr<SceneObject> ReleaseChild(SceneObject* child);
    void SetScene(Scene* s);
    template <class F> void Walk(bool includeInactive, F&& f) const {
        if (!includeInactive && !IsActiveInTree())
            return;
        WalkImpl(includeInactive, f);
    }
    template <class F> bool WalkImpl(bool includeInactive, F& f) const {
        if (!f(*this))
            return false;
        for (auto& child : children_) {
            if (child->destroyed_)
                continue;
            if (!includeInactive && !child->active_)
                continue;
            if (!child->WalkImpl(includeInactive, f))
                return false;
        }
        return true;
    }

    std::string name_;
    bool active_ = true;
    bool destroyed_ = false;
    Transform transform_;
    Scene* scene_ = nullptr;
    std::vector<std::unique_ptr<Component>> components_;
    std::vector<std::unique_ptr<SceneObject>> children_;
    std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
};

template <class T> T* Component::Find() const {
    return object_->Find<T>();
}

// Goes away at the end of the frame (its components get OnDisable and OnDestroy).
void Destroy(SceneObject* object);
void Destroy(Component* component);

} // namespace Tovrel::Senvale::Platform
