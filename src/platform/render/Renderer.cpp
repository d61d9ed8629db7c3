/*
 * Gives renderers their materials, local quad corners and texture window, and passes their fields
 * to a visitor. Materials are held by shared pointer, so a change made through one renderer shows
 * in others holding the same one. OwnMaterial swaps the first for a private copy, and a flag
 * remembers that until SetFirstMaterial clears it.
 */
#include "platform/render/Renderer.h"

namespace Tovrel::Senvale::Platform {

Renderer::Renderer() {
    auto m = std::make_shared<Material>(ShaderNames::Standard);
    m->name = "Default";
    materials.push_back(std::move(m));
}

// A copy shares the materials, including an own copy the original made; it makes its own on first use.
Renderer::Renderer(const Renderer& other)
    : Component(other), materials(other.materials), paintOrder(other.paintOrder) {}

std::shared_ptr<Material> Renderer::FirstMaterial() const {
    return materials.empty() ? nullptr : materials.front();
}

void Renderer::SetFirstMaterial(std::shared_ptr<Material> m) {
    if (materials.empty())
        materials.push_back(std::move(m));
    else
        materials.front() = std::move(m);
    // The material handed in may be shared, so the next OwnMaterial call must copy it again.
    ownsFirst_ = false;
}

Material* Renderer::OwnMaterial() {
    // An empty list or a null first entry gets a fresh material, so the dereference below is
    // sound.
    if (materials.empty() || !materials.front())
        SetFirstMaterial(std::make_shared<Material>());
    if (!ownsFirst_) {
        auto own = std::make_shared<Material>(*materials.front());
        own->name += " (own copy)";
        materials.front() = std::move(own);
        ownsFirst_ = true;
    }
    return materials.front().get();
}

void Renderer::VisitFields(FieldVisitor& v) {
    v.Value("paintOrder", paintOrder);
    if (auto m = FirstMaterial()) {
        v.Value("materialColor", m->color);
        v.Value("shader", m->shader);
        v.Value("texture", m->pictureName);
        v.Value("paintStage", m->paintStage);
    }
}

std::array<Vector3, 4> MeshRenderer::LocalCorners() const {
    if (mesh == MeshKind::Quad)
        return {{{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}}};
    return {{{-0.5f, 0, 0.5f}, {0.5f, 0, 0.5f}, {0.5f, 0, -0.5f}, {-0.5f, 0, -0.5f}}};
}

void MeshRenderer::VisitFields(FieldVisitor& v) {
    Renderer::VisitFields(v);
    std::string kind = mesh == MeshKind::Quad ? "Quad" : "Plane";
    v.Value("mesh", kind);
    // The visitor may have changed the string; anything but "Quad" becomes Plane.
    mesh = kind == "Quad" ? MeshKind::Quad : MeshKind::Plane;
}

SpriteRenderer::SpriteRenderer() {
    auto m = std::make_shared<Material>(ShaderNames::Sprite);
    m->name = "Sprite";
    // Replaces the default material the base constructor added, so a sprite starts with one
    // material, not two.
    SetFirstMaterial(std::move(m));
}

std::array<Vector3, 4> SpriteRenderer::LocalCorners() const {
    return {{{-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}, {-0.5f, -0.5f, 0}}};
}

std::array<float, 4> SpriteRenderer::TextureWindow() const {
    // Swapped ends mirror the picture: flipX alone gives (1, 0, 0, 1).
    return {flipX ? 1.0f : 0.0f, flipY ? 1.0f : 0.0f, flipX ? 0.0f : 1.0f, flipY ? 0.0f : 1.0f};
}

void SpriteRenderer::VisitFields(FieldVisitor& v) {
    Renderer::VisitFields(v);
    v.Value("color", color);
    v.Value("sprite", spriteName);
    v.Value("flipX", flipX);
    v.Value("flipY", flipY);
}

} // namespace Tovrel::Senvale::Platform
