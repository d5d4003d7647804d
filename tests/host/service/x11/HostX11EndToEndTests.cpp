// The whole host on the test X server, driven by a client of the wire library over loopback TLS:
// catalog, streams decoded with libavcodec, input landing in real X clients, window actions and
// application launches.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "host/service/ClientSession.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/SerialQueue.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Input.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/WindowAction.h"
#include "shared/messages/Windows.h"
#include "support/LogLines.h"
#include "support/ScopedVariable.h"
#include "support/ScratchDirectory.h"
#include "support/TestData.h"
#include "support/ToolProcess.h"
#include "support/host/HostUnderTest.h"
#include "support/host/StreamDecoder.h"
#include "support/x11/ControlTestWindow.h"
#include "support/x11/TestWindow.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::HostUnderTest;
using Testing::Received;
using Testing::StreamClient;
using Testing::TestWindow;
using X11::Testing::ControlTestWindow;

// Windows of this process are never offered; the test's windows pose as another program's.
constexpr std::uint32_t foreignPID = 54321;

void poseAsForeign(ControlTestWindow& window) {
    auto& x = window.connection();
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window.id(), x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &foreignPID);
    xcb_flush(x.get());
}

bool isType(const Received& m, MessageType type, std::uint16_t stream) {
    return m.header.rawType == code(type) && m.header.stream == stream;
}

std::optional<StreamState> stateOf(const Received& m) {
    return decodeJSON<StreamState>(ByteView(m.body));
}

// Waits for a windows message that lists (or no longer lists) a window.
bool windowsListing(StreamClient& client, std::uint32_t id, bool listed,
                    std::chrono::milliseconds timeout = 10s) {
    return client
        .waitFor(
            [&](const Received& m) {
                if (!isType(m, MessageType::windows, 0)) {
                    return false;
                }
                const auto windows = decodeJSON<Windows>(ByteView(m.body));
                const bool has = windows && std::any_of(windows->windows.begin(), windows->windows.end(),
                                                        [&](const WindowInfo& w) { return w.id == id; });
                return has == listed;
            },
            timeout)
        .has_value();
}

// Feeds a stream's video to a decoder until a picture satisfies `good`.
std::optional<Testing::DecodedPicture> decodeUntil(
    StreamClient& client, std::uint16_t stream, Codec codec,
    const std::function<bool(const Testing::DecodedPicture&)>& good) {
    Testing::StreamDecoder decoder(codec);
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::optional<Testing::DecodedPicture> last;
    while (std::chrono::steady_clock::now() < end) {
        const auto message = client.waitFor(
            [&](const Received& m) {
                return m.header.stream == stream && (m.header.rawType == code(MessageType::videoConfig) ||
                                                     m.header.rawType == code(MessageType::videoFrame));
            },
            2s);
        if (!message) {
            continue;
        }
        if (auto picture = decoder.feed(*message)) {
            last = picture;
            if (good(*picture)) {
                return picture;
            }
        }
    }
    return last;
}

OpenStream windowStream(std::uint32_t id) {
    return OpenStream{.source = Source::ofWindow(id), .area = Area{640, 480, 1}, .fps = 30};
}

bool liveOn(StreamClient& client, std::uint16_t stream) {
    return client
        .waitFor(
            [&](const Received& m) {
                const auto state = isType(m, MessageType::streamState, stream) ? stateOf(m) : std::nullopt;
                return state && state->state == "live";
            },
            15s)
        .has_value();
}

std::optional<StreamState> endedOn(StreamClient& client, std::uint16_t stream,
                                   std::chrono::milliseconds timeout = 10s) {
    const auto message = client.waitFor(
        [&](const Received& m) {
            const auto state = isType(m, MessageType::streamState, stream) ? stateOf(m) : std::nullopt;
            return state && state->state == "ended";
        },
        timeout);
    return message ? stateOf(*message) : std::nullopt;
}

class HostOnX : public ::testing::Test {
protected:
    HostUnderTest host{{.kind = HostUnderTest::Kind::x11}};
};

struct CodecCase {
    Codec codec;
    const char* name;
};

class HostOnXCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(HostOnXCodecs, PairedClientGetsTheCatalogAndSeesAWindowAndTheDisplayInTheirColours) {
    TestWindow window({.x = 300,
                       .y = 260,
                       .width = 320,
                       .height = 240,
                       .colour = 0x2080E0,
                       .title = "Pravio blue",
                       .pid = foreignPID});
    HostUnderTest host({.kind = HostUnderTest::Kind::x11});
    auto client = host.pairedClient({.codecs = {GetParam().name}});
    ASSERT_TRUE(client);

    // The catalog comes in order once paired: displays, windows, apps.
    const auto displays = client->waitForJSON<Displays>(MessageType::displays);
    ASSERT_TRUE(displays);
    ASSERT_FALSE(displays->displays.empty());
    const auto windows = client->waitForJSON<Windows>(MessageType::windows);
    ASSERT_TRUE(windows);
    EXPECT_TRUE(std::any_of(windows->windows.begin(), windows->windows.end(), [&](const WindowInfo& w) {
        return w.id == window.id() && w.title == "Pravio blue";
    }));
    ASSERT_TRUE(client->waitForJSON<Apps>(MessageType::apps));

    client->sendJSON(MessageType::openStream, 1, windowStream(window.id()));
    ASSERT_TRUE(liveOn(*client, 1));
    const auto picture = decodeUntil(*client, 1, GetParam().codec,
                                     [](const auto& p) { return Testing::closeColours(p.centre, 0x2080E0); });
    ASSERT_TRUE(picture);
    EXPECT_TRUE(Testing::closeColours(picture->centre, 0x2080E0)) << std::hex << picture->centre;

    const auto& screen = displays->displays.front();
    client->sendJSON(
        MessageType::openStream, 2,
        OpenStream{.source = Source::ofDisplay(screen.id), .area = Area{1280, 720, 1}, .fps = 30});
    ASSERT_TRUE(liveOn(*client, 2));
    const double fx = (300 + 160) / double(screen.width);
    const double fy = (260 + 120) / double(screen.height);
    const auto whole = decodeUntil(*client, 2, GetParam().codec, [&](const auto& p) {
        return Testing::closeColours(p.at(fx, fy), 0x2080E0);
    });
    ASSERT_TRUE(whole);
    EXPECT_TRUE(Testing::closeColours(whole->at(fx, fy), 0x2080E0)) << std::hex << whole->at(fx, fy);
}

INSTANTIATE_TEST_SUITE_P(Codecs, HostOnXCodecs,
                         ::testing::Values(CodecCase{Codec::h264, "h264"}, CodecCase{Codec::hevc, "hevc"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostOnX, ClicksAndDragsLandAtTheirFractionOfTheWindow) {
    ControlTestWindow target({.x = 400, .y = 300, .width = 400, .height = 300, .title = "Pravio clicks"});
    poseAsForeign(target);
    ASSERT_TRUE(target.focus());
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(windowsListing(*client, target.id(), true));
    client->sendJSON(MessageType::openStream, 1, windowStream(target.id()));
    ASSERT_TRUE(liveOn(*client, 1));

    // The stream's rectangle is the window's outer frame; the inside lies within it.
    const auto inside = target.rootRect();
    std::optional<ScreenRect> rect;
    host.onMain([&] {
        const auto& streams = host.controller->record(*host.controller->sessions().front()).streams;
        if (const auto found = streams.find(1); found != streams.end()) {
            rect = found->second->rect();
        }
    });
    ASSERT_TRUE(rect);
    const auto fraction = [&](int rootX, int rootY) {
        return std::pair{(rootX + 0.5 - rect->x) / rect->width, (rootY + 0.5 - rect->y) / rect->height};
    };

    const auto [cx, cy] = fraction(inside.x + 100, inside.y + 75);
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::down, .x = cx, .y = cy, .b = 0});
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::up, .x = cx, .y = cy, .b = 0});
    const auto press = target.waitFor(
        [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_BUTTON_PRESS; });
    ASSERT_TRUE(press);
    const auto* p = reinterpret_cast<const xcb_button_press_event_t*>(press.get());
    EXPECT_NEAR(p->event_x, 100, 1);
    EXPECT_NEAR(p->event_y, 75, 1);

    // A drag: the button stays down through the moves and comes up at the end point.
    const auto [sx, sy] = fraction(inside.x + 50, inside.y + 50);
    const auto [ex, ey] = fraction(inside.x + 300, inside.y + 200);
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::down, .x = sx, .y = sy, .b = 0});
    for (int i = 1; i <= 5; ++i) {
        client->sendJSON(
            MessageType::input, 1,
            Input{.kind = InputKind::move, .x = sx + (ex - sx) * i / 5, .y = sy + (ey - sy) * i / 5, .b = 0});
    }
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::up, .x = ex, .y = ey, .b = 0});
    const auto down = target.waitFor(
        [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_BUTTON_PRESS; });
    const auto up = target.waitFor(
        [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_BUTTON_RELEASE; });
    ASSERT_TRUE(down && up);
    const auto* d = reinterpret_cast<const xcb_button_press_event_t*>(down.get());
    const auto* u = reinterpret_cast<const xcb_button_release_event_t*>(up.get());
    EXPECT_NEAR(d->event_x, 50, 1);
    EXPECT_NEAR(u->event_x, 300, 1);
    EXPECT_NEAR(u->event_y, 200, 1);
    EXPECT_TRUE(u->state & XCB_BUTTON_MASK_1);  // the button was held while the pointer moved there
}

