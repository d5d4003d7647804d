#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cmath>
#include <sstream>

#include "host/base/LogBudget.h"
#include "host/encode/VideoEncoder.h"
#include "host/service/ConnectionLog.h"
#include "host/service/PairedDevices.h"
#include "host/service/Server.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/WindowAction.h"
#include "support/host/HostControllerFlows.h"

namespace Pravio::Testing {
namespace {

DesktopKind syntheticDesktop() {
    return {"Synthetic", HostMode::synthetic, [](std::shared_ptr<Executor> main) {
                return SyntheticHostPlatform::make(std::move(main), SyntheticHost::make(std::nullopt));
            }};
}

INSTANTIATE_TEST_SUITE_P(Desktop, HostControllerFlows, ::testing::Values(syntheticDesktop()), testName);

}  // namespace
}  // namespace Pravio::Testing

namespace Pravio::Testing {
namespace {

namespace fs = std::filesystem;

class HostControllerSynthetic : public ::testing::Test {
protected:
    LogLines log;
    DesktopKind desktop = syntheticDesktop();
};

// A paired client whose record was written by an earlier run.
void storePaired(Defaults& defaults, const std::string& key, const std::vector<PairedDevice>& devices) {
    PairedDevices(std::shared_ptr<Defaults>(&defaults, [](Defaults*) {}), key).save(devices);
}

TEST_F(HostControllerSynthetic, AKeyThatCannotBeReadStartsNothing) {
    HostRig rig(desktop);
    const fs::path keys = rig.data.path() / "pravio/keys";
    fs::create_directories(keys);
    std::ofstream(keys / "host-key-synthetic") << "not a key";
    fs::permissions(keys / "host-key-synthetic", fs::perms::owner_read | fs::perms::owner_write);
    rig.host->start();
    rig.settle(50ms);
    EXPECT_EQ(rig.host->status(), "No key for Pravio in the Keychain");
    EXPECT_EQ(log.matching("Could not load or create the host key.").size(), 1u);
    EXPECT_TRUE(log.matching("started").empty());
    EXPECT_EQ(rig.host->hostID(), "");
    EXPECT_EQ(rig.host->port(), 0);
    rig.host->setMirroring(true);
    EXPECT_FALSE(rig.host->server());
    EXPECT_EQ(rig.host->status(), "No key for Pravio in the Keychain");
    EXPECT_EQ(std::ifstream(keys / "host-key-synthetic").rdbuf()->in_avail() > 0, true) << "the file stays";
}

TEST_F(HostControllerSynthetic, StoredSwitchesCountOnlyAsTruthValues) {
    const struct {
        json mirror, pairing, clipboard;
        bool mirroring, allowPairing, shareClipboard;
    } cases[] = {
        {json("no"), json(0), json(false), true, true, false},
        {json(false), json::object(), json::array(), false, true, true},
        {json(nullptr), json(true), json(1.5), true, true, true},
    };
    for (const auto& c : cases) {
        HostRig rig(desktop, [&](HostController::Setup& setup) {
            setup.defaults->setValue("mirrorThisMac", c.mirror);
            setup.defaults->setValue("allowPairing", c.pairing);
            setup.defaults->setValue("shareClipboard", c.clipboard);
            setup.defaults->setValue("pairedDevicesSynthetic", json("[]"));
        });
        EXPECT_EQ(rig.host->mirroring(), c.mirroring) << c.mirror.dump();
        EXPECT_EQ(rig.host->allowPairing(), c.allowPairing) << c.pairing.dump();
        EXPECT_EQ(rig.host->shareClipboard(), c.shareClipboard) << c.clipboard.dump();
        EXPECT_TRUE(rig.host->paired().empty());
        rig.host->start();
        EXPECT_EQ(rig.host->status(), c.mirroring ? "Starting" : "Off");
    }
}

TEST_F(HostControllerSynthetic, NamesItsListenerAndKeyByMode) {
    const struct {
        HostMode mode;
        std::optional<std::string> desktopName;
        std::string listenerName, account, welcomeName;
    } cases[] = {
        {HostMode::synthetic, std::nullopt, "Studio (synthetic)", "host-key-synthetic", "Studio"},
        {HostMode::demo, "Demo Desk", "Demo Desk", "host-key-demo", "Demo Desk"},
    };
    for (const auto& c : cases) {
        HostRig rig(desktop, [&](HostController::Setup& setup) {
            setup.mode = c.mode;
            setup.desktopName = c.desktopName;
        });
        rig.start();
        EXPECT_EQ(log.matching("Listening on port " + std::to_string(rig.host->port()) + " as \"" +
                               c.listenerName + "\" (host ID " + rig.host->hostID() + ")")
                      .size(),
                  1u);
        EXPECT_TRUE(fs::exists(rig.data.path() / "pravio/keys" / c.account));
        EXPECT_EQ(rig.host->hostName(), c.welcomeName);
        auto& client = rig.connect();
        EXPECT_EQ(rig.greet(client, "Viewer")["name"], c.welcomeName);
    }
}

TEST_F(HostControllerSynthetic, LogsTheStartLineAndRefreshesPermissionsOnlyWhenTheyChange) {
    HostController::Permissions current{true, false, false};
    HostRig rig(desktop, [&](HostController::Setup& setup) { setup.permissions = [&] { return current; }; });
    rig.host->start();
    EXPECT_EQ(
        log.matching("Pravio 0.1.0 started (synthetic); screen recording allowed, accessibility not allowed, "
                     "post events not allowed")
            .size(),
        1u);
    const auto permissionsTold = [&] {
        std::vector<HostController::Property> told;
        for (auto property : rig.told) {
            if (property == HostController::Property::screenRecordingAllowed ||
                property == HostController::Property::accessibilityAllowed) {
                told.push_back(property);
            }
        }
        return told;
    };
    rig.host->refreshPermissions();
    EXPECT_TRUE(permissionsTold().empty());
    current = {false, true, true};
    rig.main->advance(1999ms);
    rig.global->runPending();
    rig.main->runPending();
    EXPECT_TRUE(permissionsTold().empty());
    rig.main->advance(1ms);
    // The timer reads where waiting on the display server holds nothing else up, and tells on the
    // main queue.
    EXPECT_TRUE(permissionsTold().empty());
    rig.global->runPending();
    EXPECT_TRUE(permissionsTold().empty());
    rig.main->runPending();
    EXPECT_EQ(permissionsTold(),
              (std::vector<HostController::Property>{HostController::Property::screenRecordingAllowed,
                                                     HostController::Property::accessibilityAllowed}));
    EXPECT_FALSE(rig.host->screenRecordingAllowed());
    EXPECT_TRUE(rig.host->accessibilityAllowed());
}

TEST_F(HostControllerSynthetic, AStoppedListenersLateReportIsIgnored) {
    std::vector<std::string> statuses;  // outlives the rig, whose end is told too
    HostRig rig(desktop);
    rig.host->addObserver([&](HostController::Property property) {
        if (property == HostController::Property::status) {
            statuses.push_back(rig.host->status());
        }
    });
    // Off and on again before the first listener's "ready" reached the main queue.
    rig.host->start();
    rig.host->setMirroring(false);
    rig.host->setMirroring(true);
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->status() == "Ready"; }));
    rig.settle(200ms);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting", "Off", "Starting", "Ready"}));
    EXPECT_EQ(rig.host->port(), rig.host->server()->port());
    auto& client = rig.connect();
    EXPECT_EQ(rig.greet(client, "Late")["paired"], false);
}

