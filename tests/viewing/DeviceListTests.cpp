/*
 * Checks how saved hosts, found services and open links become one ordered list of devices, and
 * when a link names a sole display. The cases feed the viewer through saveHost, forget, applyFound
 * and dialed peers, then read devices() or the link afresh after each change. Several flatten the
 * devices into rows, so one assertion covers order and contents together. Whatever depends on
 * traffic from a peer is awaited by pumping the main queue, while purely local changes are
 * compared at once.
 */
#include <gtest/gtest.h>

#include "shared/base/Base64URL.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Windows.h"
#include "support/viewing/ViewerFixture.h"
#include "viewing/ComposedText.h"

namespace Pravio {
namespace {

using Testing::pumpUntil;
using Testing::TestPeer;

struct DeviceList : Testing::ViewerFixture {};

// The name doubles as the key, so the maps given to applyFound, keyed by the same text, agree with
// found.key. Without a host ID the key is what identifies the device: "anon" is expected back with
// the id "anon".
Found service(const std::string& name, std::optional<std::string> hostID,
              std::optional<std::string> os = {}) {
    Found found;
    found.key = name;
    found.endpoint.kind = Endpoint::Kind::service;
    found.endpoint.name = name;
    found.endpoint.type = "_pravio._tcp";
    found.hostID = std::move(hostID);
    found.os = std::move(os);
    return found;
}

// All records share one fingerprint of 32 equal bytes, which suits only tests that never dial the
// host. Those that do must save the peer's real key with the fixture's saveHost.
SavedHost savedHost(std::string hostID, std::string name, std::optional<std::string> platform = {}) {
    return {std::move(hostID), std::move(name), Base64URL::encode(Bytes(32, 1)), std::move(platform)};
}

// One device as the table compares it.
struct Row {
    // The host ID where one is known, otherwise the key of the found service or typed address.
    std::string id;
    std::string name;
    std::string platform;
    DeviceStatus chip;
    // Lower sorts first. The tests expect 0 for a link that is dialing, pairing or connected, 1
    // for a saved device without one, and 2 for the rest.
    int rank;
    bool found;
    bool saved;
    bool linked;

