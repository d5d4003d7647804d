#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "host/control/InputInjector.h"
#include "host/x11/X11Connection.h"
#include "host/x11/XTestInputSink.h"
#include "support/TestData.h"
#include "support/x11/WatchTestProcess.h"

namespace Pravio::X11 {
namespace {

using namespace std::chrono_literals;

// What a real X client (a GTK entry) makes of what the sink types: the X server's own view of the
// mapping can't show a client that decoded a key with a mapping it had not read yet.
class TypingIntoAClient : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(display.name().empty()) << "Xvfb with openbox didn't start";
        entry.emplace(
            std::vector<std::string>{"/usr/bin/python3",
                                     (Testing::testDataDirectory() / "input/typing_entry.py").string()},
            std::map<std::string, std::string>{
                {"DISPLAY", display.name()}, {"NO_AT_BRIDGE", "1"}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
        ASSERT_EQ(entry->readLine(20s), "ready");
        sink = XTestInputSink::open(display.name().c_str());
        ASSERT_TRUE(sink);
        injector.emplace(*sink, InputInjector::Environment{});
    }

    std::string entryText() {
        entry->writeLine("text");
        const auto line = entry->readLine();
        return line ? nlohmann::json::parse(*line).get<std::string>() : std::string("<no answer>");
    }

    // The entry's text once it holds `expected`, or what it holds after a few seconds.
    std::string typed(const std::string& expected) {
        std::string text;
        for (int attempt = 0; attempt < 40; ++attempt) {
            text = entryText();
            if (text == expected) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        entry->writeLine("clear");
        EXPECT_EQ(entry->readLine(), "cleared");
        return text;
    }

    WatchTesting::PrivateDisplay display{true};
    std::optional<WatchTesting::WatchTestProcess> entry;
    std::unique_ptr<XTestInputSink> sink;
    std::optional<InputInjector> injector;
};

TEST_F(TypingIntoAClient, EveryCharacterArrives) {
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"accents, euro, cyrillic", "h\u00e9llo\u20ac\u0416x"},
        {"twenty distinct CJK characters",
         "\u6211\u4eec\u4f60\u4ed6\u5979\u5b83\u662f\u7684\u4e0d\u4e86\u5728\u6709\u4eba\u8fd9\u4e2d\u5927"
         "\u4e3a"
         "\u4e0a\u4e2a\u56fd"},
        {"emoji sequences",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD \U0001F1E9\U0001F1EA"},
        {"plus and star", "1+2*3"},
    };
    for (const auto& c : cases) {
        injector->apply(Input{.kind = InputKind::text, .text = c.text}, {0, 0, 400, 60});
        EXPECT_EQ(typed(c.text), c.text) << c.what;
    }
}

TEST_F(TypingIntoAClient, AHeldModifierDoesNotChangeTypedText) {
    const ScreenRect rect{0, 0, 400, 60};
    injector->apply(Input{.kind = InputKind::key, .usage = 225, .down = true}, rect);  // left Shift, held
    injector->apply(Input{.kind = InputKind::text, .text = "ab\u00e9"}, rect);
    injector->apply(Input{.kind = InputKind::key, .usage = 225, .down = false}, rect);
    EXPECT_EQ(typed("ab\u00e9"), "ab\u00e9");
}

// Whether any key code of the server's mapping types `keysym`.
bool anyKeycodeTypes(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    if (!reply) {
        return false;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    for (int i = 0; i < count; ++i) {
        if (syms[i] == keysym) {
            return true;
        }
    }
    return false;
}

TEST(XTestInputSinkSpares, AKilledHostsSpareKeycodesAreGivenBackAtTheNextStart) {
    WatchTesting::PrivateDisplay display(false);
    ASSERT_FALSE(display.name().empty());
    // Held open throughout: a server whose last client leaves resets its keyboard mapping, as a
    // real desktop with its other clients never does.
    auto probe = X11Connection::open(display.name().c_str());
    ASSERT_TRUE(probe);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A host that types and is then killed: no destructor runs.
        auto sink = XTestInputSink::open(display.name().c_str());
        if (!sink) {
            ::_exit(2);
        }
        InputInjector injector(*sink, InputInjector::Environment{});
        injector.apply(Input{.kind = InputKind::text, .text = "\u20ac\u00e9"}, {0, 0, 10, 10});
        auto own = X11Connection::open(display.name().c_str());
        const bool mapped = own && anyKeycodeTypes(own->get(), 0x20ac);
        ::_exit(mapped ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the typing child failed";

    EXPECT_TRUE(anyKeycodeTypes(probe->get(), 0x20ac)) << "the killed host left its mapping behind";
    auto sink = XTestInputSink::open(display.name().c_str());
    ASSERT_TRUE(sink);
    EXPECT_FALSE(anyKeycodeTypes(probe->get(), 0x20ac));
    EXPECT_FALSE(anyKeycodeTypes(probe->get(), 0xe9));
}

}  // namespace
}  // namespace Pravio::X11
