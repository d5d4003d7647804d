// The whole host on the synthetic desktop, driven by wire-library clients over loopback TLS: the
// catalog, a decoded stream, the pointer echo, window actions, launches, and what a peer can send
// that the host must shrug off.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "host/service/ClientSession.h"
#include "host/service/Pasteboard.h"
#include "host/stream/StreamPipeline.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Clipboard.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Input.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/WindowAction.h"
#include "shared/messages/Windows.h"
#include "shared/wire/BinaryBodies.h"
#include "support/LogLines.h"
#include "support/host/HostUnderTest.h"
#include "support/host/StreamDecoder.h"
#include "support/x11/TestWindow.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::HostUnderTest;
using Testing::Received;
using Testing::StreamClient;

bool isType(const Received& m, MessageType type, std::uint16_t stream) {
    return m.header.rawType == code(type) && m.header.stream == stream;
}

std::optional<StreamState> stateOn(StreamClient& client, std::uint16_t stream, const std::string& state,
                                   std::chrono::milliseconds timeout = 10s) {
    const auto message = client.waitFor(
        [&](const Received& m) {
            const auto decoded = isType(m, MessageType::streamState, stream)
                                     ? decodeJSON<StreamState>(ByteView(m.body))
                                     : std::nullopt;
            return decoded && decoded->state == state;
        },
        timeout);
    return message ? decodeJSON<StreamState>(ByteView(message->body)) : std::nullopt;
}

std::optional<Windows> windowsWhere(StreamClient& client, const std::function<bool(const Windows&)>& good,
                                    std::chrono::milliseconds timeout = 10s) {
    const auto message = client.waitFor(
        [&](const Received& m) {
            const auto windows =
                isType(m, MessageType::windows, 0) ? decodeJSON<Windows>(ByteView(m.body)) : std::nullopt;
            return windows && good(*windows);
        },
        timeout);
    return message ? decodeJSON<Windows>(ByteView(message->body)) : std::nullopt;
}

bool lists(const Windows& windows, std::uint32_t id) {
    return std::any_of(windows.windows.begin(), windows.windows.end(),
                       [&](const WindowInfo& w) { return w.id == id; });
}

// A clipboard that lives in memory, for the tests that only look at what the host does with text.
class MemoryPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() override { return count; }
    void readText(std::size_t atMost, Answer answer) override {
        answer(contents && contents->size() <= atMost ? contents : std::nullopt);
    }
    void setText(std::string_view text) override {
        contents = std::string(text);
        ++count;
    }
    std::int64_t count = 0;
    std::optional<std::string> contents;
};

class HostOnSyntheticDesktop : public ::testing::Test {
protected:
    std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
    HostUnderTest host{{.kind = HostUnderTest::Kind::synthetic, .pasteboard = pasteboard}};
};

TEST_F(HostOnSyntheticDesktop, CatalogStreamPointerEchoActionsAndLaunch) {
    Testing::LogLines log;
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    const auto displays = client->waitForJSON<Displays>(MessageType::displays);
    const auto windows = client->waitForJSON<Windows>(MessageType::windows);
    const auto apps = client->waitForJSON<Apps>(MessageType::apps);
    ASSERT_TRUE(displays && windows && apps);
    EXPECT_EQ(displays->displays.size(), 1u);
    ASSERT_EQ(windows->windows.size(), 2u);
    EXPECT_EQ(apps->apps.size(), 3u);
    // Each application's icon once.
    std::multiset<std::string> icons;
    while (const auto icon = client->waitFor(MessageType::appIcon, 0, 2s)) {
        icons.insert(parseAppIcon(icon->body)->appID);
    }
    for (const auto& app : apps->apps) {
        EXPECT_EQ(icons.count(app.id), 1u) << app.id;
    }

    const std::uint32_t first = windows->windows[0].id;
    client->sendJSON(MessageType::openStream, 1,
                     OpenStream{.source = Source::ofWindow(first), .area = Area{800, 600, 1}, .fps = 30});
    ASSERT_TRUE(stateOn(*client, 1, "live"));
    Testing::StreamDecoder decoder(Codec::h264);
    std::optional<Testing::DecodedPicture> picture;
    while (!picture) {
        const auto frame = client->waitFor(
            [](const Received& m) {
                return m.header.stream == 1 && (m.header.rawType == code(MessageType::videoConfig) ||
                                                m.header.rawType == code(MessageType::videoFrame));
            },
            5s);
        ASSERT_TRUE(frame);
        picture = decoder.feed(*frame);
    }
    EXPECT_GT(picture->width, 0);

    // No system cursor here: the arrow, and the client's own pointer echoed on its stream.
    EXPECT_TRUE(client->waitForJSON<CursorShape>(MessageType::cursorShape));
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::move, .x = 0.25, .y = 0.75});
    const auto echo = client->waitForJSON<Pointer>(MessageType::pointer, 1);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->x, 0.25);
    EXPECT_EQ(echo->y, 0.75);
    EXPECT_TRUE(echo->visible);
    // The input itself reaches the streamed window through the injector, once.
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::down, .x = 0.5, .y = 0.5, .b = 0});
    ASSERT_TRUE(client->waitFor(
        [](const Received& m) {
            const auto pointer =
                isType(m, MessageType::pointer, 1) ? decodeJSON<Pointer>(ByteView(m.body)) : std::nullopt;
            return pointer && pointer->x == 0.5;
        },
        5s));
    EXPECT_EQ(log.matching("Synthetic input stream 1: down b0 at 0.500,0.500 → " + windows->windows[0].title)
                  .size(),
              1u);

    // Launching adds a window at once; closing the streamed one ends its stream.
    client->sendJSON(MessageType::launchApp, 0, LaunchApp{apps->apps[2].id});
    EXPECT_TRUE(windowsWhere(*client, [](const Windows& w) { return w.windows.size() == 3; }));
    client->sendJSON(MessageType::windowAction, 0, WindowAction{first, "close"});
    const auto ended = stateOn(*client, 1, "ended");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "windowClosed");
}

