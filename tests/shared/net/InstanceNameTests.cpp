#include <gtest/gtest.h>

#include <string>

#include "shared/net/InstanceName.h"

namespace Pravio {
namespace {

TEST(InstanceName, CarriesWhatDNSSDCanWithinOneLabel) {
    const std::string sixtyThree(63, 'a');
    struct Case {
        std::string name;
        std::string expected;
    } cases[] = {
        {"Studio", "Studio"},
        {"Küche \u00b7 Mac", "Küche \u00b7 Mac"},      // any character DNS-SD takes stays
        {"Dot.and\\backslash", "Dot.and\\backslash"},  // escaped by the daemon, not here
        {sixtyThree, sixtyThree},
        {sixtyThree + "b", sixtyThree},
        {std::string(62, 'a') + "\u00e9", std::string(62, 'a')},  // é would end at byte 64
        {"Tab\tand\nnewline", "Tab and newline"},
        {"C1\u0085here\x7f", "C1 here"},
        {"Bad\xff"
         "byte",
         "Bad\uFFFDbyte"},
        {"  spaced  ", "spaced"},
        {std::string(62, 'a') + " b", std::string(62, 'a')},  // no space left at the cut
        {"", "Linux"},
        {"\x01\x02", "Linux"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(instanceName(c.name, "Linux"), c.expected) << c.name;
        EXPECT_LE(instanceName(c.name, "Linux").size(), maxInstanceName);
    }
}

}  // namespace
}  // namespace Pravio
