/*
 * Captures the sprite's colour on enable, then writes that colour back each frame with a lower
 * alpha and logs the value. Disabling puts the captured colour back with alpha 1 and resets the
 * running alpha.
 */
#include "behaviours/AlphaRendererChange.h"

#include "behaviours/LogNumber.h"
#include "platform/base/Log.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

void AlphaRendererChange::VisitFields(FieldVisitor& v) {
    v.Value("_newColor", _newColor);
    v.Ref("_spriteRenderer", _spriteRenderer);
    v.Value("_transparencySpeed", _transparencySpeed);
    v.Value("_transparencyStart", _transparencyStart);
}

void AlphaRendererChange::OnEnable() {
    _spriteRenderer = Find<SpriteRenderer>();
    if (!_spriteRenderer) {
        Log::Warning("AlphaRendererChange: no sprite renderer on " + Object().Name());
        return;
    }
    _newColor = _spriteRenderer->color;
    _transparencyStart = _newColor.a;
    Log::Info("Start " + LogNumber(_transparencyStart));
}

void AlphaRendererChange::OnUpdate() {
    if (!_spriteRenderer)
        return;
    // The step is taken per frame and not scaled by time: from 1 with a speed of 0.25 the alpha
    // goes 0.75, 0.5, 0.25, so a higher frame rate fades faster.
    _transparencyStart -= _transparencySpeed;
    Log::Info(LogNumber(_transparencyStart));
    _spriteRenderer->color = {_newColor.r, _newColor.g, _newColor.b, _transparencyStart};
}

void AlphaRendererChange::OnDisable() {
    if (!_spriteRenderer)
        return;
    _spriteRenderer->color = {_newColor.r, _newColor.g, _newColor.b, 1};
    _transparencyStart = 1;
}