TEST_F(HostOnSyntheticDesktop, StreamNumbersReplacementCloseAndTheLimit) {
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    const auto windows = client->waitForJSON<Windows>(MessageType::windows);
    ASSERT_TRUE(windows);
    const OpenStream display{.source = Source::ofDisplay(0), .area = Area{640, 360, 1}, .fps = 15};
    client->sendJSON(MessageType::openStream, 0, display);  // stream 0 names no stream
    client->sendJSON(MessageType::openStream, 65535, display);
    ASSERT_TRUE(stateOn(*client, 65535, "live"));
    EXPECT_FALSE(client->waitFor(MessageType::streamState, 0, 300ms));

    // Opening a number again replaces its stream without an "ended" for the old one.
    client->skipReceived();
    client->sendJSON(MessageType::openStream, 65535, display);
    EXPECT_TRUE(stateOn(*client, 65535, "starting"));
    EXPECT_FALSE(stateOn(*client, 65535, "ended", 500ms));
    for (std::uint16_t n = 1; n <= 7; ++n) {
        client->sendJSON(MessageType::openStream, n, display);
    }
    client->sendJSON(MessageType::openStream, 8, display);
    const auto refused = stateOn(*client, 8, "ended");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "tooMany");
    std::size_t open = 0;
    host.onMain([&] { open = host.controller->record(*host.controller->sessions().front()).streams.size(); });
    EXPECT_EQ(open, 8u);

    // A window the desktop doesn't have ends at once.
    client->send(MessageType::closeStream, 1, {});
    EXPECT_EQ(stateOn(*client, 1, "ended")->reason, "closed");
    client->sendJSON(MessageType::openStream, 1, OpenStream{.source = Source::ofWindow(987654)});
    EXPECT_EQ(stateOn(*client, 1, "ended")->reason, "notFound");
}

