#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::Platform {

// The objects of one open scene, roots in creation order.
class Scene {
public:
    Scene(std::string name, int buildIndex) : name_(std::move(name)), buildIndex_(buildIndex) {}
    ~Scene();
    const std::string& Name() const { return name_; }
    int BuildIndex() const { return buildIndex_; }
    const std::vector<std::unique_ptr<SceneObject>>& Roots() const { return roots_; }
    SceneObject* Find(const std::string& path) const; // "root/child/..."
    // Being built: lifecycle calls wait until the whole scene exists.
    bool IsLoading() const { return loading_; }

    void AddRoot(std::unique_ptr<SceneObject> go);
    std::unique_ptr<SceneObject> ReleaseRoot(SceneObject* go);

private:
    friend class SceneWorld;
    std::string name_;
    int buildIndex_;
    bool loading_ = false;
    std::vector<std::unique_ptr<SceneObject>> roots_;
};

// A scene load asked for with Scenes::LoadInBackground.
struct SceneLoad {
    bool isDone = false;
    float progress = 0;
};

// Scenes by build index. A scene is made by a builder function that creates its objects; one scene is open
// at a time. Main thread only.
class Scenes {
public:
    static void Register(int buildIndex, std::string name, std::function<void()> builder);
    // Replaces the open scene at once.
    static void Load(int buildIndex);
    // Replaces the open scene at the start of the next frame.
    static std::shared_ptr<SceneLoad> LoadInBackground(int buildIndex);
    static Scene* Active();
    // Objects created with no parent go here; an engine without a scene gets an empty one.
    static Scene& ForNewObjects();
};

} // namespace Tovrel::Senvale::Platform