TEST_F(HostOnX, AClickOnACoveredWindowRaisesItFirst) {
    ControlTestWindow covered({.x = 300, .y = 300, .width = 400, .height = 300, .title = "Pravio covered"});
    poseAsForeign(covered);
    ControlTestWindow cover({.x = 500, .y = 350, .width = 400, .height = 300, .title = "Pravio cover"});
    poseAsForeign(cover);
    ASSERT_TRUE(cover.focus());
    Testing::LogLines log;
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(windowsListing(*client, covered.id(), true));
    client->sendJSON(MessageType::openStream, 1, windowStream(covered.id()));
    ASSERT_TRUE(liveOn(*client, 1));
    std::optional<ScreenRect> rect;
    host.onMain(
        [&] { rect = host.controller->record(*host.controller->sessions().front()).streams.at(1)->rect(); });
    ASSERT_TRUE(rect);
    // A point of the covered window that the cover hides.
    const auto inside = covered.rootRect();
    const double fx = (inside.x + 300 + 0.5 - rect->x) / rect->width;
    const double fy = (inside.y + 150 + 0.5 - rect->y) / rect->height;
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::down, .x = fx, .y = fy, .b = 0});
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::up, .x = fx, .y = fy, .b = 0});
    const auto press = covered.waitFor(
        [](const xcb_generic_event_t& e) { return (e.response_type & 0x7F) == XCB_BUTTON_PRESS; }, 5s);
    ASSERT_TRUE(press) << "the click went to the window in front";
    const auto* p = reinterpret_cast<const xcb_button_press_event_t*>(press.get());
    EXPECT_NEAR(p->event_x, 300, 1);
    std::optional<std::uint32_t> key;
    host.onMain([&] { key = host.controller->lastKeyWindow(); });
    EXPECT_EQ(key, covered.id());
}

// The host reads PRAVIO_LOG_INPUT once a process, when it first logs input: set before any case
// runs, the lines the permission case reads are there whichever of this program's cases came first.
[[maybe_unused]] const bool inputLogged = [] { return ::setenv("PRAVIO_LOG_INPUT", "1", 1) == 0; }();

