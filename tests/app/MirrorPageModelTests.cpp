// GCC 12 takes the empty optionals of the rig's defaults, inlined here, for uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include "app/pages/MirrorPage.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "shared/messages/OpenStream.h"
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
    EXPECT_EQ(model.pairedCount, 2);
    ASSERT_EQ(model.watchers.size(), 2u);
    ASSERT_EQ(model.watched.size(), 2u);
    for (std::size_t i = 0; i < model.watchers.size(); ++i) {
        SCOPED_TRACE(model.watchers[i].name);
        EXPECT_EQ(model.watched[i].size(), model.watchers[i].name == watcherName ? 1u : 0u);
    }
}

}  // namespace
}  // namespace Pravio
