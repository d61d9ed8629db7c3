#include <gtest/gtest.h>

#include "platform/net/Reachability.h"

using namespace Tovrel::Senvale::Platform;

namespace {

using I = Reachability::Interface;

TEST(ReachabilityTest, ClassifiesInterfaces) {
    struct Case {
        const char* what;
        std::vector<I> interfaces;
        NetworkReachability expected;
    };
    const std::vector<Case> cases = {
        {"none", {}, NetworkReachability::NotReachable},
        {"loopback only", {{"lo", true, true, true}}, NetworkReachability::NotReachable},
        {"ethernet", {{"lo", true, true, true}, {"eth0", true, false, true}},
         NetworkReachability::ReachableViaLocalAreaNetwork},
        {"wifi down", {{"wlan0", false, false, true}}, NetworkReachability::NotReachable},
        {"up without address", {{"eth0", true, false, false}}, NetworkReachability::NotReachable},
        {"mobile modem", {{"wwan0", true, false, true}}, NetworkReachability::ReachableViaCarrierDataNetwork},
        {"ppp link", {{"ppp0", true, false, true}}, NetworkReachability::ReachableViaCarrierDataNetwork},
        {"rmnet", {{"rmnet_data0", true, false, true}}, NetworkReachability::ReachableViaCarrierDataNetwork},
        {"mobile and wifi", {{"rmnet0", true, false, true}, {"wlan0", true, false, true}},
         NetworkReachability::ReachableViaLocalAreaNetwork},
    };
    for (auto& c : cases) EXPECT_EQ(Reachability::Classify(c.interfaces), c.expected) << c.what;
}

TEST(ReachabilityTest, OverrideWinsUntilCleared) {
    NetworkReachability machine = Reachability::Classify(Reachability::ScanInterfaces());
    Reachability::SetOverride(NetworkReachability::NotReachable);
    EXPECT_EQ(Reachability::Current(), NetworkReachability::NotReachable);
    Reachability::SetOverride(NetworkReachability::ReachableViaCarrierDataNetwork);
    EXPECT_EQ(Reachability::Current(), NetworkReachability::ReachableViaCarrierDataNetwork);
    Reachability::SetOverride(std::nullopt);
    EXPECT_EQ(Reachability::Current(), machine);
}

TEST(ReachabilityTest, MachineScanSeesLoopback) {
    bool loopback = false;
    for (auto& i : Reachability::ScanInterfaces()) loopback = loopback || i.loopback;
    EXPECT_TRUE(loopback);
}

} // namespace
