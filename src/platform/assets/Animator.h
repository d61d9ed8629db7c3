#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/assets/Curves.h"
#include "platform/scene/Component.h"

namespace Tovrel::Senvale::Platform {

class SceneObject;

// What a curve drives on the object it names.
enum class AnimatedProperty {
    PositionX,
    PositionY,
    PositionZ,
    RotationX,
    RotationY,
    RotationZ, // Euler degrees, applied together
    ScaleX,
    ScaleY,
    ScaleZ,
    ColorR,
    ColorG,
    ColorB,
    Alpha,  // the object's image, text or sprite
    Fill,   // the object's image
    Active, // above 0.5: active
};

struct AnimatorCurve {
    std::string path; // object below the animator's own ("" for its own)
    AnimatedProperty property = AnimatedProperty::PositionX;
    AnimationCurve curve;
};

// At time seconds into the state, calls operation of the first typeName component on the object at path
// (argumentPath, when set, names the object handed to the operation).
struct AnimatorEvent {
    float time = 0;
    std::string path;
    std::string typeName;
    std::string operation;
    std::string argumentPath;
    bool hasArgument = false;
};

struct AnimatorState {
    std::string name;
    std::string tag;
    float length = 1; // seconds, above 0
    bool loop = false;
    std::string next; // state that follows when a state that does not loop ends ("" stays on the last pose)
    std::vector<AnimatorCurve> curves;
    std::vector<AnimatorEvent> events;
};

// Where the animator is on a layer.
struct AnimatorStateInfo {
    int tagHash = 0;
    int fullPathHash = 0;
    float normalizedTime = 0; // whole passes plus the share of the current one
    float length = 0;
};

// Plays states of keyframe curves on its object and the objects below it. One layer (0, "Base Layer").
// Enabling starts the first state from its beginning. Each frame: the state's time moves on by the
// frame's game time, curves are applied at it, and events whose time was passed fire in order.
class Animator : public Component {
public:
    SENVALE_COMPONENT(Animator)

    std::vector<AnimatorState> states;
    float speed = 1;

    // Stable across runs and builds: FNV-1a (32-bit) of the UTF-8 text, as a signed number. A state's full
    // path is "Base Layer." followed by its name; an empty tag hashes to 0.
    static int StringToHash(const std::string& text);
    static int FullPathHash(const std::string& stateName) { return StringToHash("Base Layer." + stateName); }

    AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer) const;
    // Jumps to the state (layer -1: the default layer) at normalizedTime; events before it do not fire.
    // An unknown hash or layer changes nothing (logged).
    void Play(int fullPathHash, int layer = -1, float normalizedTime = 0);
    void Play(const std::string& stateName, int layer = -1, float normalizedTime = 0);
    // Applies the current pose at once (Play shows from the next frame otherwise).
    void Evaluate();

    const AnimatorState* CurrentState() const;
    float StateTime() const { return time_; }

    void VisitFields(FieldVisitor& v) override;

protected:
    void OnEnable() override;
    void OnUpdate() override;

private:
    void Enter(int index, float seconds);
    void Apply(const AnimatorState& s, float localTime);
    void FireEvents(const AnimatorState& s, float from, float to, bool includeFrom);
    SceneObject* Resolve(const std::string& path) const;

    int current_ = -1;
    float time_ = 0;        // seconds since the state began (passes included)
    bool entered_ = false;  // the state was (re)entered since the last frame: events at its time fire
    bool holdOnce_ = false; // the next frame shows the entered time before moving on
};

} // namespace Tovrel::Senvale::Platform
