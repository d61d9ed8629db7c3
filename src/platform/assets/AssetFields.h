#pragma once
#include <memory>
#include <vector>

#include "platform/assets/Curves.h"
#include "platform/base/Texture.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

struct AnimatorState;

// Field kinds beyond the scene's own that package data can set: pictures by file name, curves, gradients,
// lists of references whose length comes from the data, and animator states. Visitors that do not know
// them (copying, remapping) pass them by.
class AssetFieldVisitor : public FieldVisitor {
public:
    virtual void Picture(const char* name, std::shared_ptr<Texture>& value) = 0;
    virtual void Pictures(const char* name, std::vector<std::shared_ptr<Texture>>& values) = 0;
    virtual void Curve(const char* name, AnimationCurve& value) = 0;
    virtual void ColorGradient(const char* name, Gradient& value) = 0;
    virtual void States(const char* name, std::vector<AnimatorState>& value) = 0;
    // How many entries the data gives a list of references (current: the length it has now).
    virtual size_t ListLength(const char* name, size_t current) = 0;
    // The component will make `count` copies of `of` under its own object at run time: they count against
    // the package's object budget, and `of` may be neither that object nor one above it.
    virtual void Clones(const char* name, SceneObject* of, int count) = 0;
};

namespace Fields {

inline void Picture(FieldVisitor& v, const char* name, std::shared_ptr<Texture>& value) {
    if (auto* a = dynamic_cast<AssetFieldVisitor*>(&v))
        a->Picture(name, value);
}
inline void Pictures(FieldVisitor& v, const char* name, std::vector<std::shared_ptr<Texture>>& values) {
    if (auto* a = dynamic_cast<AssetFieldVisitor*>(&v))
        a->Pictures(name, values);
}
inline void Curve(FieldVisitor& v, const char* name, AnimationCurve& value) {
    if (auto* a = dynamic_cast<AssetFieldVisitor*>(&v))
        a->Curve(name, value);
}
inline void ColorGradient(FieldVisitor& v, const char* name, Gradient& value) {
    if (auto* a = dynamic_cast<AssetFieldVisitor*>(&v))
        a->ColorGradient(name, value);
}
// A list of references: sized from the data when loading, remapped entry by entry when copying.
template <class T> void RefList(FieldVisitor& v, const char* name, std::vector<T*>& list) {
    if (auto* a = dynamic_cast<AssetFieldVisitor*>(&v))
        list.resize(a->ListLength(name, list.size()), nullptr);
    v.Refs(name, list);
}

inline void Clones(FieldVisitor& v, const char* name, SceneObject* of, int count) {
    if (auto* a = dynamic_cast<AssetFieldVisitor*>(&v))
        a->Clones(name, of, count);
}

} // namespace Fields

} // namespace Tovrel::Senvale::Platform
