#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Platform {

class Scene {
public:
    Scene(std::string name, int buildIndex) : name_(std::move(name)), buildIndex_(buildIndex) {}
    ~Scene();
    const std::string& Name() const { return name_; }
    int BuildIndex() const { return buildIndex_; }
    const std::vector<std::unique_ptr<SceneObject>>& Roots() const { return roots_; }
    SceneObject* Find(const std::string& path) const; // "root/child/..."

    void AddRoot(std::unique_ptr<SceneObject> go);
    std::unique_ptr<SceneObject> ReleaseRoot(SceneObject* go);
    void DestroyAll();
    bool loading = false; // being built: lifecycle calls wait until it is complete

private:
    std::string name_;
    int buildIndex_;
    std::vector<std::unique_ptr<SceneObject>> roots_;
};

struct SceneLoad {
    bool isDone = false;
    float progress = 0;
};

// Scenes by build index. A scene is made by a builder function that creates its objects.
class Scenes {
public:
    ~Scenes();
    void RegisterScene(int buildIndex, std::string name, std::function<void()> builder);
    // Replaces the open scene at once.
    void Load(int buildIndex);
    // Replaces the open scene at the start of the next frame.
    std::shared_ptr<SceneLoad> LoadInBackground(int buildIndex);
    Scene* ActiveScene() const { return active_.get(); }
    // Objects created with no parent go here; an engine without a scene gets an empty one.
    Scene& SceneForNewObjects();

    void ApplyPendingLoad();
    void Shutdown();

private:
    struct Entry {
        std::string name;
        std::function<void()> builder;
    };
    std::map<int, Entry> registry_;
    std::unique_ptr<Scene> active_;
    Scene* building_ = nullptr;
    int pendingIndex_ = -1;
    std::shared_ptr<SceneLoad> pendingOp_;
};

} // namespace Tovrel::Senvale::Platform
