#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

class SceneObject;

// The component types that package data may name, and the operations of theirs that animator events and
// click bindings may call. A package is data only: nothing outside this table can be created or run.
class ComponentRegistry {
public:
    using Factory = std::function<std::unique_ptr<Component>()>;
    // argument: the object the binding names, or nullptr.
    using Operation = std::function<void(Component&, SceneObject* argument)>;

    template <class T> static void Register(const std::string& typeName) {
        Register(typeName, [] { return std::make_unique<T>(); });
    }
    static void Register(const std::string& typeName, Factory factory);
    template <class T>
    static void RegisterOperation(const std::string& typeName, const std::string& operation,
                                  std::function<void(T&, SceneObject*)> fn) {
        RegisterOperation(typeName, operation,
                          Operation([fn](Component& c, SceneObject* arg) { fn(static_cast<T&>(c), arg); }));
    }
    static void RegisterOperation(const std::string& typeName, const std::string& operation, Operation fn);

    // nullptr for a name that is not registered.
    static std::unique_ptr<Component> Create(const std::string& typeName);
    static bool Has(const std::string& typeName);
    static const Operation* FindOperation(const std::string& typeName, const std::string& operation);
    static std::vector<std::string> TypeNames();
    static std::vector<std::string> Operations(const std::string& typeName);

private:
    struct Entry {
        Factory factory;
        std::map<std::string, Operation> operations;
    };
    static std::map<std::string, Entry>& Table();
};

// Calls a registered operation of the first component of that type on target; false (logged) when there
// is none.
bool CallOperation(SceneObject& target, const std::string& typeName, const std::string& operation,
                   SceneObject* argument = nullptr);

} // namespace Tovrel::Senvale::Platform
