/*
 * On enable, walks the renderers on and below its object, looks up each material's shader by name,
 * sets the one found and picks the material's paint stage. The rest is logging of what was found.
 */
#include "behaviours/ApplyShader.h"

#include "platform/base/Log.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

namespace {
constexpr int kFadeStage = 3100;
constexpr int kTransparentStage = 3000;
constexpr int kOpaqueStage = 2000;
} // namespace

void ApplyShader::VisitFields(FieldVisitor& v) {
    v.Value("fromShader", fromShader);
    v.Value("shaders", shaders);
}

void ApplyShader::OnEnable() {
    const auto renderers = Object().FindAllBelow<Renderer>(true);
    Log::Info(std::to_string(renderers.size()));
    for (size_t i = 0; i < renderers.size(); ++i) {
        Renderer* r = renderers[i];
        Log::Info(std::to_string(i));
        Log::Info(r->Object().Name() + " " + std::to_string(r->materials.size()));
        if (r->materials.size() > 1) {
            auto nameOf = [](const std::shared_ptr<Material>& m) {
                return m ? m->name : std::string("null");
            };
            Log::Info("Shader 1 - " + nameOf(r->materials[0]));
            Log::Info("Shader 2 - " + nameOf(r->materials[1]));
        }
        for (const auto& m : r->materials) {
            if (!m)
                continue;
            const std::string shaderName = m->shader;
            Log::Info(shaderName);
            // A material whose shader name is not found keeps both its shader and its paint stage,
            // and the loop goes on with the next one.
            auto found = Shader::Find(shaderName);
            if (!found) {
                Log::Info("unable to refresh shader: " + shaderName + " in material " + m->name);
                continue;
            }
            Log::Info("NOT NULL SHader - " + shaderName);
            m->SetShader(*found);
            // This is the stage for materials without a _Mode value; those that have one get
            // theirs replaced below.
            m->paintStage = fromShader;
            // The mode picks the stage: 1 gives 3100, 3 gives 3000, and other values, such as 0 or
            // 2, give 2000.
            if (!m->GetFloatArray("_Mode").empty()) {
                const float mode = m->GetFloat("_Mode");
                if (mode == 1) {
                    m->SetFloat("_Mode", 1);
                    m->paintStage = kFadeStage;
                } else if (mode == 3) {
                    m->SetFloat("_Mode", 3);
                    m->paintStage = kTransparentStage;
                } else {
                    m->paintStage = kOpaqueStage;
                }
            }
        }
    }
}
