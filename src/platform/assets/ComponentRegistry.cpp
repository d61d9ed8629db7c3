/*
 * Keeps one table, shared by the whole program, from type name to a factory and a set of named
 * operations, and runs those operations on objects. Table() fills it with the engine's types on
 * first use; the Register functions add or replace parts of an entry, Create and Has read the
 * factories, and CallOperation pairs FindOperation with a search through the target's components.
 * An entry may hold operations but no factory, so a name counts as a creatable type only when its
 * factory is set.
 */
#include "platform/assets/ComponentRegistry.h"

#include "platform/assets/Animator.h"
#include "platform/assets/ClickBinding.h"
#include "platform/base/Log.h"
#include "platform/render/Renderer.h"
#include "platform/render/TextMesh.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::Platform {

// A function-local static: the table is built by the first call, so a registration made during
// static initialisation already finds it filled.
std::map<std::string, ComponentRegistry::Entry>& ComponentRegistry::Table() {
    // The engine's own components that content may carry; the app adds its behaviours.
    static std::map<std::string, Entry> table = [] {
        std::map<std::string, Entry> t;
        // T appears in no parameter and cannot be deduced, which is why the calls below spell out
        // operator().
        auto add = [&]<class T>(const char* name) { t[name].factory = [] { return std::make_unique<T>(); }; };
        add.operator()<SpriteRenderer>("SpriteRenderer");
        add.operator()<MeshRenderer>("MeshRenderer");
        add.operator()<TextMesh>("TextMesh");
        add.operator()<UiRect>("UiRect");
        add.operator()<Image>("Image");
        add.operator()<RawImage>("RawImage");
        add.operator()<Text>("Text");
        add.operator()<GroupOpacity>("GroupOpacity");
        add.operator()<Button>("Button");
        add.operator()<Animator>("Animator");
        add.operator()<ClickBinding>("ClickBinding");
        t["Animator"].operations["Play"] = [](Component& c, SceneObject*) {
            auto& a = static_cast<Animator&>(c);
            // Play starts the first state in the list and ignores the argument; front() must not
            // be called on an empty list.
            if (!a.states.empty())
                a.Play(a.states.front().name);
        };
        return t;
    }();
    return table;
}

void ComponentRegistry::Register(const std::string& typeName, Factory factory) {
    // Replaces the factory alone: operations registered earlier under this name stay.
    Table()[typeName].factory = std::move(factory);
}

void ComponentRegistry::RegisterOperation(const std::string& typeName, const std::string& operation,
                                          Operation fn) {
    // Makes the entry if the type has none yet, so operations may be registered before the
    // factory.
    Table()[typeName].operations[operation] = std::move(fn);
}

std::unique_ptr<Component> ComponentRegistry::Create(const std::string& typeName) {
    auto it = Table().find(typeName);
    if (it == Table().end() || !it->second.factory)
        return nullptr;
    return it->second.factory();
}

bool ComponentRegistry::Has(const std::string& typeName) {
    auto it = Table().find(typeName);
    return it != Table().end() && it->second.factory;
}

const ComponentRegistry::Operation* ComponentRegistry::FindOperation(const std::string& typeName,
                                                                     const std::string& operation) {
    auto it = Table().find(typeName);
    if (it == Table().end())
        return nullptr;
    auto op = it->second.operations.find(operation);
    // Points into the map's own node, so adding other entries later does not invalidate it.
    return op == it->second.operations.end() ? nullptr : &op->second;
}

std::vector<std::string> ComponentRegistry::TypeNames() {
    std::vector<std::string> out;
    for (auto& [name, e] : Table())
        if (e.factory)
            out.push_back(name);
    return out;
}

std::vector<std::string> ComponentRegistry::Operations(const std::string& typeName) {
    std::vector<std::string> out;
    auto it = Table().find(typeName);
    if (it != Table().end())
        for (auto& [name, fn] : it->second.operations)
            out.push_back(name);
    return out;
}

bool CallOperation(SceneObject& target, const std::string& typeName, const std::string& operation,
                   SceneObject* argument) {
    const auto* fn = ComponentRegistry::FindOperation(typeName, operation);
    Component* component = nullptr;
    // A destroyed component is passed over, and the search goes on to the next one of the same
    // type.
    for (auto& c : target.Components())
        if (!c->IsDestroyed() && typeName == c->TypeName()) {
            component = c.get();
            break;
        }
    if (!fn || !component) {
        Log::Warning("No " + typeName + "." + operation + " on " + target.Name());
        return false;
    }
    (*fn)(*component, argument);
    return true;
}

} // namespace Tovrel::Senvale::Platform
