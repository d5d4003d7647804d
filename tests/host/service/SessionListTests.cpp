#include <gtest/gtest.h>

#include "host/catalog/Catalog.h"
#include "host/service/SessionList.h"
#include "host/service/SessionTestSupport.h"
#include "host/stream/StreamPipeline.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

using Testing::MemoryLink;
using Testing::SessionRig;

// The client list names each open stream by what the catalog knows of its window or display.
TEST(SessionListClients, NamesEachStreamByTheCatalogsWindowOrDisplay) {
    SessionRig<MemoryLink> rig;
    rig.session->setHello(
        decodeJSON<Greeting>(R"({"name":"Viewer","platform":"linux","protocol":2})").value_or(Greeting{}));
    const auto catalog = Catalog::make(*rig.main, *rig.main, nullptr);
    catalog->windows = {{.id = 7, .title = "Notes", .appName = "Editor"}, {.id = 8, .appName = "Terminal"}};
    catalog->displays = {{.id = 1, .name = "Left"}, {.id = 2, .name = "Main", .primary = true}};
    const struct {
        Source source;
        std::string label, withoutDisplays;
    } streams[] = {
        {Source::ofWindow(7), "Editor: Notes", "Editor: Notes"},
        {Source::ofWindow(8), "Terminal", "Terminal"},  // no title: the application alone
        {Source::ofWindow(9), "Window", "Window"},      // gone from the catalog
        {Source::ofDisplay(1), "Left", "Desktop"},
        {Source::ofDisplay(5), "Main", "Desktop"},  // an unknown display: the primary one
        {Source{.kind = "display"}, "Main", "Desktop"},
    };
    SessionList sessions;
    sessions.add(rig.session);
    auto& record = sessions.record(*rig.session);
    std::vector<std::string> labels, withoutDisplays;
    std::uint16_t number = 0;
    for (const auto& stream : streams) {
        ++number;
        record.streams[number] =
            StreamPipeline::make(number, rig.session, {.source = stream.source},
                                 {.main = rig.main, .global = rig.main, .desktop = nullptr, .encoder = {}});
        labels.push_back(stream.label);
        withoutDisplays.push_back(stream.withoutDisplays);
    }

    const auto clients = sessions.clients(catalog.get());
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0], (ConnectedClient{rig.session->id, "Viewer", "linux", false, labels, std::nullopt}));
    catalog->displays.clear();
    EXPECT_EQ(sessions.clients(catalog.get())[0].streams, withoutDisplays);

    for (auto& [id, pipeline] : record.streams) {
        pipeline->end("closed", false);
    }
    record.streams.clear();
}

}  // namespace
}  // namespace Pravio