TEST(HostOnXPermission, InputWaitsForThePermissionWithoutARestartAndIsLoggedWhenAsked) {
    Testing::LogLines log;
    auto allowed = std::make_shared<std::atomic<bool>>(false);
    HostUnderTest host(
        {.kind = HostUnderTest::Kind::x11, .inputAllowed = [allowed] { return allowed->load(); }});
    ControlTestWindow target({.x = 600, .y = 500, .width = 300, .height = 200, .title = "Pravio permission"});
    poseAsForeign(target);
    ASSERT_TRUE(target.focus());
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(windowsListing(*client, target.id(), true));
    client->sendJSON(MessageType::openStream, 1, windowStream(target.id()));
    ASSERT_TRUE(liveOn(*client, 1));
    for (const InputKind kind : {InputKind::down, InputKind::up, InputKind::down, InputKind::up}) {
        client->sendJSON(MessageType::input, 1, Input{.kind = kind, .x = 0.5, .y = 0.5, .b = 0});
    }
    // The session hands its messages to the host in order: once a stream opened after the inputs
    // is live, the host has taken every one of them, before the permission comes.
    client->sendJSON(MessageType::openStream, 2, windowStream(target.id()));
    ASSERT_TRUE(liveOn(*client, 2));
    const auto isPress = [](const xcb_generic_event_t& e) {
        return (e.response_type & 0x7F) == XCB_BUTTON_PRESS;
    };
    EXPECT_FALSE(target.waitFor(isPress, 1s));
    EXPECT_EQ(log.matching("Input needs Accessibility; ignoring it.").size(), 1u);

    // The grant is read again every 2 s, off the main queue; input follows the last answer.
    allowed->store(true);
    ASSERT_TRUE(X11::Testing::eventually([&] {
        bool granted = false;
        host.onMain([&] { granted = host.controller->accessibilityAllowed(); });
        return granted;
    }));
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::down, .x = 0.5, .y = 0.5, .b = 0});
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::up, .x = 0.5, .y = 0.5, .b = 0});
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::key, .usage = 4, .down = true});
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::key, .usage = 4, .down = false});
    EXPECT_TRUE(target.waitFor(isPress, 5s));
    ASSERT_TRUE(X11::Testing::eventually([&] { return log.matching("Input: key at ").size() >= 2; }));
    EXPECT_EQ(log.matching("Input: down at (").size(), 1u);
    for (const auto& line : log.matching("Input: key at ")) {
        EXPECT_NE(line.find(" \u2192 focus "), std::string::npos) << line;
    }
    EXPECT_TRUE(log.matching("Input: move").empty());
}

// A paired client with a live stream of a text field's window, the field clicked into.
std::unique_ptr<StreamClient> typingInto(HostUnderTest& host, Testing::ToolProcess& field) {
    if (!field.waitForOutput("ready", 15s)) {
        ADD_FAILURE() << field.output();
        return nullptr;
    }
    auto client = host.pairedClient();
    if (!client) {
        return nullptr;
    }
    std::optional<std::uint32_t> id;
    client->waitFor(
        [&](const Received& m) {
            const auto windows =
                isType(m, MessageType::windows, 0) ? decodeJSON<Windows>(ByteView(m.body)) : std::nullopt;
            for (const auto& w : windows ? windows->windows : std::vector<WindowInfo>{}) {
                if (w.title == "Pravio text field") {
                    id = w.id;
                }
            }
            return id.has_value();
        },
        10s);
    if (!id) {
        ADD_FAILURE() << "the text field is not listed";
        return nullptr;
    }
    client->sendJSON(MessageType::openStream, 1, windowStream(*id));
    if (!liveOn(*client, 1)) {
        ADD_FAILURE() << "the text field's stream did not go live";
        return nullptr;
    }
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::down, .x = 0.5, .y = 0.5, .b = 0});
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::up, .x = 0.5, .y = 0.5, .b = 0});
    return client;
}

Testing::ToolProcess textField(std::vector<std::string> options = {}) {
    std::vector<std::string> command{"/usr/bin/python3",
                                     (Testing::testDataDirectory() / "service/text_field.py").string()};
    command.insert(command.end(), options.begin(), options.end());
    return Testing::ToolProcess(std::move(command));
}

// Characters that aren't on the keyboard, `count` of them from U+4E00 on, as UTF-8.
std::string offTheKeyboard(int count) {
    std::string text;
    for (char32_t c = 0x4E00; c < 0x4E00 + char32_t(count); ++c) {
        text += std::string{char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return text;
}

TEST_F(HostOnX, TypedTextArrivesInARealTextField) {
    auto field = textField();
    auto client = typingInto(host, field);
    ASSERT_TRUE(client);
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::text, .text = "Grüße 42"});
    EXPECT_TRUE(field.waitForOutput("text: Grüße 42\n", 10s)) << field.output();
}

// None of these is on the keyboard, and there are more of them than spare key codes: typing them
// changes the keyboard mapping again and again, waiting each time for other clients to read it and
// for spare keys to be free. The main queue (marked, as the program's event loop) waits for none.
TEST_F(HostOnX, TextOffTheKeyboardIsTypedWithoutTheMainQueueWaiting) {
    const std::string text = offTheKeyboard(150);
    auto field = textField();
    auto client = typingInto(host, field);
    ASSERT_TRUE(client);
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::text, .text = text});
    EXPECT_TRUE(field.waitForOutput("text: " + text + "\n", 60s)) << field.output().substr(0, 2000);
}