TEST_F(HostControllerSynthetic, EverySwitchAssignmentNotifiesAndStores) {
    HostRig rig(desktop);
    rig.host->start();
    rig.told.clear();
    rig.host->setAllowPairing(true);
    rig.host->setAllowPairing(true);
    rig.host->setShareClipboard(false);
    EXPECT_EQ(rig.told, (std::vector<HostController::Property>{HostController::Property::allowPairing,
                                                               HostController::Property::allowPairing,
                                                               HostController::Property::shareClipboard}));
    rig.defaults->flush();  // written off the main queue
    Defaults reread(rig.config.path() / "pravio/defaults.json");
    EXPECT_EQ(reread.boolean("allowPairing"), true);
    EXPECT_EQ(reread.boolean("shareClipboard"), false);
}

#if defined(PRAVIO_QUEUE_CHECKS)
// The controller's controls run on the main queue; a call from another thread ends a test build
// at once instead of racing the interface.
TEST_F(HostControllerSynthetic, AControlCalledOffTheMainQueueEndsATestBuild) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    HostRig rig(desktop);
    rig.host->start();
    rig.host->setAllowPairing(true);
    EXPECT_DEATH(std::thread([&] { rig.host->setAllowPairing(false); }).join(),
                 "called off the queue \\*main_");
}
#endif

