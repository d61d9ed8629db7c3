/*
 * Moves an object tree through keyframed states. OnUpdate advances time_, poses the objects
 * through Evaluate and Apply, lets FireEvents call the operations passed on the way, and last goes
 * on to the following state. Enter is the one place where a state is taken up; the flags it sets
 * tell the next update whether to hold the entered time and whether events at that very time still
 * count. An event may play another state or stop the object, so the state is looked up again after
 * FireEvents.
 */
#include "platform/assets/Animator.h"

#include <cmath>

#include "platform/assets/AssetFields.h"
#include "platform/assets/ComponentRegistry.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/render/Renderer.h"
#include "platform/scene/SceneObject.h"
#include "platform/ui/Widgets.h"

namespace Tovrel::Senvale::Platform {

namespace {

// A frame that spans more passes of a looping state than this fires the events of the last ones only.
constexpr int kMaxEventPasses = 64;

bool IsRotation(AnimatedProperty p) {
    return p == AnimatedProperty::RotationX || p == AnimatedProperty::RotationY ||
           p == AnimatedProperty::RotationZ;
}

// The first kind found wins: on an object with both a Graphic and a SpriteRenderer only the
// Graphic is tinted. Null means that colour curves on the object do nothing.
Color* ColourOf(SceneObject& go) {
    if (auto* g = go.Find<Graphic>())
        return &g->color;
    if (auto* s = go.Find<SpriteRenderer>())
        return &s->color;
    return nullptr;
}

} // namespace

int Animator::StringToHash(const std::string& text) {
    if (text.empty())
        return 0;
    uint32_t h = 2166136261u;
    // Read as unsigned, so bytes above 127 in UTF-8 text are not sign-extended; the product wraps
    // modulo 2^32. The text "a" gives 3826002220, returned as -468965076.
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return static_cast<int>(h);
}

const AnimatorState* Animator::CurrentState() const {
    return current_ >= 0 && current_ < static_cast<int>(states.size()) ? &states[current_] : nullptr;
}

AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
    const AnimatorState* s = CurrentState();
    // Other layers, -1 included, get an all-zero answer. Three seconds into a 2 s state give a
    // normalizedTime of 1.5, looping or not.
    if (layer != 0 || !s)
        return {};
    return {StringToHash(s->tag), FullPathHash(s->name), s->length > 0 ? time_ / s->length : 0, s->length};
}

void Animator::Play(const std::string& stateName, int layer, float normalizedTime) {
    Play(FullPathHash(stateName), layer, normalizedTime);
}

void Animator::Play(int fullPathHash, int layer, float normalizedTime) {
    if (layer != -1 && layer != 0) {
        Log::Warning("Animator: no layer " + std::to_string(layer));
        return;
    }
    for (size_t i = 0; i < states.size(); ++i)
        if (FullPathHash(states[i].name) == fullPathHash) {
            if (!std::isfinite(normalizedTime) || normalizedTime < 0)
                normalizedTime = 0;
            // Shown at once, so that an object switched on and jumped in the same frame never shows the
            // state's start; the next frame moves on from here.
            Enter(static_cast<int>(i), normalizedTime * states[i].length);
            // The pose is shown right here, so the next update need not hold it. entered_ stays
            // set: a jump to 1 s followed by a step of 0.1 s fires events from 1 s to 1.1 s, both
            // ends included.
            holdOnce_ = false;
            Evaluate();
            return;
        }
    Log::Warning("Animator: no state with hash " + std::to_string(fullPathHash));
}

void Animator::Enter(int index, float seconds) {
    current_ = index;
    time_ = seconds;
    entered_ = true;
    holdOnce_ = true;
}

void Animator::OnEnable() {
    if (!states.empty())
        Enter(0, 0);
}

void Animator::OnUpdate() {
    const AnimatorState* s = CurrentState();
    if (!s)
        return;
    // On the first update after a start at 0, time stands still: from and time_ are both 0, and
    // only includeFrom lets events at 0 fire. The update after that covers times above 0 up to the
    // new one.
    float from = time_;
    bool includeFrom = entered_;
    if (!holdOnce_)
        time_ += static_cast<float>(Clock::StepSeconds()) * speed;
    entered_ = false;
    holdOnce_ = false;
    Evaluate();
    // The state is taken again: an event may have played another state or switched this object off.
    const int stateIndex = current_;
    FireEvents(*s, from, time_, includeFrom);
    // entered_ also catches an event that played the same state again, which the index alone does
    // not show.
    if (current_ != stateIndex || entered_ || !(s = CurrentState()))
        return;
    if (!s->loop && time_ >= s->length && !s->next.empty()) {
        for (size_t i = 0; i < states.size(); ++i)
            if (states[i].name == s->next) {
                // The time beyond the end is dropped: a 1 s state left at 1.04 s starts its
                // follower at 0.
                Enter(static_cast<int>(i), 0);
                break;
            }
    }
}

void Animator::Evaluate() {
    const AnimatorState* s = CurrentState();
    if (!s)
        return;
    // time_ itself keeps counting, for events and normalizedTime; only the pose is folded back.
    // Five seconds into a looping 2 s state show the pose at 1 s, while a state that does not loop
    // stays on its end.
    float local = time_;
    if (s->loop && s->length > 0)
        local = std::fmod(time_, s->length);
    else if (local > s->length)
        local = s->length;
    Apply(*s, local);
}

