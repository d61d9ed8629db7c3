#pragma once
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tovrel::Senvale::Testing {

// The JSON lines a run wrote with --events; a line cut short by a killed run is left out.
inline std::vector<nlohmann::json> ReadEvents(const std::string& file) {
    std::vector<nlohmann::json> events;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded())
            events.push_back(std::move(event));
    }
    return events;
}

inline std::vector<nlohmann::json> Named(const std::vector<nlohmann::json>& events, const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& e : events)
        if (e.value("event", "") == name)
            out.push_back(e);
    return out;
}

inline int CountEvents(const std::vector<nlohmann::json>& events, const std::string& name) {
    int n = 0;
    for (auto& e : events)
        if (e.value("event", "") == name)
            ++n;
    return n;
}

} // namespace Tovrel::Senvale::Testing
