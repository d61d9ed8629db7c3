#pragma once
#include <cstddef>
#include <memory>

#include "platform/scene/Require.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Managers {

class UIManager;
class CacheManager;
class ContentManager;
class ApiManager;

// A class-level reference to a manager of the scene. It reads as empty once that manager's memory has gone
// (its scene was unloaded), so a late use fails with the usual missing-reference error instead of reading
// freed memory.
template <class T> class ManagerSlot {
public:
    ManagerSlot() = default;
    ManagerSlot(const ManagerSlot&) = delete;
    ManagerSlot& operator=(const ManagerSlot&) = delete;

    // Defined where T is complete: at the code that fills the slot.
    template <class U = T> ManagerSlot& operator=(U* manager) {
        ptr_ = manager;
        alive_ = manager ? manager->Lifetime() : std::weak_ptr<const void>();
        return *this;
    }
    ManagerSlot& operator=(std::nullptr_t) {
        ptr_ = nullptr;
        alive_.reset();
        return *this;
    }

    T* get() const { return ptr_ && !alive_.expired() ? ptr_ : nullptr; }
    operator T*() const { return get(); }
    T* operator->() const { return &Platform::Require(get(), "a manager slot of Manager"); }

private:
    T* ptr_ = nullptr;
    std::weak_ptr<const void> alive_;
};

// Require for a slot, found by argument-dependent lookup where Platform::Require is called on one; the
// plain form stays in reach for code inside this namespace.
using Platform::Require;
template <class T> T& Require(const ManagerSlot<T>& slot, const char* what) {
    return Platform::Require(slot.get(), what);
}

// The service locator of the main scene: publishes the four managers found on its object or below it.
class Manager : public Platform::Component {
public:
    SENVALE_COMPONENT(Manager)

    static Manager* Instance() { return instance; }

    static inline ManagerSlot<Managers::UIManager> UIManager;
    static inline ManagerSlot<Managers::CacheManager> CacheManager;
    static inline ManagerSlot<Managers::ContentManager> ContentManager;
    static inline ManagerSlot<Managers::ApiManager> ApiManager;

    // Empties the class-level slots, for a run that ends or a new main scene in the same process.
    static void ClearSlots() {
        instance = nullptr;
        UIManager = nullptr;
        CacheManager = nullptr;
        ContentManager = nullptr;
        ApiManager = nullptr;
    }

protected:
    void OnCreate() override;

private:
    static inline Manager* instance = nullptr;
};

} // namespace Tovrel::Senvale::Managers