SceneObject* Animator::Resolve(const std::string& path) const {
    if (path.empty())
        return &Object();
    Transform* t = Placement().Find(path);
    return t ? &t->Object() : nullptr;
}

void Animator::Apply(const AnimatorState& s, float t) {
    // Rotation curves of one object are gathered and set together, as Euler angles.
    struct Euler {
        SceneObject* target;
        Vector3 angles;
    };
    std::vector<Euler> eulers;
    for (const AnimatorCurve& c : s.curves) {
        SceneObject* go = Resolve(c.path);
        if (!go)
            continue;
        const float v = c.curve.Evaluate(t);
        Transform& tr = go->Placement();
        switch (c.property) {
        case AnimatedProperty::PositionX:
            tr.positionInParent.x = v;
            break;
        case AnimatedProperty::PositionY:
            tr.positionInParent.y = v;
            break;
        case AnimatedProperty::PositionZ:
            tr.positionInParent.z = v;
            break;
        case AnimatedProperty::ScaleX:
            tr.scaleInParent.x = v;
            break;
        case AnimatedProperty::ScaleY:
            tr.scaleInParent.y = v;
            break;
        case AnimatedProperty::ScaleZ:
            tr.scaleInParent.z = v;
            break;
        case AnimatedProperty::ColorR:
            if (Color* col = ColourOf(*go))
                col->r = v;
            break;
        case AnimatedProperty::ColorG:
            if (Color* col = ColourOf(*go))
                col->g = v;
            break;
        case AnimatedProperty::ColorB:
            if (Color* col = ColourOf(*go))
                col->b = v;
            break;
        case AnimatedProperty::Alpha:
            if (Color* col = ColourOf(*go))
                col->a = v;
            break;
        case AnimatedProperty::Fill:
            if (auto* img = go->Find<Image>())
                img->fill = v;
            break;
        case AnimatedProperty::Active:
            // An active curve aimed at the animator's own object is passed over.
            if (go != &Object())
                go->SetActive(v > 0.5f);
            break;
        default:
            break;
        }
        // Axes without a curve stay 0 in the gathered angles, so a single rotation curve replaces
        // the whole rotation, not just its axis.
        if (IsRotation(c.property)) {
            Euler* e = nullptr;
            for (auto& x : eulers)
                if (x.target == go)
                    e = &x;
            if (!e)
                e = &eulers.emplace_back(Euler{go, {}});
            (c.property == AnimatedProperty::RotationX   ? e->angles.x
             : c.property == AnimatedProperty::RotationY ? e->angles.y
                                                         : e->angles.z) = v;
        }
    }
    for (auto& e : eulers)
        e.target->Placement().rotationInParent = Quaternion::Euler(e.angles.x, e.angles.y, e.angles.z);
}

void Animator::FireEvents(const AnimatorState& s, float from, float to, bool includeFrom) {
    if (s.events.empty() || s.length <= 0 || !std::isfinite(to))
        return;
    struct Due {
        const AnimatorEvent* e;
    };
    std::vector<Due> due;
    // Collects the events in the span from a to b, pass by pass, in the order of the state's list.
    // With a 2 s loop, going from 1.5 to 4.5 looks at passes 0 to 2, so an event at 1 falls due
    // once, at 3.
    auto passes = [&](float a, float b) {
        if (!s.loop) {
            for (auto& e : s.events)
                if ((includeFrom ? e.time >= a : e.time > a) && e.time <= b)
                    due.push_back({&e});
            return;
        }
        long first = static_cast<long>(std::floor(a / s.length));
        long last = static_cast<long>(std::floor(b / s.length));
        // From 0 to 100 s of a 1 s loop, first becomes 36, so passes 36 to 100 are looked at.
        if (last - first > kMaxEventPasses)
            first = last - kMaxEventPasses;
        for (long k = first; k <= last; ++k)
            for (auto& e : s.events) {
                float at = e.time + static_cast<float>(k) * s.length;
                if ((includeFrom ? at >= a : at > a) && at <= b)
                    due.push_back({&e});
            }
    };
    passes(from, to);
    // Copies: an operation may change this animator's states.
    std::vector<AnimatorEvent> calls;
    for (auto& d : due)
        calls.push_back(*d.e);
    for (const AnimatorEvent& e : calls) {
        // Asked before each call, since the call before may have switched the object off.
        if (!IsRunning())
            return;
        SceneObject* target = Resolve(e.path);
        if (!target) {
            Log::Warning("Animator: no object '" + e.path + "' for event " + e.operation);
            continue;
        }
        SceneObject* argument = e.hasArgument ? Resolve(e.argumentPath) : nullptr;
        CallOperation(*target, e.typeName, e.operation, argument);
    }
}

void Animator::VisitFields(FieldVisitor& v) {
    v.Value("speed", speed);
    if (auto* a = dynamic_cast<AssetFieldVisitor*>(&v))
        a->States("states", states);
}

} // namespace Tovrel::Senvale::Platform
