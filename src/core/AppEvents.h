#pragma once
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace Tovrel::Senvale {

// What a user or a test wants to see happen (config loaded, a download, a target found...), handed to
// whoever listens (the --events log). Nothing listens by default.
class AppEvents {
public:
    using Sink = std::function<void(const std::string& event, const nlohmann::json& fields)>;
    static void SetSink(Sink sink) { sink_() = std::move(sink); }
    static void Emit(const std::string& event, const nlohmann::json& fields = nlohmann::json::object()) {
        if (sink_()) sink_()(event, fields);
    }

private:
    static Sink& sink_() {
        static Sink s;
        return s;
    }
};

} // namespace Tovrel::Senvale
