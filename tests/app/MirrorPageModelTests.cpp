// GCC 12 takes the empty optionals of the rig's defaults, inlined here, for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include "app/pages/DirectionHero.h"
#include "app/pages/MirrorPage.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "shared/messages/OpenStream.h"
#include "support/app/TestApplication.h"
#include "support/host/HostRig.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::HostRig;
using Testing::json;

Testing::DesktopKind syntheticDesktop() {
    return {"Synthetic", HostMode::synthetic, [](std::shared_ptr<Executor> main) {
                return SyntheticHostPlatform::make(std::move(main), SyntheticHost::make(std::nullopt));
            }};
}

// Two paired devices, one watching a stream and the other not: the page says something is watched,
// and only the watching device's row is marked with the stream.
TEST(MirrorPageModel, WatchingComesFromAnyClientAndEachRowFromItsOwn) {
    HostRig rig(syntheticDesktop());
    rig.start();
    auto& one = rig.connect();
    rig.greetAndPair(one, "One");
    auto& two = rig.connect();
    rig.greetAndPair(two, "Two");
    // The device that watches is the one the host lists first: the last alone would say nobody
    // watches.
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->clients().size() == 2; }));
    const std::string watcherName = rig.host->clients().front().name;
    auto& watching = watcherName == "One" ? one : two;

    const auto displays = watching.next(MessageType::displays);
    ASSERT_TRUE(displays);
    OpenStream open;
    open.source =
        Source::ofDisplay(json::parse(asText(displays->body))["displays"].at(0)["id"].get<std::uint32_t>());
    open.resolution = 360;
    watching.send(MessageType::openStream, encodeJSON(open), 1);
    ASSERT_TRUE(rig.waitUntil([&] { return !rig.host->clients().front().streams.empty(); }));
    ASSERT_EQ(rig.host->clients().front().name, watcherName);
    ASSERT_TRUE(rig.host->clients().back().streams.empty());

    const auto model = MirrorPage::modelOf(*rig.host, std::nullopt, 1440);
    EXPECT_TRUE(model.watching);
    EXPECT_EQ(model.watchingCount, 1);
    ASSERT_EQ(model.watchers.size(), 2u);
    ASSERT_EQ(model.watched.size(), 2u);
    for (std::size_t i = 0; i < model.watchers.size(); ++i) {
        SCOPED_TRACE(model.watchers[i].name);
        EXPECT_EQ(model.watched[i].size(), model.watchers[i].name == watcherName ? 1u : 0u);
    }
}

// The hero counts the devices that watch: paired devices connected with nothing open watch
// nothing, and a device with two links (a browser reached directly and through a relay, say) that
// shows a stream on each is one.
TEST(MirrorPageModel, WatchingCountsDevicesWithAStreamOpenEachOnce) {
    HostRig rig(syntheticDesktop());
    rig.start();
    auto& one = rig.connect();
    rig.greetAndPair(one, "One");
    auto& two = rig.connect();
    rig.greetAndPair(two, "Two");
    auto& again = rig.connect(one.identity());
    EXPECT_EQ(rig.greet(again, "One").value("paired", false), true);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->clients().size() == 3; }));

    auto model = MirrorPage::modelOf(*rig.host, std::nullopt, 1440);
    EXPECT_FALSE(model.watching);
    EXPECT_EQ(model.watchingCount, 0);
    Testing::ensureApplication();
    MirrorPage page;
    page.setModel(model);
    EXPECT_EQ(page.hero()->arrow()->accessibleName(), "This computer to iPhone, iPad, Mac, Browser");

    const auto displays = one.next(MessageType::displays);
    ASSERT_TRUE(displays);
    OpenStream open;
    open.source =
        Source::ofDisplay(json::parse(asText(displays->body))["displays"].at(0)["id"].get<std::uint32_t>());
    open.resolution = 360;
    one.send(MessageType::openStream, encodeJSON(open), 1);
    again.send(MessageType::openStream, encodeJSON(open), 1);
    const auto streaming = [&] {
        int count = 0;
        for (const auto& client : rig.host->clients()) {
            count += client.streams.empty() ? 0 : 1;
        }
        return count;
    };
    ASSERT_TRUE(rig.waitUntil([&] { return streaming() == 2; }));
    model = MirrorPage::modelOf(*rig.host, std::nullopt, 1440);
    EXPECT_TRUE(model.watching);
    EXPECT_EQ(model.watchingCount, 1);
    page.setModel(model);
    EXPECT_EQ(page.hero()->arrow()->accessibleName(), "This computer to 1 watching");

    two.send(MessageType::openStream, encodeJSON(open), 2);
    ASSERT_TRUE(rig.waitUntil([&] { return streaming() == 3; }));
    model = MirrorPage::modelOf(*rig.host, std::nullopt, 1440);
    EXPECT_EQ(model.watchingCount, 2);
}

}  // namespace
}  // namespace Pravio
