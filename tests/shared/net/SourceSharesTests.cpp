#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shared/net/SourceShares.h"

namespace Pravio {
namespace {

TEST(SourceSharesSourceOf, OneSourceIsAnIPv4AddressOrAnIPv6Network) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:192.168.1.7", "192.168.1.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
    };
    for (const auto& [address, source] : cases) {
        EXPECT_EQ(SourceShares::sourceOf(boost::asio::ip::make_address(address)), source) << address;
    }
}

// Connections added in order as "<source><n>" ("a1" is the first of source a); a source named in
// `through` had a connection get through before them all. The one to end is named the same way.
std::string toEndOf(const std::vector<std::string>& added, const std::vector<std::string>& through = {}) {
    SourceShares shares;
    for (const auto& source : through) {
        shares.remove(shares.add(source), true);
    }
    std::map<std::uint64_t, std::string> names;
    for (const auto& name : added) {
        names[shares.add(name.substr(0, 1))] = name;
    }
    const auto ending = shares.toEnd();
    return ending ? names[*ending] : "none";
}

TEST(SourceShares, TheLargestShareGivesUpItsOldestAndEqualSharesTheNewestOfTheLastSource) {
    const struct {
        const char* name;
        std::vector<std::string> added;
        std::vector<std::string> through;
        std::string ending;
    } cases[] = {
        {"one source", {"a1", "a2", "a3"}, {}, "a1"},
        {"a source over every other's share", {"b1", "a1", "a2", "c1", "a3"}, {}, "a1"},
        {"one each: the source that came last", {"a1", "b1", "c1"}, {}, "c1"},
        {"two each: the newest of the source that came last", {"a1", "b1", "b2", "a2"}, {}, "b2"},
        {"a source known from before outlasts one that came first", {"b1", "a1"}, {"a"}, "b1"},
        {"of two known sources the one known later goes", {"a1", "b1"}, {"b", "a"}, "a1"},
        {"a known source over every other's share still gives up its oldest",
         {"a1", "b1", "a2"},
         {"a"},
         "a1"},
        {"nothing waiting", {}, {}, "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toEndOf(c.added, c.through), c.ending) << c.name;
    }
}

// A source goes with its last waiting connection: the sources held stay as few as the connections,
// and a rule that compares sources never finds one with nothing waiting.
TEST(SourceShares, ASourceGoesWithItsLastConnection) {
    SourceShares shares;
    const auto a = shares.add("127.0.0.2");
    const auto b = shares.add("127.0.0.3");
    const auto b2 = shares.add("127.0.0.3");
    EXPECT_EQ(shares.sources(), 2u);
    shares.remove(a);
    shares.remove(b);
    shares.remove(b2);
    shares.remove(b2);  // once more: nothing changes
    EXPECT_EQ(shares.size(), 0u);
    EXPECT_EQ(shares.sources(), 0u);
    EXPECT_FALSE(shares.toEnd());
    const auto c = shares.add("127.0.0.4");
    const auto d = shares.add("127.0.0.5");
    EXPECT_EQ(shares.toEnd(), d);
    shares.remove(d);
    EXPECT_EQ(shares.toEnd(), c);
    EXPECT_EQ(shares.sources(), 1u);
}

// Sources that got a connection through are remembered up to a bound, the least recently seen
// forgotten first: a flood of them can't grow memory, and one seen again keeps its first place.
TEST(SourceShares, RemembersABoundedNumberOfSourcesThatGotThrough) {
    SourceShares shares(2);
    shares.remove(shares.add("a"), true);
    shares.remove(shares.add("b"), true);
    shares.remove(shares.add("a"), true);
    shares.remove(shares.add("c"), true);  // b, seen least recently, is forgotten
    shares.remove(shares.add("d"), false);
    EXPECT_EQ(shares.remembered(), 2u);
    const auto b = shares.add("b");
    const auto a = shares.add("a");
    const auto c = shares.add("c");
    EXPECT_EQ(shares.toEnd(), b) << "b is forgotten, so it goes before the known a and c";
    shares.remove(b);
    EXPECT_EQ(shares.toEnd(), c) << "c became known after a";
    shares.remove(c);
    EXPECT_EQ(shares.toEnd(), a);
}

}  // namespace
}  // namespace Pravio
