#pragma once
#include <cstdint>

namespace Tovrel::Senvale {

// What a catalogue holds; stored as a 32-bit integer.
enum class ContentType : std::int32_t { Video = 0, Effect = 1 };

} // namespace Tovrel::Senvale
