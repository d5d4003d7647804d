// Typed text through the whole host on the test X server, seen by an X window of the test's own:
// text a stream still had to type ends with the stream, and one device's long text keeps no other
// device's keys waiting.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/control/InputInjector.h"
#include "host/service/ClientSession.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Input.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/StreamState.h"
#include "support/host/HostUnderTest.h"
#include "support/x11/ControlTestWindow.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::HostUnderTest;
using Testing::Received;
using Testing::StreamClient;
using X11::Testing::ControlTestWindow;

// Long enough that typing it outlasts every step of a test on a busy machine.
constexpr std::size_t longText = 100'000;

bool liveOn(StreamClient& client, std::uint16_t stream) {
    return client
        .waitFor(
            [&](const Received& m) {
                if (m.header.rawType != code(MessageType::streamState) || m.header.stream != stream) {
                    return false;
                }
                const auto state = decodeJSON<StreamState>(ByteView(m.body));
                return state && state->state == "live";
            },
            15s)
        .has_value();
}

// Opens a stream of the first display; false when it doesn't go live.
bool openDisplayStream(StreamClient& client, std::uint16_t stream) {
    const auto displays = client.waitForJSON<Displays>(MessageType::displays);
    if (!displays || displays->displays.empty()) {
        return false;
    }
    client.sendJSON(
        MessageType::openStream, stream,
        OpenStream{
            .source = Source::ofDisplay(displays->displays.front().id), .area = Area{320, 180, 1}, .fps = 5});
    return liveOn(client, stream);
}

void type(StreamClient& client, std::uint16_t stream, const std::string& text) {
    client.sendJSON(MessageType::input, stream, Input{.kind = InputKind::text, .text = text});
}

// The focused window that counts the keys typed into it by the key code of each letter.
class TypedKeys {
public:
    TypedKeys() : window_({.x = 100, .y = 100, .width = 300, .height = 200, .title = "Pravio typed keys"}) {
        focused_ = window_.focus();
        xcb_connection_t* c = window_.connection().get();
        const xcb_setup_t* setup = xcb_get_setup(c);
        X11::Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
            nullptr));
        if (!reply) {
            return;
        }
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        const int perKeycode = reply->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get()) / perKeycode;
        // The first key code whose unshifted symbol is the letter, as the host's sink picks it.
        for (int offset = count - 1; offset >= 0; --offset) {
            const xcb_keysym_t sym = syms[offset * perKeycode];
            if (sym >= 'a' && sym <= 'z') {
                letters_[sym - 'a'] = static_cast<std::uint8_t>(setup->min_keycode + offset);
            }
        }
    }

    bool ready() const { return focused_ && letters_['a' - 'a'] != 0; }

    // The letter of the next key pressed, none when no key comes within `timeout`.
    std::optional<char> next(std::chrono::milliseconds timeout = 30s) {
        const auto event = window_.waitFor(
            [](const xcb_generic_event_t& e) { return (e.response_type & 0x7f) == XCB_KEY_PRESS; }, timeout);
        if (!event) {
            return std::nullopt;
        }
        const auto detail = reinterpret_cast<const xcb_key_press_event_t*>(event.get())->detail;
        for (int letter = 0; letter < 26; ++letter) {
            if (letters_[letter] == detail) {
                return static_cast<char>('a' + letter);
            }
        }
        return '?';
    }

    // Counts the keys of each letter up to and including the first `until`; false when it never
    // comes.
    bool countUntil(char until, std::map<char, std::size_t>& counted) {
        for (;;) {
            const auto letter = next();
            if (!letter) {
                return false;
            }
            ++counted[*letter];
            if (*letter == until) {
                return true;
            }
        }
    }

private:
    ControlTestWindow window_;
    bool focused_ = false;
    std::uint8_t letters_[26] = {};
};

enum class Ending { closeStream, farewell, disconnect };

struct EndingCase {
    Ending ending;
    const char* name;
};

void PrintTo(const EndingCase& ending, std::ostream* out) {
    *out << ending.name;
}

class TextEndsWithItsStream : public ::testing::TestWithParam<EndingCase> {
protected:
    HostUnderTest host{{.kind = HostUnderTest::Kind::x11}};
};

