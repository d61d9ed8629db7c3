/*
 * Builds an effect from a timeline entry. Both time texts are parsed first, so a bad one throws
 * before anything is logged or looked up in the cache.
 */
#include "core/Effect.h"

#include <charconv>

#include "cache/CacheManager.h"
#include "core/Duration.h"
#include "platform/base/Log.h"

namespace Tovrel::Senvale {

namespace {
// The shortest text that reads back as the same float, without an exponent: 5000, 62500.5.
std::string NumberText(float value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}
} // namespace

Effect::Effect(const VideoTimeline& entry) {
    effectDescription = entry.effect;
    timeline = static_cast<float>(Duration::Parse(entry.timecode).TotalMilliseconds());
    // The end time is required too: absent text throws, and "no end" has to be written as a zero
    // duration.
    endtimeline = static_cast<float>(Duration::Parse(entry.endtimecode).TotalMilliseconds());
    isPersistent = entry.persistent;
    isFullScreen = entry.fullscreen;
    Platform::Log::Info(NumberText(timeline));
    effectPath = Managers::CacheManager::GetEffectPathByName(entry.effect);
}

} // namespace Tovrel::Senvale
