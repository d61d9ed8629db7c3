#include "platform/scene/Scene.h"

#include "platform/loop/Engine.h"
#include "platform/os/Log.h"

namespace Tovrel::Senvale::Platform {

Scene::~Scene() { roots_.clear(); }

GameObject* Scene::Find(const std::string& path) const {
    size_t slash = path.find('/');
    std::string first = path.substr(0, slash);
    for (auto& r : roots_)
        if (r->name() == first && !r->IsDestroyed()) {
            if (slash == std::string::npos) return r.get();
            Transform* t = r->transform().Find(path.substr(slash + 1));
            return t ? &t->gameObject() : nullptr;
        }
    return nullptr;
}

void Scene::AddRoot(std::unique_ptr<GameObject> go) {
    go->SetScene(this);
    roots_.push_back(std::move(go));
}

std::unique_ptr<GameObject> Scene::ReleaseRoot(GameObject* go) {
    for (auto it = roots_.begin(); it != roots_.end(); ++it)
        if (it->get() == go) {
            auto owned = std::move(*it);
            roots_.erase(it);
            return owned;
        }
    return nullptr;
}

void Scene::DestroyAll() {
    auto& engine = Engine::Current();
    for (auto& r : roots_) engine.ScheduleDestroy(r.get());
    engine.DestroyPendingNow();
    roots_.clear();
}

SceneManager::~SceneManager() = default;

void SceneManager::RegisterScene(int buildIndex, std::string name, std::function<void()> builder) {
    registry_[buildIndex] = {std::move(name), std::move(builder)};
}

void SceneManager::LoadScene(int buildIndex) {
    auto it = registry_.find(buildIndex);
    if (it == registry_.end()) {
        Debug::LogError("Scene with build index " + std::to_string(buildIndex) + " couldn't be loaded");
        return;
    }
    auto scene = std::make_unique<Scene>(it->second.name, buildIndex);
    scene->loading = true;
    building_ = scene.get();
    try {
        it->second.builder();
    } catch (const std::exception& e) {
        Debug::LogException(e);
    }
    building_ = nullptr;
    std::unique_ptr<Scene> old = std::move(active_);
    active_ = std::move(scene);
    if (old) old->DestroyAll();
    // Every object exists now; wake them in scene order, as a loaded scene does.
    active_->loading = false;
    std::vector<GameObject*> roots;
    for (auto& r : active_->Roots()) roots.push_back(r.get());
    for (auto* r : roots)
        if (r->activeInHierarchy()) r->PropagateActivation(true);
}

std::shared_ptr<AsyncOperation> SceneManager::LoadSceneAsync(int buildIndex) {
    pendingIndex_ = buildIndex;
    pendingOp_ = std::make_shared<AsyncOperation>();
    return pendingOp_;
}

void SceneManager::ApplyPendingLoad() {
    if (pendingIndex_ < 0) return;
    int index = pendingIndex_;
    auto op = pendingOp_;
    pendingIndex_ = -1;
    pendingOp_.reset();
    LoadScene(index);
    op->progress = 1;
    op->isDone = true;
}

Scene& SceneManager::SceneForNewObjects() {
    if (building_) return *building_;
    if (!active_) active_ = std::make_unique<Scene>("Untitled", -1);
    return *active_;
}

void SceneManager::Shutdown() {
    if (active_) active_->DestroyAll();
    active_.reset();
}

} // namespace Tovrel::Senvale::Platform
