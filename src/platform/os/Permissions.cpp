/*
 * Keeps the permission states, the log of requests and the configured answer in file-wide
 * variables. Request logs every call but changes a state only while it is Ask, so a permission
 * already granted or denied keeps its answer.
 */
#include "platform/os/Permissions.h"

namespace Tovrel::Senvale::Platform {

namespace {
std::map<std::string, PermissionState> g_states;
std::vector<std::string> g_requests;
PermissionState g_askAnswer = PermissionState::Granted;
} // namespace

bool Permissions::IsGranted(const std::string& name) {
    return State(name) == PermissionState::Granted;
}

void Permissions::Request(const std::string& name) {
    g_requests.push_back(name);
    if (State(name) == PermissionState::Ask)
        g_states[name] = g_askAnswer;
}

void Permissions::SetState(const std::string& name, PermissionState state) {
    g_states[name] = state;
}

PermissionState Permissions::State(const std::string& name) {
    auto it = g_states.find(name);
    // An unknown name reads as Ask and is not added to the map by looking.
    return it == g_states.end() ? PermissionState::Ask : it->second;
}

void Permissions::SetAskAnswer(PermissionState answer) {
    g_askAnswer = answer;
}

const std::vector<std::string>& Permissions::Requests() {
    return g_requests;
}

void Permissions::Reset() {
    g_states.clear();
    g_requests.clear();
    g_askAnswer = PermissionState::Granted;
}

} // namespace Tovrel::Senvale::Platform
