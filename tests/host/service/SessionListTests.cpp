#include <gtest/gtest.h>

#include "host/catalog/Catalog.h"
#include "host/encode/EncoderBudget.h"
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

// One device key opening session after session gets the places of two sessions' encoders in all,
// each session still no more than its own; another key has places of its own, and a key whose
// sessions have all gone starts afresh.
TEST(SessionListEncoders, SessionsOfOneKeyShareItsEncoderPlaces) {
    SessionList list;
    const Fingerprint key{1}, other{2};
    std::vector<std::unique_ptr<SessionRig<MemoryLink>>> rigs;
    const auto admit = [&](const Fingerprint& fingerprint) {
        auto& rig = *rigs.emplace_back(std::make_unique<SessionRig<MemoryLink>>());
        rig.session->clientFingerprint = fingerprint;
        list.add(rig.session);
        list.shareKeyEncoderPlaces(*rig.session);
        return list.record(*rig.session).encoderBudget;
    };
    // Taken at once or not at all: no place is given back in these tests.
    const auto take = [](const std::shared_ptr<EncoderBudget>& budget, int places) {
        int taken = 0;
        while (taken < places && budget->acquire(std::chrono::milliseconds(0))) {
            ++taken;
        }
        return taken;
    };

    std::vector<std::shared_ptr<EncoderBudget>> sessions;
    for (int i = 0; i < 6; ++i) {
        sessions.push_back(admit(key));
    }
    EXPECT_EQ(take(sessions[0], 20), ClientRecord::encoderPlaces) << "a session's own places still hold";
    int more = 0;
    for (std::size_t i = 1; i < sessions.size(); ++i) {
        more += take(sessions[i], 20);
    }
    EXPECT_EQ(ClientRecord::encoderPlaces + more, SessionList::keyEncoderPlaces);
    EXPECT_EQ(take(admit(other), 20), ClientRecord::encoderPlaces) << "another key's places are its own";

    // Given back by the one that holds them, a place serves another session of the key.
    sessions[0]->release();
    EXPECT_EQ(take(sessions.back(), 1), 1);

    for (const auto& rig : rigs) {
        list.remove(rig->session);
    }
    sessions.clear();
    rigs.clear();
    EXPECT_EQ(take(admit(key), 20), ClientRecord::encoderPlaces) << "held places went with their sessions";
}

// What the list remembers of a session lasts while it is here: a farewell told to one that has gone
// is not kept, and one that is added twice is listed once.
TEST(SessionListMembers, RemembersFarewellsAndRecordsOnlyWhileASessionIsHere) {
    SessionList list;
    SessionRig<MemoryLink> first, second;
    list.add(first.session);
    list.add(second.session);
    list.add(first.session);
    EXPECT_EQ(list.all().size(), 2u);
    list.sayFarewell(first.session, "timeout");
    EXPECT_TRUE(list.wasToldFarewell(*first.session));
    EXPECT_FALSE(list.wasToldFarewell(*second.session));
    list.record(*second.session).wantsCursor = true;

    EXPECT_TRUE(list.remove(first.session));
    EXPECT_FALSE(list.remove(first.session)) << "gone once";
    EXPECT_FALSE(list.contains(*first.session));
    EXPECT_FALSE(list.wasToldFarewell(*first.session));
    EXPECT_FALSE(list.findRecord(*first.session));
    ASSERT_EQ(list.all().size(), 1u);
    EXPECT_EQ(list.all()[0], second.session);
    const auto record = list.remove(second.session);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->wantsCursor);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace Pravio