// A program reads its keys when it gets to them: on a busy machine, or waiting on the accessibility
// bus at each key, well after they were pressed. It translates them with the mapping it holds then,
// so a spare key code may take another character only once the program has handled its press.
TEST_F(HostOnX, TextOffTheKeyboardReachesAProgramThatReadsItsKeysLate) {
    const std::string text = offTheKeyboard(80);
    auto field = textField({"--stall", "1"});
    auto client = typingInto(host, field);
    ASSERT_TRUE(client);
    client->sendJSON(MessageType::input, 1, Input{.kind = InputKind::text, .text = text});
    EXPECT_TRUE(field.waitForOutput("text: " + text + "\n", 60s)) << field.output().substr(0, 2000);
}

TEST_F(HostOnX, ACloseActionEndsTheWindowsStreamWindowClosed) {
    auto target = std::make_unique<ControlTestWindow>(ControlTestWindow::Options{
        .x = 200, .y = 200, .width = 300, .height = 200, .title = "Pravio closes"});
    poseAsForeign(*target);
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(windowsListing(*client, target->id(), true));
    client->sendJSON(MessageType::openStream, 1, windowStream(target->id()));
    ASSERT_TRUE(liveOn(*client, 1));
    client->sendJSON(MessageType::windowAction, 0, WindowAction{target->id(), "close"});
    ASSERT_TRUE(X11::Testing::eventually([&] {
        target->collect(50ms);
        return target->deleteRequested();
    }));
    const auto id = target->id();
    target.reset();  // the program answers its close button by going away
    const auto ended = endedOn(*client, 1, 15s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "windowClosed");
    EXPECT_TRUE(windowsListing(*client, id, false, 1s)) << "the windows message without it came first";
}

// Holds a queue at one point until released, and lets it run dry before it goes.
class HeldQueue {
public:
    explicit HeldQueue(SerialQueue& queue) : queue_(queue) {
        queue_.post([held = held_.get_future().share()] { held.wait(); });
    }
    ~HeldQueue() {
        release();
        std::promise<void> drained;
        queue_.post([&] { drained.set_value(); });
        drained.get_future().wait();
    }
    void release() {
        if (!released_) {
            released_ = true;
            held_.set_value();
        }
    }

private:
    SerialQueue& queue_;
    std::promise<void> held_;
    bool released_ = false;
};

// Opens stream 1 while the host's first listing is held on `worker`, lets the listing go, and
// answers the client with the state that decided the stream: live or ended.
std::pair<std::unique_ptr<StreamClient>, std::optional<StreamState>> openedBeforeTheFirstListing(
    HostUnderTest& host, SerialQueue& worker, const Testing::LogLines& log, const OpenStream& open) {
    HeldQueue listing(worker);
    auto client = host.pairedClient();
    if (!client) {
        return {};
    }
    client->sendJSON(MessageType::openStream, 1, open);
    if (!X11::Testing::eventually([&] { return !log.matching("Stream 1 for ").empty(); }, 10s)) {
        return {std::move(client), std::nullopt};
    }
    listing.release();
    const auto state = client->waitFor(
        [](const Received& m) {
            const auto state = isType(m, MessageType::streamState, 1) ? stateOf(m) : std::nullopt;
            return state && (state->state == "live" || state->state == "ended");
        },
        15s);
    return {std::move(client), state ? stateOf(*state) : std::nullopt};
}

// A viewer that knew a window before the host started again opens its stream as soon as it is
// welcomed, while the host's first listing is still under way: the stream waits for that listing.
TEST(HostOnXFirstListing, AWindowStreamOpenedBeforeTheFirstListingGoesLive) {
    TestWindow window({.x = 260,
                       .y = 220,
                       .width = 320,
                       .height = 240,
                       .colour = 0x30C060,
                       .title = "Pravio known",
                       .pid = foreignPID});
    Testing::LogLines log;
    SerialQueue worker("test.worker");
    HostUnderTest host(
        {.kind = HostUnderTest::Kind::x11, .worker = std::shared_ptr<Executor>(&worker, [](Executor*) {})});
    const auto [client, state] = openedBeforeTheFirstListing(host, worker, log, windowStream(window.id()));
    ASSERT_TRUE(client && state);
    ASSERT_EQ(state->state, "live") << state->reason.value_or("");
    const auto picture = decodeUntil(*client, 1, Codec::h264,
                                     [](const auto& p) { return Testing::closeColours(p.centre, 0x30C060); });
    ASSERT_TRUE(picture);
    EXPECT_TRUE(Testing::closeColours(picture->centre, 0x30C060)) << std::hex << picture->centre;
}

