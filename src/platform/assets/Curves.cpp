/*
 * Computes values from keys placed in time: AnimationCurve gives a number by cubic Hermite
 * interpolation, Gradient a colour whose RGB and alpha have their own keys. The constructors sort
 * the keys and AddKey inserts in order; both Evaluate methods depend on that order to find the
 * neighbours of a time.
 */
#include "platform/assets/Curves.h"

#include <algorithm>

namespace Tovrel::Senvale::Platform {

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) : keys_(std::move(keys)) {
    // Stable, so keys with equal times keep the order given. Between the curve's ends such a pair
    // makes a step: the earlier key ends the span before it, the later one starts the next.
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

AnimationCurve AnimationCurve::Linear(float t0, float v0, float t1, float v1) {
    // Equal times give slope 0 instead of a division by zero. From (0, 0) to (2, 6) the slope is
    // 3, and time 1 evaluates to 3, on the straight line.
    float slope = t1 != t0 ? (v1 - v0) / (t1 - t0) : 0;
    return AnimationCurve({{t0, v0, 0, slope}, {t1, v1, slope, 0}});
}

AnimationCurve AnimationCurve::EaseInOut(float t0, float v0, float t1, float v1) {
    // Flat tangents at both ends: going from 0 to 10 over one unit of time, a quarter of the way
    // gives 1.5625, not 2.5.
    return AnimationCurve({{t0, v0, 0, 0}, {t1, v1, 0, 0}});
}

AnimationCurve AnimationCurve::Constant(float t0, float t1, float value) {
    return AnimationCurve({{t0, value, 0, 0}, {t1, value, 0, 0}});
}

void AnimationCurve::AddKey(const Keyframe& key) {
    // A new key goes after those with the same time, as the stable sort would place it.
    auto at = std::upper_bound(keys_.begin(), keys_.end(), key.time,
                               [](float t, const Keyframe& k) { return t < k.time; });
    keys_.insert(at, key);
}

float AnimationCurve::Evaluate(float time) const {
    if (keys_.empty())
        return 0;
    if (time <= keys_.front().time)
        return keys_.front().value;
    if (time >= keys_.back().time)
        return keys_.back().value;
    // For a time strictly between the end keys, hi is neither the first key nor the end, so both
    // *hi and the key before it exist.
    auto hi = std::upper_bound(keys_.begin(), keys_.end(), time,
                               [](float t, const Keyframe& k) { return t < k.time; });
    const Keyframe& b = *hi;
    const Keyframe& a = *(hi - 1);
    const float dt = b.time - a.time;
    if (dt <= 0)
        return b.value;
    const float s = (time - a.time) / dt;
    const float s2 = s * s, s3 = s2 * s;
    // Hermite basis; tangents are slopes per unit of time, so they scale with the span.
    return (2 * s3 - 3 * s2 + 1) * a.value + (s3 - 2 * s2 + s) * dt * a.outTangent +
           (-2 * s3 + 3 * s2) * b.value + (s3 - s2) * dt * b.inTangent;
}

Gradient::Gradient(std::vector<ColorKey> colors, std::vector<AlphaKey> alphas, Mode mode)
    : colors_(std::move(colors)), alphas_(std::move(alphas)), mode_(mode) {
    std::stable_sort(colors_.begin(), colors_.end(), [](auto& a, auto& b) { return a.time < b.time; });
    std::stable_sort(alphas_.begin(), alphas_.end(), [](auto& a, auto& b) { return a.time < b.time; });
}

namespace {

// Index of the last key at or before t and the share of the way to the next one.
template <class Key>
std::pair<size_t, float> Locate(const std::vector<Key>& keys, float t, Gradient::Mode mode) {
    // Needs at least one key; Evaluate checks for that before calling.
    if (t <= keys.front().time)
        return {0, 0};
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        if (t < keys[i + 1].time) {
            if (mode == Gradient::Mode::Fixed)
                return {i + 1, 0};
            float span = keys[i + 1].time - keys[i].time;
            // With keys at 0.2 and 0.6, t = 0.3 gives index 0 and share 0.25.
            return {i, span > 0 ? (t - keys[i].time) / span : 1};
        }
    }
    return {keys.size() - 1, 0};
}

float Mix(float a, float b, float s) {
    return a + (b - a) * s;
}

} // namespace

Color Gradient::Evaluate(float time) const {
    Color out = Color::White();
    if (!colors_.empty()) {
        auto [i, s] = Locate(colors_, time, mode_);
        const Color& a = colors_[i].color;
        // Past the last key Locate returns the last index, so the next index is clamped to stay
        // inside the list.
        const Color& b = colors_[std::min(i + 1, colors_.size() - 1)].color;
        out.r = Mix(a.r, b.r, s);
        out.g = Mix(a.g, b.g, s);
        out.b = Mix(a.b, b.b, s);
    }
    if (!alphas_.empty()) {
        auto [i, s] = Locate(alphas_, time, mode_);
        out.a = Mix(alphas_[i].alpha, alphas_[std::min(i + 1, alphas_.size() - 1)].alpha, s);
    }
    return out;
}

} // namespace Tovrel::Senvale::Platform
