#pragma once
#include <string>

#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

class SceneObject;

// Package data's way to make a button act: when the button on the same object is clicked, calls a
// registered operation of a component on target (argument, when set, is handed to it). Bound when the
// object comes to life, so copies bind to their own targets.
class ClickBinding : public Component {
public:
    SENVALE_COMPONENT(ClickBinding)
    SceneObject* target = nullptr;
    std::string component;
    std::string operation;
    SceneObject* argument = nullptr;

    void VisitFields(FieldVisitor& v) override;

protected:
    void OnCreate() override;
};

} // namespace Tovrel::Senvale::Platform
