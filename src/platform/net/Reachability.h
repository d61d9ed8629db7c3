#pragma once
#include <optional>
#include <string>
#include <vector>

namespace Tovrel::Senvale::Platform {

// Whether the device has a network, from its interfaces. An up, non-loopback interface with an address
// counts; mobile-data interfaces (wwan*, ppp*, rmnet*) count as carrier data, any other as a local network,
// which wins when both are there.
class Reachability {
public:
    enum State { Offline, OnlineByCarrierData, OnlineByLocalNetwork };

    struct Interface {
        std::string name;
        bool up = false;
        bool loopback = false;
        bool hasAddress = false;
    };

    // Cheap enough for every frame: the interface scan is kept for about a second.
    static Reachability::State Current();
    // Forces an answer (--network online/offline, tests); nullopt goes back to the interfaces.
    static void SetOverride(std::optional<Reachability::State> value);
    static std::optional<Reachability::State> Override();

    static Reachability::State Classify(const std::vector<Interface>& interfaces);
    static std::vector<Interface> ScanInterfaces();
};

} // namespace Tovrel::Senvale::Platform