// The same for the viewer's display after a host restart: it goes live once listed, without being
// taken for a screen that is away and woken.
TEST(HostOnXFirstListing, ADisplayStreamOpenedBeforeTheFirstListingGoesLiveUnwoken) {
    Testing::LogLines log;
    SerialQueue worker("test.worker");
    std::optional<std::uint32_t> screen;
    {
        // The display's number, as the viewer knew it before the restart.
        HostUnderTest before({.kind = HostUnderTest::Kind::x11});
        auto client = before.pairedClient();
        ASSERT_TRUE(client);
        const auto displays = client->waitForJSON<Displays>(MessageType::displays);
        ASSERT_TRUE(displays && !displays->displays.empty());
        screen = displays->displays.front().id;
    }
    HostUnderTest host(
        {.kind = HostUnderTest::Kind::x11, .worker = std::shared_ptr<Executor>(&worker, [](Executor*) {})});
    const auto [client, state] = openedBeforeTheFirstListing(
        host, worker, log,
        OpenStream{.source = Source::ofDisplay(*screen), .area = Area{1280, 720, 1}, .fps = 30});
    ASSERT_TRUE(client && state);
    ASSERT_EQ(state->state, "live") << state->reason.value_or("");
    EXPECT_TRUE(log.matching("Stream 1: screen ").empty()) << log.matching("Stream 1: screen ").front();
}

// A first listing that doesn't come holds such a stream only for a few seconds: then the stream is
// decided on what the host has, well before a viewer would give up on it.
TEST(HostOnXFirstListing, AListingThatNeverComesHoldsTheStreamAFewSecondsOnly) {
    Testing::LogLines log;
    SerialQueue worker("test.worker");
    HostUnderTest host(
        {.kind = HostUnderTest::Kind::x11, .worker = std::shared_ptr<Executor>(&worker, [](Executor*) {})});
    HeldQueue listing(worker);
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    client->sendJSON(MessageType::openStream, 1, windowStream(0x7fffff));
    const auto ended = endedOn(*client, 1, 30s);
    ASSERT_TRUE(ended) << "still waiting for the listing after 30 s";
    EXPECT_EQ(ended->reason, "notFound");
    EXPECT_FALSE(log.matching("Stream 1: waiting for the first listing").empty());
}

// Once the host has listed its windows, a stream for one it doesn't have ends at once.
TEST_F(HostOnX, AWindowStreamForAnAbsentWindowEndsNotFound) {
    TestWindow window({.pid = foreignPID});
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(windowsListing(*client, window.id(), true));
    client->sendJSON(MessageType::openStream, 1, windowStream(0x7FFFFFF0));
    const auto ended = endedOn(*client, 1, 2s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "notFound");
}

// A paired client that asked for stream 1 of `target`, posing as another program's, fitted to
// `area`; none when the window never reached its catalog.
std::unique_ptr<StreamClient> openFitted(HostUnderTest& host, ControlTestWindow& target, Area area) {
    poseAsForeign(target);
    auto client = host.pairedClient();
    if (!client || !windowsListing(*client, target.id(), true)) {
        return nullptr;
    }
    client->sendJSON(MessageType::openStream, 1,
                     OpenStream{.source = Source::ofWindow(target.id()), .area = area, .fit = true});
    return client;
}

