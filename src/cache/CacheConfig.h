#pragma once
#include <string>

#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale {

// The cache settings of a build. Folders are relative to the cache base folder and end with "/";
// the info names are plain file names.
struct CacheConfig {
    std::string VideoCachePath = "Videos/";
    std::string EffectsCachePath = "Effects/";
    std::string VideoInfoName = "videos.dat";
    std::string EffectsInfoName = "effects.dat";
};

} // namespace Tovrel::Senvale

// The settings file's cache section; keys missing there keep the built-in values.
template <> struct Tovrel::Senvale::Platform::JsonFields<Tovrel::Senvale::CacheConfig> {
    static constexpr const char* TypeName = "CacheConfig";
    template <class B> static void Bind(B& b, Tovrel::Senvale::CacheConfig& v) {
        b.Field("VideoCachePath", v.VideoCachePath);
        b.Field("EffectsCachePath", v.EffectsCachePath);
        b.Field("VideoInfoName", v.VideoInfoName);
        b.Field("EffectsInfoName", v.EffectsInfoName);
    }
};
