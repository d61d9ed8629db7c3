#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/Component.h"
#include "platform/scene/Math.h"

namespace Tovrel::Senvale::Platform {

class GameObject;
class Scene;

// Position, rotation and scale of an object relative to its parent.
class Transform {
public:
    explicit Transform(GameObject* owner) : owner_(owner) {}

    Vector3 localPosition;
    Quaternion localRotation;
    Vector3 localScale = Vector3::one();

    GameObject& gameObject() const { return *owner_; }
    Transform* parent() const { return parent_; }
    // Moves the object under a new parent (nullptr: a root of its scene). Local values stay.
    void SetParent(Transform* parent);
    int childCount() const;
    Transform& GetChild(int index) const;
    Transform* Find(const std::string& path) const; // "a/b/c" below this

    Matrix4x4 localToWorldMatrix() const;
    Vector3 position() const; // world
    void SetPosition(const Vector3& world);
    Vector3 lossyScale() const;

private:
    friend class GameObject;
    GameObject* owner_;
    Transform* parent_ = nullptr;
};

class GameObject {
public:
    explicit GameObject(std::string name = "GameObject");
    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    // Creates an object under parent, or as a root of the active scene.
    static GameObject* Create(std::string name, Transform* parent = nullptr);

    const std::string& name() const { return name_; }
    void SetName(std::string n) { name_ = std::move(n); }
    Transform& transform() { return transform_; }
    const Transform& transform() const { return transform_; }
    Scene* scene() const { return scene_; }

    bool activeSelf() const { return active_; }
    bool activeInHierarchy() const;
    void SetActive(bool value);
    bool IsDestroyed() const { return destroyed_; }

    template <class T, class... Args>
    T* AddComponent(Args&&... args) {
        auto c = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = c.get();
        Attach(std::move(c));
        return raw;
    }

    template <class T>
    T* GetComponent() const {
        for (auto& c : components_)
            if (!c->destroyed_)
                if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> GetComponents() const {
        std::vector<T*> out;
        for (auto& c : components_)
            if (!c->destroyed_)
                if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    // Depth-first, this object first. Without includeInactive only objects active in the hierarchy count.
    template <class T>
    T* GetComponentInChildren(bool includeInactive = false) const {
        T* found = nullptr;
        Walk(includeInactive, [&](const GameObject& go) {
            if (!found) found = go.GetComponent<T>();
            return found == nullptr;
        });
        return found;
    }
    template <class T>
    std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        Walk(includeInactive, [&](const GameObject& go) {
            for (auto* t : go.GetComponents<T>()) out.push_back(t);
            return true;
        });
        return out;
    }
    const std::vector<std::unique_ptr<Component>>& AllComponents() const { return components_; }
    const std::vector<std::unique_ptr<GameObject>>& Children() const { return children_; }

    // Internal to the platform.
    void Attach(std::unique_ptr<Component> c);
    void AdoptChild(std::unique_ptr<GameObject> child);
    std::unique_ptr<GameObject> ReleaseChild(GameObject* child);
    void SetScene(Scene* s);
    void PropagateActivation(bool becameActive);
    void MarkDestroyed();
    void RemoveDestroyedComponents();
    void AdoptPendingComponent(std::unique_ptr<Component> c); // no lifecycle, no registration

private:
    friend class Transform;
    friend class Engine;
    template <class F>
    void Walk(bool includeInactive, F&& f) const {
        if (!includeInactive && !activeInHierarchy()) return;
        WalkImpl(includeInactive, f);
    }
    template <class F>
    bool WalkImpl(bool includeInactive, F& f) const {
        if (!f(*this)) return false;
        for (auto& child : children_) {
            if (child->destroyed_) continue;
            if (!includeInactive && !child->active_) continue;
            if (!child->WalkImpl(includeInactive, f)) return false;
        }
        return true;
    }

    std::string name_;
    bool active_ = true;
    bool destroyed_ = false;
    Transform transform_;
    Scene* scene_ = nullptr;
    std::vector<std::unique_ptr<Component>> components_;
    std::vector<std::unique_ptr<GameObject>> children_;
};

template <class T>
T* Component::GetComponent() const {
    return gameObject_->GetComponent<T>();
}

class Object {
public:
    // Goes away at the end of the frame (its components get OnDisable and OnDestroy).
    static void Destroy(GameObject* go);
    static void Destroy(Component* c);
    // Copies original and everything below it under parent (or as a root of the active scene); references
    // inside the copied tree point at the copies, references outside it stay.
    static GameObject* Instantiate(const GameObject& original, Transform* parent = nullptr);
};

} // namespace Tovrel::Senvale::Platform