TEST_F(HostControllerSynthetic, ListsClientsByNameAndWatchersAfterThem) {
    HostRig rig(desktop, [](HostController::Setup& setup) {
        storePaired(*setup.defaults, "pairedDevicesSynthetic",
                    {{"ABSENT", "Old Phone", "ios", PairedDevice::Date{}, PairedDevice::Date{}}});
    });
    rig.start();
    auto& paired = rig.connect();
    rig.greetAndPair(paired, "b");
    auto& unpaired = rig.connect();
    rig.greet(unpaired, "A");
    rig.connect();  // never greets
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->clients().size() == 2; }));
    const auto& clients = rig.host->clients();
    EXPECT_EQ(clients[0].name, "A");
    EXPECT_EQ(clients[1].name, "b");

    const auto watchers = rig.host->watchers();
    ASSERT_EQ(watchers.size(), 3u);
    EXPECT_EQ(watchers[0].name, "A");
    EXPECT_EQ(watchers[0].id, clients[0].fingerprint.value_or(""));
    EXPECT_EQ(watchers[0].client, clients[0].id);
    EXPECT_FALSE(watchers[0].paired);
    EXPECT_EQ(watchers[1].id, Base64URL::encode(paired.clientFingerprint()));
    ASSERT_TRUE(watchers[1].paired);
    EXPECT_EQ(watchers[1].paired->name, "b");
    EXPECT_FALSE(watchers[1].watching);
    EXPECT_EQ(watchers[2], (HostController::Watcher{"ABSENT", "Old Phone", "ios", std::nullopt,
                                                    rig.host->paired()[0], false}));
}

// The pairing is stored before the client hears "ok", so a host ended right after still knows the
// device. With a settings folder that can't be written the pairing is answered as failed, with the
// reason, and nothing says it was made; the failed writes are published and logged once.
TEST_F(HostControllerSynthetic, APairingIsStoredBeforeConfirmedOrAnsweredAsNotStored) {
    HostRig rig(desktop);
    rig.start();
    EXPECT_TRUE(rig.host->settingsSaved());
    auto& first = rig.connect();
    auto welcome = rig.greet(first, "First");
    const auto code = rig.shownCode();
    const auto session = rig.host->sessions().back();
    const auto sentBefore = session->sendState().sentTotal;
    std::optional<std::int64_t> sentWhenStored;
    const int token = rig.host->addObserver([&](HostController::Property property) {
        if (property == HostController::Property::paired && !sentWhenStored) {
            sentWhenStored = session->sendState().sentTotal;
        }
    });
    const auto outcome = rig.pair(first, code, welcome);
    ASSERT_TRUE(outcome && outcome->ok);
    rig.host->removeObserver(token);
    ASSERT_TRUE(sentWhenStored);
    EXPECT_EQ(*sentWhenStored, sentBefore) << "nothing went to the client before the pairing was stored";
    {
        Defaults reread(rig.config.path() / "pravio/defaults.json");
        EXPECT_EQ(PairedDevices::decode(reread.data("pairedDevicesSynthetic").value_or(Bytes{}))->size(), 1u);
    }

    // The settings folder gives way to a file: writes fail from here on.
    rig.defaults->flush();
    const auto folder = rig.config.path() / "pravio";
    fs::remove_all(folder);
    std::ofstream(folder) << "in the way";
    rig.told.clear();
    auto& second = rig.connect();
    const auto secondWelcome = rig.greet(second, "Second");
    const auto refused = rig.pair(second, rig.shownCode(), secondWelcome);
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, (PairOutcome{.reason = "notStored"}));
    EXPECT_FALSE(rig.host->settingsSaved());
    EXPECT_GE(std::count(rig.told.begin(), rig.told.end(), HostController::Property::settingsSaved), 1);
    ASSERT_EQ(rig.host->paired().size(), 1u);
    EXPECT_EQ(rig.host->paired()[0].name, "First");
    EXPECT_TRUE(log.matching("Paired with \"Second\"").empty());
    EXPECT_EQ(log.matching("Pairing with \"Second\" not stored").size(), 1u);
    EXPECT_EQ(log.matching("Settings: can't write").size(), 1u);
    const auto secondSession = rig.host->sessions().back();
    EXPECT_FALSE(secondSession->paired());
    EXPECT_FALSE(second.next(MessageType::displays, 300ms)) << "the device was served as paired";

    fs::remove(folder);
    rig.host->setAllowPairing(true);
    EXPECT_TRUE(rig.waitUntil([&] { return rig.host->settingsSaved(); })) << "told once the write is done";
    Defaults reread(rig.config.path() / "pravio/defaults.json");
    const auto stored = PairedDevices::decode(reread.data("pairedDevicesSynthetic").value_or(Bytes{}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, rig.host->paired());
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].name, "First");
}

