#pragma once
#include <map>
#include <string>
#include <vector>

namespace Tovrel::Senvale::Platform {

enum class PermissionState { Granted, Denied, Ask };

// Runtime permissions. Each has a state; a request of one that is still to be asked is answered by the
// configured answer (a person's choice at the dialog; --grant / --deny set it up front).
class Permissions {
public:
    static constexpr const char* Camera = "android.permission.CAMERA";
    static constexpr const char* Microphone = "android.permission.RECORD_AUDIO";
    static constexpr const char* ExternalStorageWrite = "android.permission.WRITE_EXTERNAL_STORAGE";

    static bool IsGranted(const std::string& name);
    static void Request(const std::string& name);

    static void SetState(const std::string& name, PermissionState state);
    static PermissionState State(const std::string& name);
    // What a request of a permission in the Ask state turns into.
    static void SetAskAnswer(PermissionState answer);
    // Every request made, in order (for checks and the event log).
    static const std::vector<std::string>& Requests();
    static void Reset();
};

} // namespace Tovrel::Senvale::Platform