TEST_F(HostOnX, AFittedWindowTakesTheViewportsSizeAndGetsItsFrameBackWhenTheStreamEnds) {
    Testing::LogLines log;
    ControlTestWindow target({.x = 300, .y = 250, .width = 700, .height = 500, .title = "Pravio fitted"});
    const auto before = target.rootRect();
    auto client = openFitted(host, target, Area{500.4, 350.5, 1});
    ASSERT_TRUE(client);
    ASSERT_TRUE(liveOn(*client, 1));
    EXPECT_TRUE(X11::Testing::eventually([&] {
        const auto now = target.rootRect();
        return now.width < before.width && now.height < before.height;
    }));
    client->send(MessageType::closeStream, 1, {});
    ASSERT_TRUE(endedOn(*client, 1));
    EXPECT_TRUE(X11::Testing::eventually([&] {
        const auto now = target.rootRect();
        return now.width == before.width && now.height == before.height;
    }));
    EXPECT_TRUE(X11::Testing::eventually([&] {
        return log.matching("Stream 1: window " + std::to_string(target.id()) + " restored to ").size() == 1;
    }));
}

TEST_F(HostOnX, AFitTheWindowManagerNeverAppliesLeavesTheMainQueueAnswering) {
    ControlTestWindow target(
        {.x = 300, .y = 250, .width = 700, .height = 500, .title = "Pravio fixed", .fixedSize = true});
    const auto before = target.rootRect();
    auto client = openFitted(host, target, Area{500, 350, 1});
    ASSERT_TRUE(client);
    // The first answer of the main queue that shows the stream comes while the resize is still
    // awaited (for a second): the stream has no rectangle yet.
    std::optional<ScreenRect> shown;
    ASSERT_TRUE(X11::Testing::eventually([&] {
        host.onMain([&] {
            const auto& streams = host.controller->record(*host.controller->sessions().front()).streams;
            if (const auto stream = streams.find(1); stream != streams.end()) {
                shown = stream->second->rect();
            }
        });
        return shown.has_value();
    }));
    EXPECT_EQ(*shown, ScreenRect{}) << "the main queue waited for the window manager";
    // Once the wait is over the stream goes live at the size the window kept.
    ASSERT_TRUE(liveOn(*client, 1));
    const auto after = target.rootRect();
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
}

TEST_F(HostOnX, EightStreamsOpenAndTheNinthIsTooMany) {
    TestWindow window({.x = 100,
                       .y = 100,
                       .width = 200,
                       .height = 150,
                       .colour = 0x40A040,
                       .title = "Pravio many",
                       .pid = foreignPID});
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(windowsListing(*client, window.id(), true));
    for (std::uint16_t n = 1; n <= 8; ++n) {
        client->sendJSON(MessageType::openStream, n, windowStream(window.id()));
    }
    for (std::uint16_t n = 1; n <= 8; ++n) {
        EXPECT_TRUE(liveOn(*client, n)) << n;
    }
    client->sendJSON(MessageType::openStream, 9, windowStream(window.id()));
    const auto refused = endedOn(*client, 9);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, "tooMany");
    client->send(MessageType::closeStream, 3, {});
    EXPECT_EQ(endedOn(*client, 3)->reason, "closed");
    client->sendJSON(MessageType::openStream, 9, windowStream(window.id()));
    EXPECT_TRUE(liveOn(*client, 9));
}

// The host's applications folder with one launchable entry, and one in a subfolder that the
// catalog never lists (GIO would know it as "hidden-unlisted.desktop").
class HostOnXLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // Written before the host starts: an entry that appears later reaches its list only
        // once the desktop's file monitor has told it.
        host.emplace(HostUnderTest::Options{
            .kind = HostUnderTest::Kind::x11, .beforeStart = [this] {
                const fs::path data = std::getenv("XDG_DATA_HOME");
                const fs::path folder = data / "applications";
                fs::create_directories(folder / "hidden");
                // A title of this case's own: an earlier case's window may still be open.
                launchedTitle = "Pravio launched " + data.filename().string();
                std::ofstream(folder / "net.pravio.LaunchFixture.desktop")
                    << "[Desktop Entry]\nType=Application\nName=Launch fixture\nExec=/usr/bin/python3 "
                    << (Testing::testDataDirectory() / "service/text_field.py").string() << " --title \""
                    << launchedTitle << "\" --lifetime 6\n";
                marker = folder / "ran";
                std::ofstream(folder / "hidden" / "unlisted.desktop")
                    << "[Desktop Entry]\nType=Application\nName=Unlisted\nExec=touch " << marker.string()
                    << "\n";
            }});
    }
    // The catalog lists the fixture's entry; the folders are scanned beside the first catalog,
    // so it may come in a later list.
    static bool listsTheFixture(StreamClient& client) {
        return client
            .waitFor(
                [](const Received& m) {
                    const auto apps =
                        isType(m, MessageType::apps, 0) ? decodeJSON<Apps>(ByteView(m.body)) : std::nullopt;
                    return apps && std::any_of(apps->apps.begin(), apps->apps.end(), [](const AppInfo& a) {
                               return a.id == "net.pravio.LaunchFixture.desktop";
                           });
                },
                20s)
            .has_value();
    }

    bool showsTheLaunchedWindow(StreamClient& client, std::chrono::milliseconds timeout) const {
        return client
            .waitFor(
                [&](const Received& m) {
                    const auto windows = isType(m, MessageType::windows, 0)
                                             ? decodeJSON<Windows>(ByteView(m.body))
                                             : std::nullopt;
                    return windows &&
                           std::any_of(windows->windows.begin(), windows->windows.end(),
                                       [&](const WindowInfo& w) { return w.title == launchedTitle; });
                },
                timeout)
            .has_value();
    }

    fs::path marker;
    std::string launchedTitle;
    std::optional<HostUnderTest> host;
};