// A paired peer that sends a hundred window actions in one second leaves twenty in the log; the
// rest are counted once the next second begins.
TEST_F(HostControllerSynthetic, APeersMessagesWriteABoundedNumberOfLogLinesEachSecond) {
    HostRig rig(desktop);
    rig.start();
    auto& client = rig.connect();
    rig.greetAndPair(client, "Busy");
    for (int i = 0; i < 100; ++i) {
        client.send(MessageType::windowAction,
                    encodeJSON(WindowAction{static_cast<std::uint32_t>(90000 + i), "focus"}));
    }
    client.send(MessageType::launchApp, encodeJSON(LaunchApp{"last.of.the.burst"}));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->catalog() && !log.matching("Window action").empty(); }));
    rig.settle(500ms);
    EXPECT_EQ(log.matching("Window action").size(), std::size_t{LogBudget::messagesPerSecond});
    EXPECT_TRUE(log.matching("last.of.the.burst").empty());

    rig.main->advance(1s);
    client.send(MessageType::launchApp, encodeJSON(LaunchApp{"after.a.second"}));
    ASSERT_TRUE(rig.waitUntil([&] { return !log.matching("after.a.second").empty(); }));
    const auto report = log.matching("log lines left out");
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find(": 81 log lines left out"), std::string::npos) << report[0];
}

// A quick, small stream of the first display the client was sent, once the list has come.
std::optional<OpenStream> smallStreamOfTheFirstDisplay(HostClient& client) {
    const auto displays = client.next(MessageType::displays);
    if (!displays) {
        return std::nullopt;
    }
    OpenStream open;
    open.source =
        Source::ofDisplay(json::parse(asText(displays->body))["displays"].at(0)["id"].get<std::uint32_t>());
    open.quality = "speed";
    open.resolution = 360;
    return open;
}

// A paired device churning streams under a long name of controls: each open and close, each
// stream's start and end, and what its capture and encoder write on their own threads draw on the
// device's one share of the log, so within one second it writes no more than that share allows.
TEST_F(HostControllerSynthetic, AStreamChurnWritesNoMoreThanTheDevicesShareOfTheLog) {
    HostRig rig(desktop);
    rig.start();
    auto& client = rig.connect();
    std::string name;
    for (int i = 0; i < 256; ++i) {
        name += "\u0085";
    }
    rig.greetAndPair(client, name);
    const auto open = smallStreamOfTheFirstDisplay(client);
    ASSERT_TRUE(open);
    const LogLines churn;
    constexpr int rounds = 40;
    for (int i = 0; i < rounds; ++i) {
        client.send(MessageType::openStream, encodeJSON(*open), 1);
        client.send(MessageType::closeStream, "", 1);
    }
    int ended = 0;
    while (ended < rounds) {
        const auto state = client.next(MessageType::streamState);
        if (!state) {
            break;
        }
        ended += json::parse(asText(state->body)).value("state", "") == "ended" ? 1 : 0;
    }
    ASSERT_EQ(ended, rounds);
    rig.settle(300ms);  // what the last encoders and captures still write
    const auto lines = churn.lines();
    const auto streamLines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Stream ") || line.starts_with("Encoder") || line.starts_with("Capture");
    });
    EXPECT_LE(streamLines, LogBudget::messagesPerSecond) << ::testing::PrintToString(lines);
}

// The host's encoders together stay within its weight, and one device's within half of it: a
// device that opens HEVC stream after stream gets what its share holds and no more, and another
// device's stream still starts at once.
TEST_F(HostControllerSynthetic, ADevicesHEVCStreamsLeaveAnotherDeviceRoomForItsOwn) {
    HostRig rig(desktop, [](HostController::Setup& setup) { setup.encoderUnits = 24; });
    rig.start();
    auto& heavy = rig.connect();
    const auto welcome = rig.greet(heavy, "Heavy", std::vector<std::string>{"hevc"});
    ASSERT_TRUE(rig.pair(heavy, rig.shownCode(), welcome).value_or(PairOutcome{}).ok);
    auto& light = rig.connect();
    rig.greetAndPair(light, "Light");
    const auto open = smallStreamOfTheFirstDisplay(heavy);
    ASSERT_TRUE(open);
    int width = 0, height = 0;
    const auto liveOn = [&](HostClient& client, std::set<std::uint16_t>& live, std::size_t wanted,
                            std::chrono::milliseconds patience) {
        while (live.size() < wanted) {
            const auto state = client.next(MessageType::streamState, patience);
            if (!state) {
                return false;
            }
            const auto body = json::parse(asText(state->body));
            if (body.value("state", "") == "live") {
                live.insert(state->header.stream);
                width = body.value("width", 0);
                height = body.value("height", 0);
            }
        }
        return true;
    };
    for (std::uint16_t stream = 1; stream <= 5; ++stream) {
        heavy.send(MessageType::openStream, encodeJSON(*open), stream);
    }
    std::set<std::uint16_t> heavyLive;
    ASSERT_TRUE(liveOn(heavy, heavyLive, 1, 20s));
    // The heavy device's share is twelve units.
    const auto fits = static_cast<std::size_t>(12 / VideoEncoder::weightOf(width, height, Codec::hevc));
    ASSERT_GE(fits, 1u);
    ASSERT_LT(fits, 5u);
    ASSERT_TRUE(liveOn(heavy, heavyLive, fits, 20s));
    light.send(MessageType::openStream, encodeJSON(*open), 1);
    std::set<std::uint16_t> lightLive;
    EXPECT_TRUE(liveOn(light, lightLive, 1, 20s)) << "the other device's stream didn't start";
    liveOn(heavy, heavyLive, fits + 1, 500ms);
    EXPECT_EQ(heavyLive.size(), fits) << "more than the device's share of the host's encoders";
}

