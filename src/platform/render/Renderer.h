#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/render/Material.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

// Something drawn in the scene: a unit quad in its object's local space, painted with its materials in
// order (a second material paints the same quad again, over the first). Drawn only while it lies below a
// tracked image target (see TargetSpace.h).
class Renderer : public Component {
public:
    Renderer();
    Renderer(const Renderer& other);

    // Shared with every copy made of the object, as a material asset is.
    std::vector<std::shared_ptr<Material>> materials;
    int paintOrder = 0; // within a paint stage, before distance

    std::shared_ptr<Material> FirstMaterial() const;
    void SetFirstMaterial(std::shared_ptr<Material> m);
    // This renderer's own copy of its first material, made on first use so that changing it leaves the
    // other renderers that share the material alone.
    Material* OwnMaterial();

    // The quad's corners in local space, in the order top-left, top-right, bottom-right, bottom-left of the
    // texture.
    virtual std::array<Vector3, 4> LocalCorners() const = 0;
    // Colour multiplied into every material's (white for meshes).
    virtual Color Tint() const { return Color::White(); }
    // The picture a material paints with; nullptr paints the colour alone, unless the renderer needs a
    // picture to show anything (a sprite without one shows nothing).
    virtual const Texture* MaterialPicture(const Material& m) const { return m.picture.get(); }
    virtual bool NeedsTexture() const { return false; }
    // Part of the texture drawn, as fractions (x0, y0, x1, y1) of its width and height; flips swap ends.
    virtual std::array<float, 4> TextureWindow() const { return {0, 0, 1, 1}; }

    void VisitFields(FieldVisitor& v) override;

private:
    bool ownsFirst_ = false;
};

enum class MeshKind { Plane, Quad };

// Plane: 1 x 1 in the local XZ plane, centred on the origin, the texture's top edge towards +Z (so on an
// image target with scale (1, 1, height / width) it covers the target image exactly, upright).
// Quad: 1 x 1 in the local XY plane, the texture's top edge towards +Y.
class MeshRenderer : public Renderer {
public:
    SENVALE_COMPONENT(MeshRenderer)
    MeshKind mesh = MeshKind::Plane;

    std::array<Vector3, 4> LocalCorners() const override;
    void VisitFields(FieldVisitor& v) override;
};

// Marks the object whose quad catches touches; the content manager finds the video plane by it.
class MeshCollider : public Component {
public:
    SENVALE_COMPONENT(MeshCollider)
};

// An effect sprite: the texture times the colour on a 1 x 1 quad in the local XY plane (top towards +Y),
// seen from both sides, blending by the texture's alpha and the colour's.
class SpriteRenderer : public Renderer {
public:
    SENVALE_COMPONENT(SpriteRenderer)
    SpriteRenderer();

    std::shared_ptr<Texture> sprite;
    std::string spriteName; // for data-defined sprites: a picture of the package by name
    Color color = Color::White();
    bool flipX = false;
    bool flipY = false;

    std::array<Vector3, 4> LocalCorners() const override;
    Color Tint() const override { return color; }
    const Texture* MaterialPicture(const Material&) const override { return sprite.get(); }
    bool NeedsTexture() const override { return true; }
    std::array<float, 4> TextureWindow() const override;
    void VisitFields(FieldVisitor& v) override;
};

} // namespace Tovrel::Senvale::Platform
