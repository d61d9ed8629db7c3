/*
 * Keeps the set of shader names the app knows, and derives a material's paint stage and blending
 * from its shader name. Shader::Find answers only for names in that set, so a name beyond the
 * built-in ones must go through Register first. Material works from its own shader string without
 * consulting the set, so an unregistered name still gets a stage.
 */
#include "platform/render/Material.h"

#include <set>

namespace Tovrel::Senvale::Platform {

namespace {
std::set<std::string>& Known() {
    static std::set<std::string> names{std::string(ShaderNames::Standard),
                                       std::string(ShaderNames::PlainPicture),
                                       std::string(ShaderNames::PlainColour),
                                       std::string(ShaderNames::PlainTransparent),
                                       std::string(ShaderNames::PlainCutout),
                                       std::string(ShaderNames::Sprite),
                                       std::string(ShaderNames::Ui),
                                       "Particles/Additive",
                                       "Particles/Alpha Blended"};
    return names;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}
} // namespace

bool Shader::IsTransparentName(const std::string& name) {
    // Case matters, and "UI" counts only as the whole name or before a slash: "UI/Glow" blends,
    // "UIGlow" does not.
    return Contains(name, "Transparent") || Contains(name, "Sprite") || name == "UI" ||
           name.rfind("UI/", 0) == 0 || Contains(name, "Fade") || Contains(name, "Particles");
}

std::shared_ptr<const Shader> Shader::Find(const std::string& name) {
    if (!Known().count(name))
        return nullptr;
    auto s = std::make_shared<Shader>();
    s->name = name;
    s->transparent = IsTransparentName(name);
    s->paintStage = s->transparent ? 3000 : 2000;
    return s;
}

void Shader::Register(const std::string& name) {
    if (!name.empty())
        Known().insert(name);
}

int Material::EffectivePaintStage() const {
    // 0 is a valid override; any negative value falls back to the stage of the name.
    if (paintStage >= 0)
        return paintStage;
    return Shader::IsTransparentName(shader) ? 3000 : 2000;
}

// The stage can only add blending: "Standard" at 2600 blends, and "Sprite" at 2000 still does.
bool Material::IsTransparent() const {
    // A stage set into the transparent range blends even with an opaque shader's name, as content relies on
    // when it refreshes its materials' queues.
    return Shader::IsTransparentName(shader) || EffectivePaintStage() >= 2500;
}

void Material::SetShader(const Shader& s) {
    // Only the name is taken, so a paintStage already set on the material stays in force over the
    // new shader's.
    shader = s.name;
}

bool Material::HasProperty(const std::string& property) const {
    // A float set to 0 counts as present, which GetFloat alone cannot tell from a missing one.
    return floats_.count(property) || floatArrays_.count(property);
}

float Material::GetFloat(const std::string& property) const {
    auto it = floats_.find(property);
    return it == floats_.end() ? 0.0f : it->second;
}

std::vector<float> Material::GetFloatArray(const std::string& property) const {
    auto it = floatArrays_.find(property);
    return it == floatArrays_.end() ? std::vector<float>{} : it->second;
}

void Material::SetFloatArray(const std::string& property, std::vector<float> values) {
    floatArrays_[property] = std::move(values);
}

} // namespace Tovrel::Senvale::Platform
