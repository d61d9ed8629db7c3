#pragma once
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Managers {

class UIManager;
class CacheManager;
class ContentManager;
class ApiManager;

// The service locator of the main scene: publishes the four managers found on its object or below it.
class Manager : public Platform::Component {
public:
    SENVALE_COMPONENT(Manager)

    static Manager* Instance() { return instance; }

    static inline Managers::UIManager* UIManager = nullptr;
    static inline Managers::CacheManager* CacheManager = nullptr;
    static inline Managers::ContentManager* ContentManager = nullptr;
    static inline Managers::ApiManager* ApiManager = nullptr;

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
