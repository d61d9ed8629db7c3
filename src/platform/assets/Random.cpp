/*
 * Draws uniform numbers from one engine that both Range overloads share, so each draw changes what
 * later calls return until InitState restarts the sequence.
 */
#include "platform/assets/Random.h"

#include <random>

namespace Tovrel::Senvale::Platform {

namespace {
std::mt19937& Engine() {
    static std::mt19937 engine(20240611u);
    return engine;
}
} // namespace

void Random::InitState(uint32_t seed) {
    Engine().seed(seed);
}

float Random::Range(float min, float max) {
    if (!(max > min))
        return min;
    // The closed range keeps max reachable.
    return std::uniform_real_distribution<float>(min, std::nextafter(max, max + 1.0f))(Engine());
}

int Random::Range(int min, int max) {
    // A single candidate needs no draw, so the engine does not advance: Range(3, 4) gives 3.
    if (max <= min + 1)
        return min;
    return std::uniform_int_distribution<int>(min, max - 1)(Engine());
}

} // namespace Tovrel::Senvale::Platform
