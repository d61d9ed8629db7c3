#pragma once
#include <cstdint>

namespace Tovrel::Senvale::Platform {

// The scene's random numbers. Seeded with a fixed value at start so that a fixed-step run repeats itself;
// InitState reseeds (tests, or a run that wants variety).
class Random {
public:
    static void InitState(uint32_t seed);
    // Uniform from min to max, both included.
    static float Range(float min, float max);
    // Uniform whole number from min (included) to max (excluded); min when the range is empty.
    static int Range(int min, int max);
    static float Value() { return Range(0.0f, 1.0f); }
};

} // namespace Tovrel::Senvale::Platform