// A long text is on its way when its stream ends; what follows comes from the same device: a "b",
// then three slices' worth of "c". Had the text gone on, the host would type a slice of it between
// two of those (clients take turns) or, in one queue for all, all of it before the "b".
TEST_P(TextEndsWithItsStream, NothingOfItIsTypedOnceItsStreamEnded) {
    TypedKeys keys;
    ASSERT_TRUE(keys.ready());
    auto first = host.pairedClient();
    ASSERT_TRUE(first);
    ASSERT_TRUE(openDisplayStream(*first, 1));
    type(*first, 1, std::string(longText, 'a'));
    ASSERT_EQ(keys.next(), 'a') << "the text is not being typed";

    std::unique_ptr<StreamClient> again;
    StreamClient* after = first.get();
    switch (GetParam().ending) {
        case Ending::closeStream:
            first->send(MessageType::closeStream, 1, {});
            break;
        case Ending::farewell:
            first->sendJSON(MessageType::farewell, 0, Farewell{"closed", std::nullopt});
            break;
        case Ending::disconnect:
            first->close();
            break;
    }
    if (GetParam().ending != Ending::closeStream) {
        // The host has seen the session end before the device's next one speaks.
        ASSERT_TRUE(X11::Testing::eventually([&] {
            std::size_t sessions = 1;
            host.onMain([&] { sessions = host.controller->admittedSessions().size(); });
            return sessions == 0;
        }));
        again = std::make_unique<StreamClient>(
            host.clientQueue(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), host.port()),
            StreamClient::Options{.identity = first->identity()});
        ASSERT_TRUE(again->greet());
        after = again.get();
    }
    ASSERT_TRUE(openDisplayStream(*after, 2));
    type(*after, 2, "b");
    type(*after, 2, std::string(3 * InputInjector::charactersPerSlice, 'c'));

    std::map<char, std::size_t> counted{{'a', 1}};
    ASSERT_TRUE(keys.countUntil('b', counted));
    EXPECT_LT(counted['a'], longText) << "the whole text was typed before what came after its stream";
    const std::size_t typedBefore = counted['a'];
    counted.clear();
    while (counted['c'] < 3 * InputInjector::charactersPerSlice) {
        ASSERT_TRUE(keys.countUntil('c', counted));
    }
    EXPECT_EQ(counted['a'], 0u) << "the text went on after its stream ended (" << typedBefore
                                << " characters before)";
}

INSTANTIATE_TEST_SUITE_P(Endings, TextEndsWithItsStream,
                         ::testing::Values(EndingCase{Ending::closeStream, "closeStream"},
                                           EndingCase{Ending::farewell, "farewell"},
                                           EndingCase{Ending::disconnect, "disconnect"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another device presses a key while one device's long text is being typed: the key arrives while
// the text goes on, and the text still arrives whole.
TEST(TypedTextOnX, AnotherDevicesKeysDoNotWaitBehindALongText) {
    HostUnderTest host({.kind = HostUnderTest::Kind::x11});
    TypedKeys keys;
    ASSERT_TRUE(keys.ready());
    auto typist = host.pairedClient();
    auto other = host.pairedClient();
    ASSERT_TRUE(typist && other);
    ASSERT_TRUE(openDisplayStream(*typist, 1));
    ASSERT_TRUE(openDisplayStream(*other, 1));
    constexpr std::size_t text = 10'000;
    type(*typist, 1, std::string(text, 'a'));
    ASSERT_EQ(keys.next(), 'a') << "the text is not being typed";

    other->sendJSON(MessageType::input, 1, Input{.kind = InputKind::key, .usage = 5, .down = true});  // b
    other->sendJSON(MessageType::input, 1, Input{.kind = InputKind::key, .usage = 5, .down = false});
    std::map<char, std::size_t> counted{{'a', 1}};
    ASSERT_TRUE(keys.countUntil('b', counted));
    EXPECT_LT(counted['a'], text) << "the key waited for the whole text";
    // Typing takes longer than the host waits for a silent device: it hears from this one.
    auto heard = std::chrono::steady_clock::now();
    while (counted['a'] < text) {
        ASSERT_TRUE(keys.countUntil('a', counted)) << counted['a'] << " of the text's characters arrived";
        if (std::chrono::steady_clock::now() - heard > 2s) {
            typist->send(MessageType::ping, 0, asBytes(std::string(8, '\0')));
            heard = std::chrono::steady_clock::now();
        }
    }
    EXPECT_EQ(counted['b'], 1u);
}

// Whether input may be posted is read from the desktop by the host's two-second timer, never for
// each input: the read talks to the X server, and a flood of input would hold the main queue in it.
TEST(TypedTextOnX, InputAsksTheGrantAsLastReadNotTheDesktop) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    HostUnderTest host({.kind = HostUnderTest::Kind::x11, .inputAllowed = [asked] {
                            ++*asked;
                            return true;
                        }});
    TypedKeys keys;
    ASSERT_TRUE(keys.ready());
    auto client = host.pairedClient();
    ASSERT_TRUE(client);
    ASSERT_TRUE(openDisplayStream(*client, 1));
    const int before = asked->load();
    constexpr int inputs = 200;
    for (int i = 0; i < inputs; ++i) {
        type(*client, 1, i + 1 < inputs ? "a" : "b");
    }
    std::map<char, std::size_t> counted;
    ASSERT_TRUE(keys.countUntil('b', counted));
    EXPECT_EQ(counted['a'], std::size_t{inputs - 1});
    EXPECT_LT(asked->load() - before, inputs / 4) << "the grant was read from the desktop for each input";
}

}  // namespace
}  // namespace Pravio
