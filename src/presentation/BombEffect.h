#pragma once
#include <memory>
#include <vector>

#include "platform/base/Texture.h"
#include "platform/loop/Task.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {
class Image;
class VideoPlayer;
class SceneObject;
} // namespace Tovrel::Senvale::Platform

namespace Managers::Modules {

// A flip-book on a screen image: Anim shows the sprites in order over _time seconds and ends on the last.
// Content triggers it (animator events, UI events) through Open, Close, Init and Anim.
class BombEffect : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(BombEffect)
    Tovrel::Senvale::Platform::Image* _image = nullptr;
    std::vector<std::shared_ptr<Tovrel::Senvale::Platform::Texture>> _sprites;
    float _time = 1;
    Tovrel::Senvale::Platform::SceneObject* _target = nullptr;
    Tovrel::Senvale::Platform::VideoPlayer* _targetVideoPlayer = nullptr;
    bool _isStartedAnim = false;

    static constexpr float kStartSeconds = 17.2f;

    void Open();
    void Close();
    void Init(Tovrel::Senvale::Platform::SceneObject* targetForEffect);
    Tovrel::Senvale::Platform::Task<> Anim();
    // Starts the flip-book as one of this component's routines.
    void StartAnim();

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnUpdate() override;

private:
    void ShowSprite(size_t index);
};

} // namespace Managers::Modules
