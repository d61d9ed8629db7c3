/*
 * Keeps a scene's root objects and finds objects by slash-separated path, starting at a root and
 * handing the rest to Transform::Find. Roots enter through AddRoot, which marks the whole subtree
 * with this scene, and ReleaseRoot gives their ownership back. The static scene calls forward to
 * the running engine's SceneWorld, which holds the registry and the open scene.
 */
#include "platform/scene/Scene.h"

#include "platform/scene/Lifecycle.h"

namespace Tovrel::Senvale::Platform {

Scene::~Scene() {
    roots_.clear();
}

// For "a/b/c", "a" picks the root and "b/c" is searched below it. The first live root of that name
// decides, even if the result is null.
SceneObject* Scene::Find(const std::string& path) const {
    size_t slash = path.find('/');
    std::string first = path.substr(0, slash);
    for (auto& r : roots_)
        if (r->Name() == first && !r->IsDestroyed()) {
            if (slash == std::string::npos)
                return r.get();
            Transform* t = r->Placement().Find(path.substr(slash + 1));
            return t ? &t->Object() : nullptr;
        }
    return nullptr;
}

void Scene::AddRoot(std::unique_ptr<SceneObject> go) {
    go->SetScene(this);
    roots_.push_back(std::move(go));
}

std::unique_ptr<SceneObject> Scene::ReleaseRoot(SceneObject* go) {
    for (auto it = roots_.begin(); it != roots_.end(); ++it)
        if (it->get() == go) {
            auto owned = std::move(*it);
            roots_.erase(it);
            return owned;
        }
    return nullptr;
}

void Scenes::Register(int buildIndex, std::string name, std::function<void()> builder) {
    SceneWorld::Current().Register(buildIndex, std::move(name), std::move(builder));
}
void Scenes::Load(int buildIndex) {
    SceneWorld::Current().Load(buildIndex);
}
std::shared_ptr<SceneLoad> Scenes::LoadInBackground(int buildIndex) {
    return SceneWorld::Current().LoadInBackground(buildIndex);
}
Scene* Scenes::Active() {
    return SceneWorld::Current().Active();
}
Scene& Scenes::ForNewObjects() {
    return SceneWorld::Current().SceneForNewObjects();
}

} // namespace Tovrel::Senvale::Platform