    friend bool operator==(const Row&, const Row&) = default;
    // The three flags run together without separators, so a row ending in "/1/110" has rank 1 and
    // is found and saved but not linked.
    friend std::ostream& operator<<(std::ostream& out, const Row& row) {
        return out << row.id << "/" << row.name << "/" << row.platform << "/" << deviceStatusName(row.chip)
                   << "/" << row.rank << "/" << row.found << row.saved << row.linked;
    }
};

// Keeps the order of devices(), so comparing two vectors checks the sorting too.
std::vector<Row> rows(const Viewer& viewer) {
    std::vector<Row> out;
    for (const Device& device : viewer.devices()) {
        out.push_back({device.id, device.name, device.platform, device.status(), device.sortRank(),
                       device.found.has_value(), device.saved.has_value(), device.isLinked()});
    }
    return out;
}

TEST_F(DeviceList, FoundSavedAndForgottenHostsAreListedOnceEach) {
    viewer->saveHost(savedHost("SEEN000000000000", "Living Room", "macos"));
    viewer->saveHost(savedHost("AWAY000000000000", "Attic", std::nullopt));
    viewer->saveHost(savedHost("OWNHOST000000000", "Myself", "linux"));
    viewer->saveHost(savedHost("GONE000000000000", "Gone", "linux"));
    // No found service carries this ID, so once forgotten the host must vanish from the list
    // altogether.
    viewer->forget("GONE000000000000");
    viewer->applyFound({
        {"living-room", service("living-room", "SEEN000000000000", "linux")},
        {"kitchen", service("kitchen", "KITCHEN000000000", "windows")},
        {"anon", service("anon", std::nullopt)},
        {"me", service("me", "OWNHOST000000000", "linux")},
    });
    // Set last, when a saved record and a found service already carry this ID: both have to go,
    // not just later arrivals.
    viewer->setOwnHostID("OWNHOST000000000");
    // Saved first (the seen one with its found service and the service's platform, then the one
    // away), then the rest by name; no own host; the forgotten host is no longer saved.
    EXPECT_EQ(rows(*viewer),
              (std::vector<Row>{
                  {"AWAY000000000000", "Attic", "", DeviceStatus::paired, 1, false, true, false},
                  {"SEEN000000000000", "Living Room", "linux", DeviceStatus::paired, 1, true, true, false},
                  {"anon", "anon", "", DeviceStatus::unpaired, 2, true, false, false},
                  {"KITCHEN000000000", "kitchen", "windows", DeviceStatus::unpaired, 2, true, false, false},
              }));
    // Index 1 is the host known from both sides. It keeps the service under the service's own key
    // and the record under the saved name.
    const auto devices = viewer->devices();
    EXPECT_EQ(devices[1].found->key, "living-room");
    EXPECT_EQ(devices[1].saved->name, "Living Room");
}

TEST_F(DeviceList, ChipAndRankFollowTheLinkPhase) {
    TestPeer dialing;
    TestPeer pairing;
    TestPeer connected;
    TestPeer closed;
    // Both peers will claim to be paired, which counts only for a key saved beforehand. The other
    // two stay unsaved so that their rows show no record.
    saveHost(connected);
    saveHost(closed);
    // This peer never accepts, so its link stays in the connecting phase until the test closes it.
    viewer->connectToAddress("127.0.0.1", dialing.port());
    welcomed(pairing, false);
    auto live = welcomed(connected, true);
    auto ended = welcomed(closed, true);
    ended->close("");
    const std::string dialingKey = "127.0.0.1:" + std::to_string(dialing.port());
    // Builds the list anew on each call, so it sees the present state. A missing id gives an empty
    // result, hence the ASSERT_TRUE before the first dereference of most ids.
    const auto rowOf = [&](const std::string& id) {
        for (const Row& row : rows(*viewer)) {
            if (row.id == id) {
                return std::optional(row);
            }
        }
        return std::optional<Row>();
    };
    // A typed address without a welcome is listed under its key.
    ASSERT_TRUE(rowOf(dialingKey));
    EXPECT_EQ(rowOf(dialingKey)->chip, DeviceStatus::connecting);
    EXPECT_EQ(rowOf(dialingKey)->rank, 0);
    // Once welcomed, a typed address is listed under the welcome's host ID.
    ASSERT_TRUE(rowOf(pairing.hostID()));
    EXPECT_EQ(rowOf(pairing.hostID())->chip, DeviceStatus::connecting);
    EXPECT_EQ(rowOf(pairing.hostID())->rank, 0);
    // Pairing has not finished, so nothing may be stored yet.
    EXPECT_FALSE(rowOf(pairing.hostID())->saved);
    // The welcome's host ID merges the typed address with the saved record.
    ASSERT_TRUE(rowOf(connected.hostID()));
    EXPECT_EQ(*rowOf(connected.hostID()),
              (Row{connected.hostID(), "Test Host", "linux", DeviceStatus::connected, 0, true, true, true}));
    // A closed link leaves a saved device at paired and rank 1, whereas the unsaved one closed
    // below falls to unpaired and rank 2.
    EXPECT_EQ(rowOf(closed.hostID())->chip, DeviceStatus::paired);
    EXPECT_EQ(rowOf(closed.hostID())->rank, 1);
    // Four peers give four rows: neither a typed address nor a saved record is listed a second
    // time beside its link.
    EXPECT_EQ(viewer->devices().size(), 4u);

    // Any stream that has not ended makes the chip live.
    const auto stream = live->openStream(Source::ofDisplay(1), "d", 800, 600, 1);
    ASSERT_TRUE(stream);
    EXPECT_EQ(rowOf(connected.hostID())->chip, DeviceStatus::live);
    live->closeStream(*stream);
    ASSERT_TRUE(pumpUntil(main, [&] { return rowOf(connected.hostID())->chip == DeviceStatus::connected; }));

    // A closed link of a device never paired sorts with the rest.
    viewer->links().at(dialingKey)->close("");
    EXPECT_EQ(rowOf(dialingKey)->chip, DeviceStatus::unpaired);
    EXPECT_EQ(rowOf(dialingKey)->rank, 2);
}

TEST_F(DeviceList, NamesOrderByCodePointsOfTheirComposedForm) {
    // Decomposed and precomposed accents compare as the same letters; upper case before lower.
    viewer->applyFound({
        {"apple", service("apple", "A000000000000000")},
        {"Zed", service("Zed", "B000000000000000")},
        {"e\u0301b", service("e\u0301b", "C000000000000000")},
        {"\u00e9a", service("\u00e9a", "D000000000000000")},
    });
    std::vector<std::string> names;
    for (const Device& device : viewer->devices()) {
        names.push_back(device.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "apple", "\u00e9a", "e\u0301b"}));
    EXPECT_EQ(composedText("e\u0301"), "\u00e9");
    // A lone 0xFF is not valid UTF-8 and comes out as the replacement character instead of
    // failing.
    EXPECT_EQ(composedText("\xff"), "\uFFFD");
    EXPECT_TRUE(composedLess("Zed", "apple"));
}

TEST_F(DeviceList, EqualRankAndNameKeepTheListOrder) {
    viewer->saveHost(savedHost("FIRST00000000000", "Twin"));
    viewer->saveHost(savedHost("SECOND0000000000", "Twin"));
    const auto devices = viewer->devices();
    // The two records share name and fingerprint, so only the host ID keeps them apart as two
    // devices.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].id, "FIRST00000000000");
    EXPECT_EQ(devices[1].id, "SECOND0000000000");
}

TEST_F(DeviceList, SoleDisplayOnlyForAConnectedHostOfferingOneDisplayAlone) {
    TestPeer peer;
    saveHost(peer);
    // The handshake is played by hand here, so that the link can be asked before any welcome has
    // arrived.
    auto link = dial(peer);
    EXPECT_FALSE(link->soleDisplay());
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    peer.sendJSON(MessageType::welcome, peer.welcome(true));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));
    // Connected, but no list has come yet, so there is no display to name.
    EXPECT_FALSE(link->soleDisplay());

    DisplayInfo display;
    display.id = 7;
    display.width = 1920;
    display.height = 1080;
    peer.sendJSON(MessageType::displays, Displays{{display}});
    ASSERT_TRUE(pumpUntil(main, [&] { return link->soleDisplay().has_value(); }));
    EXPECT_EQ(link->soleDisplay()->id, 7u);

    // A single window beside the one display is enough to withdraw the answer.
    WindowInfo window;
    window.id = 3;
    window.width = 300;
    window.height = 200;
    peer.sendJSON(MessageType::windows, Windows{{window}});
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->windows().empty(); }));
    EXPECT_FALSE(link->soleDisplay());
    // A list replaces the one before it, so an empty one clears the windows and the display stands
    // alone again.
    peer.sendJSON(MessageType::windows, Windows{{}});
    ASSERT_TRUE(pumpUntil(main, [&] { return link->windows().empty(); }));
    EXPECT_TRUE(link->soleDisplay());
    // Applications count as windows do: one entry ends the sole display.
    peer.sendJSON(MessageType::apps, Apps{{AppInfo{"editor.desktop", "Editor", std::nullopt}}});
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->apps().empty(); }));
    EXPECT_FALSE(link->soleDisplay());
}

}  // namespace
}  // namespace Pravio