// A session bus that takes connections and never answers them, as a desktop's hung bus does. GIO
// reaches the session bus before it spawns; once the bus goes, whatever waited for it goes on.
class SilentSessionBus {
public:
    SilentSessionBus() : folder_(), path_(folder_.path() / "bus") {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (socket_ < 0 ||
            ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 16) != 0) {
            ADD_FAILURE() << "no silent bus at " << path_;
        }
        variable_.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path_.string());
    }
    ~SilentSessionBus() { close(); }
    SilentSessionBus(const SilentSessionBus&) = delete;
    SilentSessionBus& operator=(const SilentSessionBus&) = delete;

    // Connections never taken are refused with the socket.
    void close() {
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }

private:
    Testing::ScratchDirectory folder_;
    fs::path path_;
    int socket_ = -1;
    std::optional<Testing::ScopedVariable> variable_;
};

class HostOnXLaunchBehindAHungBus : public HostOnXLaunch {
protected:
    // Before the host starts, so every thread of it sees the silent bus.
    void SetUp() override {
        bus.emplace();
        HostOnXLaunch::SetUp();
    }
    void TearDown() override { bus->close(); }
    std::optional<SilentSessionBus> bus;
};

TEST_F(HostOnXLaunch, ACatalogApplicationStartsAndItsWindowReachesTheClient) {
    auto client = host->pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(listsTheFixture(*client));
    client->sendJSON(MessageType::launchApp, 0, LaunchApp{"net.pravio.LaunchFixture.desktop"});
    EXPECT_TRUE(showsTheLaunchedWindow(*client, 10s));
}

// While the launch waits for the bus, the host goes on serving: a stream opens and goes live.
// Once the bus is gone the launch is made after all.
TEST_F(HostOnXLaunchBehindAHungBus, TheHostServesOnWhileALaunchWaitsForTheBus) {
    auto client = host->pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(listsTheFixture(*client));
    const auto displays = client->waitForJSON<Displays>(MessageType::displays);
    ASSERT_TRUE(displays && !displays->displays.empty());
    client->sendJSON(MessageType::launchApp, 0, LaunchApp{"net.pravio.LaunchFixture.desktop"});
    client->sendJSON(MessageType::openStream, 1,
                     OpenStream{.source = Source::ofDisplay(displays->displays.front().id),
                                .area = Area{640, 360, 1},
                                .fps = 30});
    EXPECT_TRUE(liveOn(*client, 1));
    bus->close();
    EXPECT_TRUE(showsTheLaunchedWindow(*client, 10s));
}

TEST_F(HostOnXLaunch, IdsTheCatalogDoesNotListStartNothing) {
    auto client = host->pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->waitForJSON<Apps>(MessageType::apps));
    const std::string outside = (marker.parent_path() / "hidden/unlisted.desktop").string();
    for (const std::string id : {"hidden-unlisted.desktop", "../applications/hidden/unlisted.desktop",
                                 outside.c_str(), "unlisted.desktop; touch x", "$(touch x)", "`touch x`"}) {
        client->sendJSON(MessageType::launchApp, 0, LaunchApp{id});
    }
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace Pravio
