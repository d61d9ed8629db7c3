/*
 * Tells whether the device is online from the system's list of network interfaces. Current answers
 * with the override when one is set, and otherwise with a cached Classify of ScanInterfaces. The
 * globals behind it are shared by all callers.
 */
#include "platform/net/Reachability.h"

#include <chrono>
#include <ifaddrs.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

namespace Tovrel::Senvale::Platform {
namespace {

// Guards the three globals below; the functions that touch them take it themselves.
std::mutex g_mutex;
std::optional<Reachability::State> g_override;
std::optional<Reachability::State> g_cached;
std::chrono::steady_clock::time_point g_scannedAt;

bool IsCarrier(const std::string& name) {
    for (const char* prefix : {"wwan", "ppp", "rmnet"})
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

} // namespace

Reachability::State Reachability::Classify(const std::vector<Interface>& interfaces) {
    bool carrier = false;
    for (auto& i : interfaces) {
        if (!i.up || i.loopback || !i.hasAddress)
            continue;
        // A local network decides at once, while a carrier is only noted, since a later interface
        // may still be local.
        if (!IsCarrier(i.name))
            return Reachability::OnlineByLocalNetwork;
        carrier = true;
    }
    return carrier ? Reachability::OnlineByCarrierData : Reachability::Offline;
}

std::vector<Reachability::Interface> Reachability::ScanInterfaces() {
    std::map<std::string, Interface> byName;
    ifaddrs* list = nullptr;
    // A failed query gives no interfaces, which Classify reads as Offline.
    if (getifaddrs(&list) != 0)
        return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name)
            continue;
        // getifaddrs lists an interface once per address, so the entries are merged by name: one
        // entry may bring the flags and another the IPv4 or IPv6 address.
        Interface& i = byName[a->ifa_name];
        i.name = a->ifa_name;
        i.up = i.up || ((a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING));
        i.loopback = i.loopback || (a->ifa_flags & IFF_LOOPBACK);
        if (a->ifa_addr && (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
            i.hasAddress = true;
    }
    freeifaddrs(list);
    std::vector<Interface> out;
    for (auto& [name, i] : byName)
        out.push_back(i);
    return out;
}

Reachability::State Reachability::Current() {
    std::lock_guard lock(g_mutex);
    if (g_override)
        return *g_override;
    auto now = std::chrono::steady_clock::now();
    // The scan runs with the lock held, so callers arriving together wait for one scan and share
    // its result.
    if (!g_cached || now - g_scannedAt > std::chrono::seconds(1)) {
        g_cached = Classify(ScanInterfaces());
        g_scannedAt = now;
    }
    return *g_cached;
}

void Reachability::SetOverride(std::optional<Reachability::State> value) {
    std::lock_guard lock(g_mutex);
    // The cache is left alone, so after nullopt Current may still answer from a scan up to a
    // second old.
    g_override = value;
}

std::optional<Reachability::State> Reachability::Override() {
    std::lock_guard lock(g_mutex);
    return g_override;
}

} // namespace Tovrel::Senvale::Platform
