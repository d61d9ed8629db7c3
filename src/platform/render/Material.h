#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Math.h"
#include "platform/base/Texture.h"

namespace Tovrel::Senvale::Platform {

// Names of the app's built-in shaders that code asks for or tells apart; content names them by these texts.
namespace ShaderNames {
inline constexpr std::string_view Standard = "Standard";
inline constexpr std::string_view PlainPicture = "Plain/Picture"; // the texture alone, tinted by the renderer
inline constexpr std::string_view PlainColour = "Plain/Colour";   // the colour alone, no texture
inline constexpr std::string_view PlainTransparent = "Plain/Transparent";
inline constexpr std::string_view PlainCutout = "Plain/Transparent Cutout";
inline constexpr std::string_view Sprite = "Sprite";
inline constexpr std::string_view Ui = "UI";
} // namespace ShaderNames

// A shader of the app, known by name. The compositor draws every shader the same way (texture x colour);
// the name decides only whether the texture's alpha blends ("Transparent", "Sprite", "UI" and "Fade"
// shaders do) and the default paint stage.
class Shader {
public:
    std::string name;
    int paintStage = 2000;
    bool transparent = false;

    // The app's shader of that name, or nullptr when the app has none.
    static std::shared_ptr<const Shader> Find(const std::string& name);
    // Adds a shader the app offers beyond the built-in ones (ShaderNames, particle shaders).
    static void Register(const std::string& name);
    static bool IsTransparentName(const std::string& name);
};

// What a renderer draws with: a texture, a colour and a shader name, plus the named values that content
// sets on it. Kept as data: nothing is compiled.
class Material {
public:
    Material() = default;
    explicit Material(std::string_view shaderName) : shader(shaderName) {}

    std::string name = "Material";
    std::string shader{ShaderNames::Standard};
    std::shared_ptr<Texture> picture;
    std::string pictureName; // for data-defined materials: a picture of the package by name
    Color color = Color::White();
    // -1: the shader's stage. Below 2500 draws as opaque geometry, from 2500 on as transparent.
    int paintStage = -1;

    int EffectivePaintStage() const;
    // Whether the texture's alpha and the colour's alpha blend the material over what lies behind it.
    bool IsTransparent() const;
    void SetShader(const Shader& s);

    bool HasProperty(const std::string& property) const;
    float GetFloat(const std::string& property) const; // 0 when not set
    void SetFloat(const std::string& property, float value) { floats_[property] = value; }
    // Empty when the material holds no array of that name.
    std::vector<float> GetFloatArray(const std::string& property) const;
    void SetFloatArray(const std::string& property, std::vector<float> values);

private:
    std::map<std::string, float> floats_;
    std::map<std::string, std::vector<float>> floatArrays_;
};

} // namespace Tovrel::Senvale::Platform