// A flood of connections around a paired device's own never keeps it out: connections still in
// their handshake count apart, those past it count only while their key isn't paired.
TEST_F(HostControllerSynthetic, FloodsOfConnectionsLetAPairedDeviceIn) {
    enum class Flood { silentTCP, handshakeOnly, greeting };
    const struct Case {
        const char* name;
        Flood flood;
        int before;
        int after;
        // The paired device's handshake is over before the flood: its session counts among those
        // past theirs, and only its paired key keeps it from being the oldest to go.
        bool pairedPastHandshake = false;
    } cases[] = {
        {"connections that never start TLS", Flood::silentTCP, 20, 40},
        {"handshakes that never greet", Flood::handshakeOnly, 12, 20},
        {"greetings of unpaired devices", Flood::greeting, 12, 20},
        {"greetings after the paired device's handshake", Flood::greeting, 0, 20, true},
        {"handshakes after the paired device's handshake", Flood::handshakeOnly, 0, 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRig rig(desktop);
        rig.start();
        const TLSIdentity key = rig.pairAndHangUp("Paired");
        ASSERT_TRUE(rig.waitUntil([&] { return rig.host->sessions().empty(); }));

        boost::asio::io_context io;
        std::vector<boost::asio::ip::tcp::socket> sockets;
        const auto flood = [&](int count) {
            for (int i = 0; i < count; ++i) {
                if (c.flood == Flood::silentTCP) {
                    auto& socket = sockets.emplace_back(io);
                    socket.connect({boost::asio::ip::make_address("127.0.0.1"), rig.host->port()});
                } else {
                    auto& client = rig.dial();
                    if (c.flood == Flood::greeting) {
                        client.greet("Flood " + std::to_string(i));
                    }
                }
            }
        };
        flood(c.before);
        auto& paired = rig.dial(key);
        if (c.pairedPastHandshake) {
            ASSERT_TRUE(rig.waitUntil([&] {
                return std::any_of(rig.host->sessions().begin(), rig.host->sessions().end(),
                                   [&](const auto& s) {
                                       const auto link = s->link();
                                       return link && link->peerFingerprint() == paired.clientFingerprint();
                                   });
            }));
        }
        flood(c.after);
        // Every connection is admitted before the paired device greets.
        rig.waitAdmitted(static_cast<std::size_t>(2 + c.before + c.after));
        const auto welcome = rig.greet(paired, "Paired");
        EXPECT_EQ(welcome.value("paired", false), true);
        // A farewell before the welcome is one the paired device was told all the same.
        for (const auto& message : paired.skipped) {
            EXPECT_NE(message.header.rawType, code(MessageType::farewell)) << asText(message.body);
        }
        EXPECT_FALSE(paired.next(MessageType::farewell, 200ms));
        if (c.flood != Flood::silentTCP) {
            EXPECT_TRUE(rig.waitUntil([&] {
                return std::count_if(rig.host->sessions().begin(), rig.host->sessions().end(),
                                     [](const auto& session) { return !session->paired(); }) <= 8;
            })) << "the unpaired limit still holds";
        }
    }
}

// Connections opened and held all at once: admitting each costs the same however many came before,
// so the paired device behind thousands of them is welcomed while they are still held.
TEST_F(HostControllerSynthetic, ABurstOfThousandsOfHeldConnectionsLetsAPairedDeviceIn) {
    HostRig rig(desktop);
    rig.start();
    const TLSIdentity key = rig.pairAndHangUp("Paired");
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->sessions().empty(); }));

    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> sockets;
    for (int i = 0; i < 4000; ++i) {
        auto& socket = sockets.emplace_back(io);
        socket.open(boost::asio::ip::tcp::v4());
        socket.non_blocking(true);
        boost::system::error_code pending;
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), rig.host->port()}, pending);
    }
    auto& paired = rig.dial(key);
    const auto welcome = rig.greet(paired, "Paired");
    EXPECT_EQ(welcome.value("paired", false), true);
    const std::size_t limit = rig.host->server()->limits.handshaking;
    EXPECT_TRUE(rig.waitUntil([&] { return rig.host->sessions().size() <= limit + 1; }))
        << rig.host->sessions().size()
        << " sessions: the host holds no more than its handshake limit of them";
}

