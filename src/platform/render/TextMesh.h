#pragma once
#include <memory>
#include <string>

#include "platform/render/Renderer.h"

namespace Tovrel::Senvale::Platform {

// A line of text in the scene: drawn on a quad in the local XY plane (top towards +Y), characterSize
// units high and as wide as the text, centred on the origin, painted in color.
class TextMesh : public Renderer {
public:
    SENVALE_COMPONENT(TextMesh)
    TextMesh();
    TextMesh(const TextMesh& other);

    std::string text;
    Color color = Color::White();
    float characterSize = 0.1f;
    int fontSize = 48; // pixels of the picture the text is drawn into

    std::array<Vector3, 4> LocalCorners() const override;
    Color Tint() const override { return color; }
    const Texture* MaterialPicture(const Material&) const override;
    bool NeedsTexture() const override { return true; }
    void VisitFields(FieldVisitor& v) override;

private:
    void Refresh() const;
    mutable std::shared_ptr<Texture> picture_;
    mutable std::string drawnText_;
    mutable int drawnSize_ = 0;
};

} // namespace Tovrel::Senvale::Platform