// A device whose sessions open more streams than its encoder places makes those streams wait for a
// place, not the host: another device is welcomed while they wait, before any of them gives up.
TEST_F(HostOnSyntheticDesktop, StreamsBeyondADevicesEncoderPlacesDontHoldUpAnotherDevice) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), host.port());
    // The other device pairs first and comes back while the streams wait: its welcome is then one
    // dial and one greeting, well inside the waiting streams' patience on a loaded machine, where
    // pairing (a write of the paired list to the disk) need not be.
    std::optional<Identity> otherDevice;
    if (auto paired = host.pairedClient()) {
        otherDevice = paired->identity();
    }
    ASSERT_TRUE(otherDevice);
    auto first = host.pairedClient();
    ASSERT_TRUE(first);
    std::vector<std::unique_ptr<StreamClient>> sessions;
    for (int i = 0; i < 2; ++i) {
        auto& more = sessions.emplace_back(std::make_unique<StreamClient>(
            host.clientQueue(), endpoint, StreamClient::Options{.identity = first->identity()}));
        const auto welcome = more->greet();
        ASSERT_TRUE(welcome && welcome->paired);
    }
    sessions.insert(sessions.begin(), std::move(first));
    const OpenStream display{.source = Source::ofDisplay(0), .area = Area{320, 180, 1}, .fps = 15};
    for (auto& session : sessions) {
        for (std::uint16_t n = 1; n <= 8; ++n) {
            session->sendJSON(MessageType::openStream, n, display);
        }
    }
    // What the host holds of the streams, read on its main queue; and the states the device's
    // sessions were told (the log may leave lines of a busy device out).
    const auto held = [&] {
        std::size_t streams = 0;
        host.onMain([&] {
            for (const auto& session : host.controller->sessions()) {
                streams += host.controller->record(*session).streams.size();
            }
        });
        return streams;
    };
    const auto told = [&](const std::string& state) {
        int count = 0;
        for (auto& session : sessions) {
            for (const auto& m : session->received()) {
                const auto decoded = m.header.rawType == code(MessageType::streamState)
                                         ? decodeJSON<StreamState>(ByteView(m.body))
                                         : std::nullopt;
                count += decoded && decoded->state == state ? 1 : 0;
            }
        }
        return count;
    };
    // Every stream is the host's: the first twenty take the device's places; the last session's
    // four beyond them wait.
    ASSERT_TRUE(Testing::eventually([&] { return held() == 24; }, 30s)) << held() << " streams held";

    StreamClient other(host.clientQueue(), endpoint, StreamClient::Options{.identity = *otherDevice});
    const auto welcome = other.greet();
    ASSERT_TRUE(welcome && welcome->paired) << "another device is welcomed";
    EXPECT_EQ(held(), 24u) << "a stream beyond the places gave up before another device was welcomed";
    EXPECT_TRUE(Testing::eventually([&] { return told("ended") == 4; }, 30s))
        << told("ended") << " streams without a place ended";
    EXPECT_EQ(told("live"), 20);
}

// A drag resizes the stream's view a step at a time. While the picture keeps its size, rate,
// quality and codec, the host keeps the running encoder: no new configuration, no key frame.
TEST_F(HostOnSyntheticDesktop, ABurstOfViewportsAtOnePictureSizeKeepsTheRunningEncoder) {
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->waitForJSON<Displays>(MessageType::displays));
    const auto onStream = [](const Received& m, MessageType type) {
        return m.header.stream == 1 && m.header.rawType == code(type);
    };
    // Larger than the display at its scale, as every viewport below: each gives the same picture.
    client->sendJSON(MessageType::openStream, 1,
                     OpenStream{.source = Source::ofDisplay(0), .area = Area{5000, 4000, 2}, .fps = 5});
    ASSERT_TRUE(stateOn(*client, 1, "live"));
    ASSERT_TRUE(client->waitFor(
        [&](const Received& m) { return onStream(m, MessageType::videoFrame) && m.header.isKeyframe(); },
        10s));

    for (int step = 1; step <= 30; ++step) {
        client->sendJSON(MessageType::updateStream, 1,
                         UpdateStream{.area = Area{5000.0 + 8 * step, 4000.0 + 8 * step, 2}});
        // The echo of a move sent after it comes once the host has applied the update.
        const double x = step / 64.0;
        client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::move, .x = x, .y = 0.5});
        ASSERT_TRUE(client->waitFor(
            [&](const Received& m) {
                const auto pointer =
                    isType(m, MessageType::pointer, 1) ? decodeJSON<Pointer>(ByteView(m.body)) : std::nullopt;
                return pointer && pointer->x == x;
            },
            10s))
            << "step " << step;
    }
    // Pictures keep coming at the stream's rate: three more after the burst.
    const auto count = [&](const std::function<bool(const Received&)>& match) {
        const auto all = client->received();
        return std::count_if(all.begin(), all.end(), match);
    };
    const auto frames = [&](const Received& m) { return onStream(m, MessageType::videoFrame); };
    const auto before = count(frames);
    client->skipReceived();
    for (int more = 0; more < 3; ++more) {
        ASSERT_TRUE(client->waitFor(frames, 10s));
    }
    EXPECT_GE(count(frames), before + 3);
    EXPECT_EQ(count([&](const Received& m) { return onStream(m, MessageType::videoConfig); }), 1);
    EXPECT_EQ(count([&](const Received& m) { return frames(m) && m.header.isKeyframe(); }), 1);
    EXPECT_EQ(count([&](const Received& m) {
                  const auto state = onStream(m, MessageType::streamState)
                                         ? decodeJSON<StreamState>(ByteView(m.body))
                                         : std::nullopt;
                  return state && state->state == "starting";
              }),
              1);
}