// Connections of peers not yet admitted share one budget of log lines a second, the rest counted;
// a paired device's lines are its own.
TEST_F(HostControllerSynthetic, AConnectionFloodWritesABoundedNumberOfLogLinesEachSecond) {
    HostRig rig(desktop);
    rig.start();
    const TLSIdentity key = rig.pairAndHangUp("Paired");
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->sessions().empty(); }));
    const LogLines flood;

    // Each connection closes at once: its admission, its failed handshake and its end are lines.
    constexpr int connections = 300;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < connections; ++i) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), rig.host->port()});
    }
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->sessions().empty(); }, 60s));
    // The count of the lines left out comes with the first line of a later second.
    EXPECT_TRUE(rig.waitUntil(
        [&] {
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket socket(io);
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), rig.host->port()});
            return !flood.matching("connection lines left out").empty();
        },
        20s));
    auto& paired = rig.connect(key);
    EXPECT_EQ(rig.greet(paired, "Paired").value("paired", false), true);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const auto lines = flood.lines();
    const auto connectionLines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Connection from ") || line.ends_with(" disconnected");
    });
    // The budget's second began with the pairing's first line, up to a second before the flood: a
    // flood of s seconds can reach floor(s) + 2 of them, each with its line of the count left out.
    const auto budgetSeconds = static_cast<long>(std::floor(seconds)) + 2;
    EXPECT_LE(connectionLines, budgetSeconds * (ConnectionLog::linesPerSecond + 1))
        << connectionLines << " lines in " << seconds << " s";
    EXPECT_EQ(flood.matching("Hello from \"Paired\" (linux test), paired").size(), 1u);
}

// A paired device's lines (its greetings, its ends) draw on a share of its own, kept across its
// reconnections: a burst of them writes no more than that share allows.
TEST_F(HostControllerSynthetic, APairedDevicesBurstOfReconnectionsDrawsOnItsOwnShareOfTheLog) {
    HostRig rig(desktop);
    rig.start();
    const TLSIdentity key = rig.pairAndHangUp("Paired");
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->sessions().empty(); }));
    const LogLines burst;
    constexpr int connections = 50;
    for (int i = 0; i < connections; ++i) {
        rig.dial(key).greet("Paired");
    }
    for (auto& client : rig.clients) {
        ASSERT_TRUE(client->next(MessageType::welcome));
    }
    // Greetings handled within a few milliseconds fall in at most two of the share's seconds.
    EXPECT_LE(burst.matching("Hello from \"Paired\"").size(), std::size_t{2 * LogBudget::messagesPerSecond});
}

// The pairing prompt's line is one a peer causes: once the share of peers not yet paired is spent,
// it is left out like their other lines until the next second (whose count of lines left out comes
// first).
TEST_F(HostControllerSynthetic, APairingPromptsLineDrawsOnTheShareOfPeersNotYetPaired) {
    HostRig rig(desktop);
    rig.start();
    const LogLines burst;
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> sockets;
    for (int i = 0; i < 2 * ConnectionLog::linesPerSecond; ++i) {
        sockets.emplace_back(io).connect({boost::asio::ip::make_address("127.0.0.1"), rig.host->port()});
    }
    for (int i = 0; i < 8; ++i) {
        rig.dial().greet("Newcomer " + std::to_string(i));
    }
    for (auto& client : rig.clients) {
        ASSERT_TRUE(client->next(MessageType::welcome));
    }
    bool newSecond = false;
    for (const auto& line : burst.lines()) {
        newSecond = newSecond || line.ends_with(" connection lines left out");
        if (line.starts_with("Pairing code for ")) {
            EXPECT_TRUE(newSecond) << line << " was written with the share spent";
        }
    }
}

