/*
 * Checks which IPv4 address is picked from a list of network interfaces. Hand-made lists pin the
 * rules: entries that can't serve are dropped, en, eth and wl names go before other links, and
 * another link is used when none of those is left. A last test asks the running system, where only
 * the excluded ranges can be checked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shared/net/LocalAddress.h"

namespace Pravio {
namespace {

InterfaceAddress up(std::string name, std::string address) {
    return {.name = std::move(name), .up = true, .loopback = false, .ipv4 = true, .text = std::move(address)};
}

TEST(LocalAddressTest, ChoosesTheLocalNetworkAddress) {
    auto loopback = up("lo", "127.0.0.1");
    loopback.loopback = true;
    auto down = up("eth0", "192.168.7.7");
    down.up = false;
    auto ipv6 = up("eth0", "fe80::1");
    ipv6.ipv4 = false;
    auto noText = up("eth0", "");
    // An empty optional stands for an address that could not be read, which differs from an empty
    // string.
    noText.text.reset();

    struct Case {
        const char* name;
        std::vector<InterfaceAddress> list;
        std::optional<std::string> expected;
    };
    // List order decides between equals, so wlp2s0 listed before eth0 wins, but en0 beats en1 even
    // when it comes later.
    const Case cases[] = {
        {"en0 wins over an earlier en1", {up("en1", "10.0.0.5"), up("en0", "192.168.1.2")}, "192.168.1.2"},
        {"en0 first stays", {up("en0", "192.168.1.2"), up("en1", "10.0.0.5")}, "192.168.1.2"},
        {"link-local skipped", {up("en0", "169.254.10.20"), up("en1", "192.168.1.9")}, "192.168.1.9"},
        {"tunnels and bridges only",
         {up("utun3", "10.8.0.2"), up("bridge100", "192.168.64.1")},
         std::nullopt},
        {"other link as fallback",
         {up("utun3", "10.8.0.2"), up("bridge100", "192.168.64.1"), up("vmnet8", "172.16.0.1")},
         "172.16.0.1"},
        {"loopback never", {loopback}, std::nullopt},
        {"first preferred among eth and wl",
         {up("wlp2s0", "192.168.1.20"), up("eth0", "192.168.1.30")},
         "192.168.1.20"},
        {"preferred beats an earlier fallback",
         {up("vmnet8", "172.16.0.1"), up("enp3s0", "10.1.2.3")},
         "10.1.2.3"},
        {"first fallback kept", {up("vmnet1", "172.16.0.1"), up("vmnet8", "172.16.1.1")}, "172.16.0.1"},
        {"container and virtual links skipped",
         {up("docker0", "172.17.0.1"), up("br-1a2b", "172.18.0.1"), up("virbr0", "192.168.122.1"),
          up("veth12", "10.200.0.1"), up("tun0", "10.8.0.1"), up("tap0", "10.9.0.1"), up("wg0", "10.10.0.1")},
         std::nullopt},
        {"down, IPv6 and unreadable entries skipped",
         {down, ipv6, noText, up("eth1", "192.168.5.5")},
         "192.168.5.5"},
        {"empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseLocalIPv4(c.list), c.expected);
    }
}

// The system's own list: in the test namespace only loopback is up, which is never the answer.
TEST(LocalAddressTest, SystemListNeverGivesLoopback) {
    // No address is a valid answer too, so the checks run only when there is one.
    const auto address = localIPv4Address();
    if (address) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_NE(address->rfind("127.", 0), 0U);
        EXPECT_NE(address->rfind("169.254.", 0), 0U);
    }
}

}  // namespace
}  // namespace Pravio
