#pragma once
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/base/Math.h"
#include "platform/loop/Task.h"

namespace Tovrel::Senvale::Platform {

class SceneObject;
class Transform;
class Component;

// Declares a component's fields by name: values, and references to objects and components. Copies use it
// to point references inside a copied tree at the copies; packages use it to set fields from data.
class FieldVisitor {
public:
    virtual ~FieldVisitor() = default;
    virtual void Value(const char*, bool&) {}
    virtual void Value(const char*, int&) {}
    // A whole number that must lie from min to max: content that reads outside it is refused, so no
    // arithmetic on it can overflow. Visitors that do not check see a plain whole number.
    virtual void Value(const char* name, int& v, int /*min*/, int /*max*/) { Value(name, v); }
    virtual void Value(const char*, float&) {}
    virtual void Value(const char*, double&) {}
    virtual void Value(const char*, std::string&) {}
    virtual void Value(const char*, Vector2&) {}
    virtual void Value(const char*, Vector3&) {}
    virtual void Value(const char*, Color&) {}
    virtual void Value(const char*, std::vector<float>&) {}
    virtual void Value(const char*, std::vector<Color>&) {}
    virtual void Value(const char*, std::vector<std::string>&) {}
    virtual void ObjectRef(const char*, SceneObject*&) {}
    // accepts tells whether a component may be stored in this field (its declared type).
    virtual void ComponentRef(const char*, Component*&, bool (*)(const Component*)) {}

    void Ref(const char* name, SceneObject*& v) { ObjectRef(name, v); }
    template <class T> void Ref(const char* name, T*& v) {
        Component* c = v;
        ComponentRef(name, c, [](const Component* x) { return dynamic_cast<const T*>(x) != nullptr; });
        v = static_cast<T*>(c);
    }
    template <class T> void Refs(const char* name, std::vector<T*>& list) {
        for (size_t i = 0; i < list.size(); ++i) {
            std::string n = std::string(name) + "[" + std::to_string(i) + "]";
            Ref(n.c_str(), list[i]);
        }
    }
};

// Behaviour attached to a scene object. The order of its lifecycle calls is written once, in Lifecycle.cpp:
// OnCreate when it first sits on an object that is active in the tree, OnEnable/OnDisable as it starts and
// stops running, OnStart before its first OnUpdate, OnUpdate and OnAfterUpdate once per frame, and OnDestroy
// when it goes away at the end of a frame. Main thread only.
class Component {
public:
    Component() = default;
    Component(const Component& o) : enabled_(o.enabled_) {}
    Component& operator=(const Component&) = delete;
    virtual ~Component();

    virtual std::unique_ptr<Component> CloneComponent() const = 0;
    virtual const char* TypeName() const = 0;
    virtual void VisitFields(FieldVisitor&) {}

    SceneObject& Object() const { return *object_; }
    Transform& Placement() const;
    bool IsEnabled() const { return enabled_; }
    void SetEnabled(bool value);
    // Enabled, on an object active in the tree, and not destroyed: the state in which it gets its calls.
    bool IsRunning() const { return on_ && !destroyed_; }
    bool IsDestroyed() const { return destroyed_; }
    // Expires when the component's memory goes. Work that outlives its component (an async method started
    // without being awaited) checks it after each wait before it touches the component again.
    std::weak_ptr<const void> Lifetime() const { return lifetime_; }

    template <class T> T* Find() const;

    // Routines belong to the component: they stop when it is disabled, when its object leaves the active
    // tree, or when it is destroyed. One can start while the component is disabled, as long as its object is
    // active in the tree (the per-frame calls stay off, the routine runs).
    // Gives an id for StopRoutine, or 0 when the routine could not start (its object is not active, or the
    // component is destroyed) or already finished.
    int StartRoutine(Task<>&& routine);
    void StopRoutine(int id);
    void StopRoutines();            // every routine of this component, timers stay
    size_t RunningRoutines() const; // routines and timers

    // Timers in game time: fn runs after delaySeconds (at once for 0) and then every repeatSeconds. They
    // start like routines, but run on while the component is disabled or its object hidden, until they are
    // cancelled or the component is destroyed.
    int StartTimer(std::function<void()> fn, double delaySeconds);
    int StartRepeatingTimer(std::function<void()> fn, double delaySeconds, double repeatSeconds);
    void CancelTimer(int id);
    void CancelTimers(); // every timer of this component, routines stay

protected:
    virtual void OnCreate() {}
    virtual void OnEnable() {}
    virtual void OnStart() {}
    virtual void OnUpdate() {}
    virtual void OnAfterUpdate() {}
    virtual void OnDisable() {}
    virtual void OnDestroy() {}

private:
    friend class SceneWorld;
    friend class SceneObject;

    SceneObject* object_ = nullptr;
    bool enabled_ = true;
    bool created_ = false;
    bool on_ = false; // OnEnable ran and OnDisable not yet
    bool started_ = false;
    bool destroyed_ = false;
    struct Routine {
        int id;
        bool timer;
        Task<> task;
    };
    bool CanStartRoutines() const;
    int NotStarted() const;
    int Launch(Task<>&& routine, bool timer);
    void StopWhere(const std::function<bool(const Routine&)>& which);
    std::vector<Routine> routines_;
    std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
    int nextRoutine_ = 1;
};

#define SENVALE_COMPONENT(Class)                                                                             \
    std::unique_ptr<::Tovrel::Senvale::Platform::Component> CloneComponent() const override {                \
        return std::make_unique<Class>(*this);                                                               \
    }                                                                                                        \
    const char* TypeName() const override {                                                                  \
        return #Class;                                                                                       \
    }

// For components that cannot be copied (they own a device or a thread).
#define SENVALE_COMPONENT_UNIQUE(Class)                                                                      \
    std::unique_ptr<::Tovrel::Senvale::Platform::Component> CloneComponent() const override {                \
        return std::make_unique<Class>();                                                                    \
    }                                                                                                        \
    const char* TypeName() const override {                                                                  \
        return #Class;                                                                                       \
    }

} // namespace Tovrel::Senvale::Platform