// A connection refused in its TLS handshake: its admission line first, then its failure under the
// same address, and no end of "A device" that never got past TLS.
TEST_F(HostControllerSynthetic, AConnectionRefusedInTLSIsLoggedInOrderUnderOneAddress) {
    HostRig rig(desktop);
    rig.start();
    // Over IPv4 to the listener's socket of both families: both lines name the peer as IPv4.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), rig.host->port()});
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::ostringstream endpoint;
    endpoint << socket.local_endpoint();
    const std::string admitted = "Connection from " + endpoint.str();
    ASSERT_TRUE(rig.waitUntil([&] { return !log.matching(admitted + " failed: ").empty(); }));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->sessions().empty(); }));
    rig.settle(100ms);
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        if (line.find(endpoint.str()) != std::string::npos || line.ends_with(" disconnected")) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], admitted);
    EXPECT_TRUE(lines[1].starts_with(admitted + " failed: ")) << lines[1];
}

// A device planted in a settings file that other users may write is not welcomed as paired.
TEST_F(HostControllerSynthetic, APairedListFromAFileOthersMayWriteIsNotTrusted) {
    HostRig rig(desktop);
    const auto file = rig.config.path() / "pravio/defaults.json";
    const auto planted = makeTestIdentity();
    {
        Defaults defaults(file);
        const auto at = std::chrono::system_clock::now();
        storePaired(defaults, "pairedDevicesSynthetic",
                    {{Base64URL::encode(*fingerprintOf(planted)), "Planted", "linux", at, at}});
    }
    ::chmod(file.c_str(), 0666);
    rig.reopenDefaults();
    rig.make();
    EXPECT_TRUE(rig.host->paired().empty());
    EXPECT_FALSE(rig.host->settingsSaved());
    rig.start();
    auto& client = rig.connect(planted);
    const auto welcome = rig.greet(client, "Planted");
    EXPECT_EQ(welcome.value("paired", true), false);
    EXPECT_EQ(log.matching("is open to other users").size(), 1u);
}

TEST_F(HostControllerSynthetic, DisconnectRemoveAndForget) {
    HostRig rig(desktop);
    rig.start();
    auto& kept = rig.connect();
    rig.greetAndPair(kept, "Kept");
    auto& removed = rig.connect();
    rig.greetAndPair(removed, "Removed");
    auto& forgetful = rig.connect();
    rig.greetAndPair(forgetful, "Forgetful");
    ASSERT_EQ(rig.host->paired().size(), 3u);

    const auto keptID =
        std::find_if(rig.host->clients().begin(), rig.host->clients().end(), [](const auto& c) {
            return c.name == "Kept";
        })->id;
    rig.host->disconnectClient(ClientSession::ID{});
    rig.host->disconnectClient(keptID);
    EXPECT_EQ(rig.farewellOf(kept), (Farewell{"disconnected", "Studio disconnected this device."}));
    EXPECT_EQ(rig.host->paired().size(), 3u) << "a disconnected device stays paired";

    rig.host->removeDevice(Base64URL::encode(removed.clientFingerprint()));
    EXPECT_EQ(rig.host->paired().size(), 2u);
    EXPECT_EQ(rig.farewellOf(removed), (Farewell{"removed", "Studio removed this device."}));
    EXPECT_TRUE(removed.waitClosed());
    EXPECT_TRUE(rig.waitUntil([&] {
        return std::none_of(rig.host->clients().begin(), rig.host->clients().end(),
                            [](const auto& c) { return c.name == "Removed"; });
    }));

    forgetful.send(MessageType::farewell, encodeJSON(Farewell{"removed", std::nullopt}));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->paired().size() == 1; }));
    EXPECT_EQ(rig.host->paired()[0].name, "Kept");
    EXPECT_EQ(log.matching("\"Forgetful\" forgot this computer; unpaired it").size(), 1u);

    rig.host->removeDevice("NOSUCHDEVICE");
    rig.defaults->flush();
    Defaults reread(rig.config.path() / "pravio/defaults.json");
    const auto stored = PairedDevices::decode(reread.data("pairedDevicesSynthetic").value_or(Bytes{}));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, rig.host->paired());

    // A device that was never paired forgets without a trace.
    auto& stranger = rig.connect();
    rig.greet(stranger, "Stranger");
    stranger.send(MessageType::farewell, encodeJSON(Farewell{"removed", std::nullopt}));
    EXPECT_TRUE(stranger.waitClosed());
    rig.settle(50ms);
    EXPECT_TRUE(log.matching("\"Stranger\" forgot").empty());
}

