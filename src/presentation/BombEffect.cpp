/*
 * Plays a list of sprites on one image as a timed animation. StartAnim runs Anim as a routine of
 * the component, Anim turns elapsed time into a sprite index, and ShowSprite puts that sprite on
 * the image. Close ends the routine and rewinds.
 */
#include "presentation/BombEffect.h"

#include <algorithm>
#include <cmath>

#include "platform/assets/AssetFields.h"
#include "platform/loop/Engine.h"
#include "platform/media/VideoPlayer.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

using namespace Tovrel::Senvale::Platform;

namespace Managers::Modules {

void BombEffect::VisitFields(FieldVisitor& v) {
    v.Ref("_image", _image);
    Fields::Pictures(v, "_sprites", _sprites);
    v.Value("_time", _time);
    v.Ref("_target", _target);
    v.Value("_isStartedAnim", _isStartedAnim);
}

void BombEffect::Open() {
    SetEnabled(true);
}

void BombEffect::Close() {
    // Routines stop before the rewind below, so a running Anim cannot replace the first sprite
    // again.
    StopRoutines();
    _isStartedAnim = false;
    SetEnabled(false);
    ShowSprite(0);
}

void BombEffect::Init(SceneObject* targetForEffect) {
    _target = targetForEffect;
}

void BombEffect::StartAnim() {
    StartRoutine(Anim());
}

void BombEffect::ShowSprite(size_t index) {
    // Without an image or for an index past the list the picture stays as it is, so Close also
    // works with no sprites.
    if (_image && index < _sprites.size())
        _image->sprite = _sprites[index];
}

void BombEffect::OnUpdate() {
    if (_targetVideoPlayer && _targetVideoPlayer->Time() >= kStartSeconds && !_isStartedAnim)
        _isStartedAnim = true;
}

Task<> BombEffect::Anim() {
    const size_t n = _sprites.size();
    if (n == 0)
        co_return;
    const size_t last = n - 1;
    float t = 0;
    while (t <= _time) {
        t += static_cast<float>(Clock::StepSeconds());
        // With 5 sprites and _time 1, t = 0.5 gives floor(0.5 * 4) = 2, the third sprite.
        const float at = std::floor(t / _time * static_cast<float>(last));
        // A last step past _time (or a _time of 0) would point beyond the final frame.
        const size_t index = std::isfinite(at) && at >= 0 ? std::min(static_cast<size_t>(at), last) : last;
        ShowSprite(index);
        co_await EndOfFrame();
    }
    ShowSprite(last);
}

} // namespace Managers::Modules
