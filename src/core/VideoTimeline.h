#pragma once
#include <optional>
#include <string>

#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale {

// One timed effect of a video, as the server lists it.
struct VideoTimeline {
    std::optional<std::string> timecode;    // duration text: when the effect is shown
    std::optional<std::string> endtimecode; // duration text: when it is hidden; zero means no end
    std::optional<std::string> effect;      // pallin_descriptor of the package to show
    bool persistent = false;
    bool fullscreen = false;
};

} // namespace Tovrel::Senvale

template <> struct Tovrel::Senvale::Platform::JsonFields<Tovrel::Senvale::VideoTimeline> {
    static constexpr const char* TypeName = "VideoTimeline";
    template <class B> static void Bind(B& b, Tovrel::Senvale::VideoTimeline& v) {
        b.Field("timecode", v.timecode);
        b.Field("endtimecode", v.endtimecode);
        b.Field("effect", v.effect);
        b.Field("persistent", v.persistent);
        b.Field("fullscreen", v.fullscreen);
    }
};
