#pragma once
#include "platform/render/Renderer.h"
#include "platform/scene/Component.h"

// Fades the sprite on its own object out, a fixed step per frame; back at full opacity when disabled.
class AlphaRendererChange : public Tovrel::Senvale::Platform::Component {
public:
    SENVALE_COMPONENT(AlphaRendererChange)
    Tovrel::Senvale::Platform::Color _newColor;
    Tovrel::Senvale::Platform::SpriteRenderer* _spriteRenderer = nullptr;
    float _transparencySpeed = 0;
    float _transparencyStart = 1;

    void VisitFields(Tovrel::Senvale::Platform::FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnUpdate() override;
    void OnDisable() override;
};
