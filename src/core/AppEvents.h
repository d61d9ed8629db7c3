#pragma once
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace Tovrel::Senvale {

// What a user or a test wants to see happen (config loaded, a download, a target found...), handed to
// whoever listens (the --events log, the run's summary). Nothing listens by default. Main thread only.
class AppEvents {
public:
    using Sink = std::function<void(const std::string& event, const nlohmann::json& fields)>;
    static void SetSink(Sink sink) { sink_() = std::move(sink); }
    // Further listeners beside the sink; Subscribe gives the id for Unsubscribe.
    static int Subscribe(Sink listener) {
        static int nextId = 0;
        listeners_()[++nextId] = std::move(listener);
        return nextId;
    }
    static void Unsubscribe(int id) { listeners_().erase(id); }
    static void Emit(const std::string& event, const nlohmann::json& fields = nlohmann::json::object()) {
        if (sink_())
            sink_()(event, fields);
        for (auto& [id, listener] : listeners_())
            listener(event, fields);
    }

private:
    static Sink& sink_() {
        static Sink s;
        return s;
    }
    static std::map<int, Sink>& listeners_() {
        static std::map<int, Sink> l;
        return l;
    }
};

} // namespace Tovrel::Senvale
