#include "platform/scene/Scene.h"

#include "platform/loop/Engine.h"
#include "platform/os/Log.h"

namespace Tovrel::Senvale::Platform {

Scene::~Scene() { roots_.clear(); }

SceneObject* Scene::Find(const std::string& path) const {
    size_t slash = path.find('/');
    std::string first = path.substr(0, slash);
    for (auto& r : roots_)
        if (r->Name() == first && !r->IsDestroyed()) {
            if (slash == std::string::npos) return r.get();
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

void Scene::DestroyAll() {
    auto& engine = Engine::Current();
    for (auto& r : roots_) engine.ScheduleDestroy(r.get());
    engine.DestroyPendingNow();
    roots_.clear();
}

Scenes::~Scenes() = default;

void Scenes::RegisterScene(int buildIndex, std::string name, std::function<void()> builder) {
    registry_[buildIndex] = {std::move(name), std::move(builder)};
}

void Scenes::Load(int buildIndex) {
    auto it = registry_.find(buildIndex);
    if (it == registry_.end()) {
        Log::Error("Scene with build index " + std::to_string(buildIndex) + " couldn't be loaded");
        return;
    }
    auto scene = std::make_unique<Scene>(it->second.name, buildIndex);
    scene->loading = true;
    building_ = scene.get();
    try {
        it->second.builder();
    } catch (const std::exception& e) {
        Log::Failure(e);
    }
    building_ = nullptr;
    std::unique_ptr<Scene> old = std::move(active_);
    active_ = std::move(scene);
    if (old) old->DestroyAll();
    // Every object exists now; wake them in scene order, as a loaded scene does.
    active_->loading = false;
    std::vector<SceneObject*> roots;
    for (auto& r : active_->Roots()) roots.push_back(r.get());
    for (auto* r : roots)
        if (r->IsActiveInTree()) r->PropagateActivation(true);
}

std::shared_ptr<SceneLoad> Scenes::LoadInBackground(int buildIndex) {
    pendingIndex_ = buildIndex;
    pendingOp_ = std::make_shared<SceneLoad>();
    return pendingOp_;
}

void Scenes::ApplyPendingLoad() {
    if (pendingIndex_ < 0) return;
    int index = pendingIndex_;
    auto op = pendingOp_;
    pendingIndex_ = -1;
    pendingOp_.reset();
    Load(index);
    op->progress = 1;
    op->isDone = true;
}

Scene& Scenes::SceneForNewObjects() {
    if (building_) return *building_;
    if (!active_) active_ = std::make_unique<Scene>("Untitled", -1);
    return *active_;
}

void Scenes::Shutdown() {
    if (active_) active_->DestroyAll();
    active_.reset();
}

} // namespace Tovrel::Senvale::Platform