// Every update is answered with the state now in force, also when the picture stays as it is: a
// viewer that dropped its resolution hears that none holds, and the running encoder goes on.
TEST_F(HostOnSyntheticDesktop, AnUnchangedPictureUpdateIsAnsweredWithTheStateInForce) {
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->waitForJSON<Displays>(MessageType::displays));
    // The viewport is larger than the display at its scale and the resolution larger than its
    // shorter side: either way the display's own size.
    client->sendJSON(
        MessageType::openStream, 1,
        OpenStream{
            .source = Source::ofDisplay(0), .area = Area{5000, 4000, 2}, .fps = 5, .resolution = 4000});
    const auto opened = stateOn(*client, 1, "live");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->resolution, 4000);
    ASSERT_TRUE(client->waitFor(
        [](const Received& m) { return isType(m, MessageType::videoFrame, 1) && m.header.isKeyframe(); },
        10s));

    struct Case {
        const char* what;
        std::string body;
        std::int64_t resolution;
    } cases[] = {
        {"the resolution dropped", R"({"resolution":0})", 0},
        {"nothing", "{}", 0},
        {"the same area", R"({"area":{"height":4000,"scale":2,"width":5000}})", 0},
        {"a resolution again, the same picture", R"({"resolution":4000})", 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        client->skipReceived();
        client->send(MessageType::updateStream, 1, asBytes(c.body));
        const auto answer = stateOn(*client, 1, "live");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->resolution, c.resolution);
        EXPECT_EQ(answer->width, opened->width);
        EXPECT_EQ(answer->height, opened->height);
        EXPECT_EQ(answer->fps, 5);
        EXPECT_EQ(answer->quality, "balanced");
        EXPECT_EQ(answer->bitrate, opened->bitrate);
    }
    // The encoder ran on: the opening's configuration and start alone.
    const auto all = client->received();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const Received& m) { return isType(m, MessageType::videoConfig, 1); }),
              1);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const Received& m) {
                                const auto state = isType(m, MessageType::streamState, 1)
                                                       ? decodeJSON<StreamState>(ByteView(m.body))
                                                       : std::nullopt;
                                return state && state->state == "starting";
                            }),
              1);
}

TEST_F(HostOnSyntheticDesktop, AnotherClientsActionOnAStreamedWindowEndsThatStream) {
    auto watcher = host.pairedClient({.name = "Watcher"});
    auto actor = host.pairedClient({.name = "Actor"});
    ASSERT_TRUE(watcher && actor);
    const auto windows = watcher->waitForJSON<Windows>(MessageType::windows);
    ASSERT_TRUE(windows);
    const std::uint32_t id = windows->windows[1].id;
    watcher->sendJSON(MessageType::openStream, 4, OpenStream{.source = Source::ofWindow(id), .fps = 15});
    ASSERT_TRUE(stateOn(*watcher, 4, "live"));
    actor->sendJSON(MessageType::windowAction, 0, WindowAction{id, "minimize"});
    EXPECT_EQ(stateOn(*watcher, 4, "ended")->reason, "windowClosed");
    EXPECT_TRUE(windowsWhere(*actor, [&](const Windows& w) { return !lists(w, id); }));
}

