/*
 * Runs a table of setting texts through listenerPort: a decimal number from 0 to 65535 with at
 * most one sign gives that port, and the other rows, the unset one included, give 47820.
 */
#include <gtest/gtest.h>

#include "host/service/ListenerPort.h"

namespace Pravio {
namespace {

TEST(ListenerPort, ReadsTheSettingByItsRules) {
    // Zero is a port of its own and not a failure, even as "-000", while "-1" falls out of range.
    // Text such as "9000 " is rejected whole instead of being read up to the space.
    const struct {
        std::optional<std::string_view> setting;
        std::uint16_t port;
    } cases[] = {
        {std::nullopt, 47820},
        {"", 47820},
        {"abc", 47820},
        {"65536", 47820},
        {" 9000", 47820},
        {"9000 ", 47820},
        {"-1", 47820},
        {"+", 47820},
        {"-", 47820},
        {"+-1", 47820},
        {"9O00", 47820},
        {"0x10", 47820},
        {"1e3", 47820},
        {"٣", 47820},
        {"99999999999999999999", 47820},
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"-000", 0},
        {"+9000", 9000},
        {"009000", 9000},
        {"65535", 65535},
        {"47820", 47820},
        {"1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listenerPort(c.setting), c.port) << (c.setting ? std::string(*c.setting) : "(unset)");
    }
}

}  // namespace
}  // namespace Pravio
