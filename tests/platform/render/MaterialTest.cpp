/*
 * Checks how materials are shared, copied and interpreted. The first test follows one material
 * through a renderer and its clones: they refer to the same asset until OwnMaterial gives a
 * renderer a separate one, and edits to that must not reach the others. The second goes from
 * shader name to blending and paint stage, then overrides the stage and sets a named value by
 * hand.
 */
#include <gtest/gtest.h>

#include "platform/loop/Engine.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale::Platform;

TEST(Material, OwnCopyOnFirstUseLeavesTheSharedMaterialAndCopiesAlone) {
    Engine engine{{.fixedStep = true, .fps = 30}};
    auto shared = std::make_shared<Material>(ShaderNames::PlainPicture);
    shared->name = "Bar";
    SceneObject* original = SceneObject::Create("Bar");
    auto* r = original->Add<MeshRenderer>();
    r->SetFirstMaterial(shared);
    // Cloned before OwnMaterial is called, so the copy still refers to the shared asset; the
    // checks on c depend on this order.
    SceneObject* copy = SceneObject::Clone(*original);
    auto* c = copy->Find<MeshRenderer>();
    EXPECT_EQ(c->FirstMaterial(), shared) << "copies share the material asset";

    Material* own = r->OwnMaterial();
    own->color = {1, 0.5f, 0, 1};
    EXPECT_EQ(r->OwnMaterial(), own) << "made once";
    EXPECT_NE(r->FirstMaterial(), shared);
    EXPECT_EQ(shared->color, Color::White());
    EXPECT_EQ(c->FirstMaterial()->color, Color::White());
    EXPECT_EQ(own->shader, "Plain/Picture");
    // A copy of an object whose renderer made its own makes another of its own when it needs one.
    SceneObject* second = SceneObject::Clone(*original);
    auto* s = second->Find<MeshRenderer>();
    // Were the material still shared with the original, this blue would replace the orange checked
    // next.
    s->OwnMaterial()->color = {0, 0, 1, 1};
    EXPECT_EQ(own->color, (Color{1, 0.5f, 0, 1}));
}

TEST(Material, ShadersByNameDecideBlendingAndStage) {
    struct Case {
        const char* shader;
        bool known;
        bool transparent;
        int queue;
    } cases[] = {{"Standard", true, false, 2000},
                 {"Plain/Picture", true, false, 2000},
                 {"Plain/Transparent", true, true, 3000},
                 {"Sprite", true, true, 3000},
                 {"UI", true, true, 3000},
                 {"Custom/Hologram", false, false, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shader);
        auto found = Shader::Find(c.shader);
        EXPECT_EQ(found != nullptr, c.known);
        if (found) {
            EXPECT_EQ(found->name, c.shader);
            EXPECT_EQ(found->transparent, c.transparent);
        }
        // An unknown shader name still makes a usable material: Custom/Hologram is not found, yet
        // reports opaque at stage 2000.
        Material m(c.shader);
        EXPECT_EQ(m.IsTransparent(), c.transparent);
        EXPECT_EQ(m.EffectivePaintStage(), c.queue);
    }
    // Registered after the loop, because its last case needs this name to be unknown.
    Shader::Register("Custom/Hologram");
    EXPECT_NE(Shader::Find("Custom/Hologram"), nullptr);
    // A stage set into the transparent range blends whatever the shader.
    Material m("Standard");
    m.paintStage = 3100;
    EXPECT_TRUE(m.IsTransparent());
    // Going back to 2000 makes it opaque again, so the earlier 3100 leaves nothing behind.
    m.paintStage = 2000;
    EXPECT_FALSE(m.IsTransparent());
    // Named values content sets.
    EXPECT_FALSE(m.HasProperty("_Mode"));
    EXPECT_TRUE(m.GetFloatArray("_Mode").empty());
    m.SetFloat("_Mode", 3);
    EXPECT_TRUE(m.HasProperty("_Mode"));
    EXPECT_EQ(m.GetFloat("_Mode"), 3);
}
