#pragma once
#include <vector>

#include "platform/base/Math.h"

namespace Tovrel::Senvale::Platform {

// A value over time: keys with their tangents, cubic Hermite between neighbours, held flat before the
// first key and after the last.
struct Keyframe {
    float time = 0;
    float value = 0;
    float inTangent = 0;
    float outTangent = 0;
};

class AnimationCurve {
public:
    AnimationCurve() = default;
    explicit AnimationCurve(std::vector<Keyframe> keys);

    static AnimationCurve Linear(float t0, float v0, float t1, float v1);
    static AnimationCurve EaseInOut(float t0, float v0, float t1, float v1);
    static AnimationCurve Constant(float t0, float t1, float value);

    float Evaluate(float time) const;
    const std::vector<Keyframe>& Keys() const { return keys_; }
    bool Empty() const { return keys_.empty(); }
    // Keys are kept sorted by time.
    void AddKey(const Keyframe& key);

private:
    std::vector<Keyframe> keys_;
};

// Colours over a position from 0 to 1: colour keys and alpha keys blend separately, linearly (or held
// from each key to the next in Fixed mode), clamped at both ends. No keys: white, opaque.
class Gradient {
public:
    enum class Mode { Blend, Fixed };
    struct ColorKey {
        Color color;
        float time = 0;
    };
    struct AlphaKey {
        float alpha = 1;
        float time = 0;
    };

    Gradient() = default;
    Gradient(std::vector<ColorKey> colors, std::vector<AlphaKey> alphas, Mode mode = Mode::Blend);

    Color Evaluate(float time) const;
    const std::vector<ColorKey>& ColorKeys() const { return colors_; }
    const std::vector<AlphaKey>& AlphaKeys() const { return alphas_; }
    Mode BlendMode() const { return mode_; }

private:
    std::vector<ColorKey> colors_;
    std::vector<AlphaKey> alphas_;
    Mode mode_ = Mode::Blend;
};

} // namespace Tovrel::Senvale::Platform