TEST_F(HostOnSyntheticDesktop, BadInputIsDroppedAndTheHostCarriesOn) {
    Testing::LogLines log;
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->waitForJSON<Windows>(MessageType::windows));
    client->sendJSON(MessageType::openStream, 2,
                     OpenStream{.source = Source::ofDisplay(0), .area = Area{640, 360, 1}, .fps = 15});
    ASSERT_TRUE(stateOn(*client, 2, "live"));
    client->skipReceived();

    // Every kind the host handles, with bodies that don't decode as their record.
    const std::vector<std::string> bodies = {"",
                                             "{",
                                             "[]",
                                             "null",
                                             "{\"window\":\"x\"}",
                                             "{\"app\":7}",
                                             "{\"source\":{}}",
                                             "{\"t\":1}",
                                             "{\"text\":[]}",
                                             "\xFF\xFE"};
    const MessageType kinds[] = {MessageType::launchApp,   MessageType::windowAction,
                                 MessageType::openStream,  MessageType::updateStream,
                                 MessageType::closeStream, MessageType::requestKeyframe,
                                 MessageType::input,       MessageType::clipboard};
    for (const auto kind : kinds) {
        for (const auto& body : bodies) {
            if (kind != MessageType::closeStream && kind != MessageType::requestKeyframe) {
                client->send(kind, 9, asBytes(body));
            }
        }
    }
    // Input and closes for streams that don't exist; window actions on windows that don't.
    client->sendJSON(MessageType::input, 77, Input{.kind = InputKind::down, .x = 0.5, .y = 0.5});
    client->send(MessageType::closeStream, 77, {});
    client->sendJSON(MessageType::windowAction, 0, WindowAction{4000000000u, "close"});
    client->sendJSON(MessageType::windowAction, 0, WindowAction{1, "\x1b[31mexplode\n"});
    // Launch ids that try to reach outside the list: nothing opens.
    for (const char* id : {"../../bin/sh", "/usr/bin/xterm", "a; rm -rf /", "$(id)", "`id`", "x\ny"}) {
        client->sendJSON(MessageType::launchApp, 0, LaunchApp{id});
    }
    // Peer numbers far outside any integer range.
    client->sendJSON(
        MessageType::openStream, 3,
        OpenStream{.source = Source::ofWindow(1), .area = Area{1e300, -1e300, 1e300}, .fit = true});
    client->sendJSON(MessageType::input, 2, Input{.kind = InputKind::down, .x = 1e300, .y = -1e300, .b = 0});
    client->sendJSON(MessageType::input, 2, Input{.kind = InputKind::up, .x = 1e300, .y = -1e300, .b = 0});
    client->sendJSON(MessageType::input, 2,
                     Input{.kind = InputKind::scroll, .x = 0.5, .y = 0.5, .dx = 1e300, .dy = -1e300});

    // The stream that was open still runs and the host still answers.
    client->sendJSON(MessageType::openStream, 5,
                     OpenStream{.source = Source::ofDisplay(0), .area = Area{320, 180, 1}, .fps = 15});
    EXPECT_TRUE(stateOn(*client, 5, "live"));
    EXPECT_FALSE(client->ended());
    const auto windows = windowsWhere(
        *client, [](const Windows&) { return true; }, 3s);
    if (windows) {
        EXPECT_LE(windows->windows.size(), 2u) << "a launch id outside the list opened something";
    }
    for (const auto& line : log.matching("Window action")) {
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    for (const auto& line : log.matching("Launch ")) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    EXPECT_FALSE(log.matching("viewport 9223372036854775807\u00D7-9223372036854775808 fit true").empty());
}

TEST_F(HostOnSyntheticDesktop, ClipboardTextAtAndAboveTheLimit) {
    auto sender = host.pairedClient({.name = "Sender"});
    auto other = host.pairedClient({.name = "Other"});
    ASSERT_TRUE(sender && other);
    // Text from a client lands on the host's clipboard and reaches the others only, whatever its size.
    const std::string big(600 * 1024, 'x');
    sender->sendJSON(MessageType::clipboard, 0, Clipboard{big});
    const auto passed = other->waitForJSON<Clipboard>(MessageType::clipboard);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->text.size(), big.size());
    host.onMain([&] { EXPECT_EQ(pasteboard->contents, big); });
    EXPECT_FALSE(sender->waitFor(MessageType::clipboard, 0, 1500ms)) << "echoed back";

    // The host's own changes: 512 KiB less one byte goes out, 512 KiB does not, and is not retried.
    other->skipReceived();
    host.onMain([&] { pasteboard->setText(std::string(524287, 'a')); });
    const auto fits = other->waitForJSON<Clipboard>(MessageType::clipboard);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->text.size(), 524287u);
    host.onMain([&] { pasteboard->setText(std::string(524288, 'b')); });
    EXPECT_FALSE(other->waitFor(MessageType::clipboard, 0, 2s));
}

TEST_F(HostOnSyntheticDesktop, ThousandsOfInputsASecondLeaveTheHostResponsive) {
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->waitForJSON<Windows>(MessageType::windows));
    client->sendJSON(MessageType::openStream, 1,
                     OpenStream{.source = Source::ofDisplay(0), .area = Area{320, 180, 1}, .fps = 15});
    ASSERT_TRUE(stateOn(*client, 1, "live"));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; ++i) {
        const double f = (i % 100) / 100.0;
        client->sendJSON(MessageType::input, 1,
                         i % 2 ? Input{.kind = InputKind::move, .x = f, .y = f}
                               : Input{.kind = InputKind::scroll, .x = f, .y = f, .dy = 1});
        if (i % 1000 == 999) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (i + 1) / 1000));
        }
    }
    client->sendJSON(MessageType::openStream, 2,
                     OpenStream{.source = Source::ofDisplay(0), .area = Area{320, 180, 1}, .fps = 15});
    EXPECT_TRUE(stateOn(*client, 2, "live", 15s));
    EXPECT_FALSE(client->ended());
}

}  // namespace
}  // namespace Pravio