TEST_F(HostControllerSynthetic, PairingOffKeepsTheShownPromptAndRefusesNewDevicesOnly) {
    HostRig rig(desktop);
    rig.start();
    auto& known = rig.connect(makeTestIdentity());
    const auto knownIdentity = known.identity();
    rig.greetAndPair(known, "Known");
    auto& waiting = rig.connect();
    const auto welcome = rig.greet(waiting, "Waiting");
    const std::string code = rig.shownCode();

    rig.host->setAllowPairing(false);
    ASSERT_TRUE(rig.host->pairing());
    EXPECT_EQ(rig.host->pairing()->code, code);
    auto& late = rig.connect();
    EXPECT_EQ(rig.greet(late, "Late")["paired"], false);
    EXPECT_EQ(rig.farewellOf(late), (Farewell{"pairingClosed", "Studio isn\u2019t accepting new devices."}));
    auto& again = rig.connect(knownIdentity);
    EXPECT_EQ(rig.greet(again, "Known")["paired"], true);
    const auto outcome = rig.pair(waiting, code, welcome);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->ok) << "a live code can still be used";
}

TEST_F(HostControllerSynthetic, QuitSaysQuitAndEndsTheApplicationAfterFourTenths) {
    HostRig rig(desktop);
    rig.start();
    auto& client = rig.connect();
    rig.greetAndPair(client, "Watcher");
    rig.host->quit();
    EXPECT_EQ(rig.farewellOf(client), (Farewell{"quit", std::nullopt}));
    EXPECT_EQ(rig.terminated, 0);
    rig.main->advance(399ms);
    EXPECT_EQ(rig.terminated, 0);
    rig.main->advance(1ms);
    EXPECT_EQ(rig.terminated, 1);
    EXPECT_TRUE(rig.host->server()) << "the listener ends with the process";
}

TEST_F(HostControllerSynthetic, LaunchAtLoginWritesTheAutostartEntryAndLogsFailures) {
    HostRig rig(desktop);
    ScratchDirectory config;
    config.useAs("XDG_CONFIG_HOME");
    rig.told.clear();
    // Each write is done off the main queue, which is told once it is.
    const auto written = [&](long count) {
        return rig.waitUntil([&] {
            return std::count(rig.told.begin(), rig.told.end(), HostController::Property::loginItem) == count;
        });
    };
    rig.host->setLaunchAtLogin(true);
    ASSERT_TRUE(written(1));
    EXPECT_TRUE(fs::exists(config.path() / "autostart/pravio.desktop"));
    EXPECT_TRUE(HostController::launchesAtLogin());
    rig.host->setLaunchAtLogin(false);
    ASSERT_TRUE(written(2));
    EXPECT_FALSE(fs::exists(config.path() / "autostart/pravio.desktop"));
    fs::remove_all(config.path() / "autostart");
    std::ofstream(config.path() / "autostart") << "in the way";
    rig.host->setLaunchAtLogin(true);
    ASSERT_TRUE(written(3));
    EXPECT_EQ(log.matching("Launch at login: ").size(), 1u);
    EXPECT_EQ(rig.told, std::vector<HostController::Property>(3, HostController::Property::loginItem));
}

}  // namespace
}  // namespace Pravio::Testing

namespace Pravio::Testing {
namespace {

TEST(HostControllerPortal, ThePortalBecomingReadyIsPublishedWithItsBrowserAddress) {
    LogLines log;
    HostRig rig(syntheticDesktop(), [](HostController::Setup& setup) { setup.web = true; });
    // What the window would show at the moment it is told.
    std::vector<std::optional<std::string>> shown;
    rig.host->addObserver([&](HostController::Property property) {
        if (property == HostController::Property::portal) {
            shown.push_back(rig.host->server() ? rig.host->server()->publicOrigin("192.0.2.7")
                                               : std::nullopt);
        }
    });
    rig.host->start();
    ASSERT_TRUE(rig.waitUntil([&] { return !shown.empty(); }));
    const std::uint16_t webPort = rig.host->server()->webPort();
    ASSERT_NE(webPort, 0);
    EXPECT_EQ(shown.front(), "https://192.0.2.7:" + std::to_string(webPort));

    // Switched off, there is no portal and so no address; on again, a new portal is told.
    rig.host->setMirroring(false);
    EXPECT_EQ(rig.host->server(), nullptr);
    const auto toldBefore = shown.size();
    rig.host->setMirroring(true);
    ASSERT_TRUE(rig.waitUntil([&] { return shown.size() > toldBefore; }));
    EXPECT_EQ(shown.back(), "https://192.0.2.7:" + std::to_string(rig.host->server()->webPort()));
}

}  // namespace
}  // namespace Pravio::Testing
