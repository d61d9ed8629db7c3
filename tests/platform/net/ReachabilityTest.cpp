/*
 * Checks how a list of network interfaces becomes offline, local network or carrier data, and how
 * a forced state replaces the scanned one. The table needs no real network, while the other tests
 * scan the machine they run on.
 */
#include <gtest/gtest.h>

#include "platform/net/Reachability.h"

using namespace Tovrel::Senvale::Platform;

namespace {

using I = Reachability::Interface;

TEST(ReachabilityTest, ClassifiesInterfaces) {
    struct Case {
        const char* what;
        // Each entry gives the name, then whether it is up, is loopback and has an address. An
        // interface counts only if it is up, has an address and is not loopback, and a local
        // network wins over a mobile one.
        std::vector<I> interfaces;
        Reachability::State expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, Reachability::Offline},
        {"loopback only", {{"lo", true, true, true}}, Reachability::Offline},
        {"ethernet",
         {{"lo", true, true, true}, {"eth0", true, false, true}},
         Reachability::OnlineByLocalNetwork},
        {"wifi down", {{"wlan0", false, false, true}}, Reachability::Offline},
        {"up without address", {{"eth0", true, false, false}}, Reachability::Offline},
        {"mobile modem", {{"wwan0", true, false, true}}, Reachability::OnlineByCarrierData},
        {"ppp link", {{"ppp0", true, false, true}}, Reachability::OnlineByCarrierData},
        {"rmnet", {{"rmnet_data0", true, false, true}}, Reachability::OnlineByCarrierData},
        {"mobile and wifi",
         {{"rmnet0", true, false, true}, {"wlan0", true, false, true}},
         Reachability::OnlineByLocalNetwork},
    };
    for (auto& c : cases)
        EXPECT_EQ(Reachability::Classify(c.interfaces), c.expected) << c.what;
}

TEST(ReachabilityTest, OverrideWinsUntilCleared) {
    // Scanned before any override, to compare with at the end. That check holds only if the
    // machine's interfaces stay the same during the test.
    Reachability::State machine = Reachability::Classify(Reachability::ScanInterfaces());
    Reachability::SetOverride(Reachability::Offline);
    EXPECT_EQ(Reachability::Current(), Reachability::Offline);
    Reachability::SetOverride(Reachability::OnlineByCarrierData);
    EXPECT_EQ(Reachability::Current(), Reachability::OnlineByCarrierData);
    Reachability::SetOverride(std::nullopt);
    EXPECT_EQ(Reachability::Current(), machine);
}

TEST(ReachabilityTest, MachineScanSeesLoopback) {
    bool loopback = false;
    for (auto& i : Reachability::ScanInterfaces())
        loopback = loopback || i.loopback;
    EXPECT_TRUE(loopback);
}

} // namespace
