#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/control/InputInjector.h"
#include "host/x11/X11KeyboardLayout.h"
#include "host/x11/XTestInputSink.h"
#include "support/x11/ControlTestWindow.h"

namespace Pravio::X11 {
namespace {

using Testing::ControlTestWindow;

std::uint8_t kind(const xcb_generic_event_t& event) {
    return event.response_type & 0x7f;
}

class XTestInputSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(window.id()) << "these tests run under scripts/testenv, which starts Xvfb";
        sink = XTestInputSink::open();
        ASSERT_TRUE(sink);
        ASSERT_TRUE(window.focus());
        const auto inside = window.rootRect();
        rect = {double(inside.x), double(inside.y), double(inside.width), double(inside.height)};
        injector.emplace(*sink, InputInjector::Environment{});
    }

    // The keysyms of the key presses that reach the window, modifier keys left out.
    std::vector<std::uint32_t> typedKeysyms() {
        std::vector<std::uint32_t> keysyms;
        for (const auto& event : window.collect()) {
            if (kind(*event) == XCB_KEY_PRESS) {
                const std::uint32_t sym =
                    window.keysymOf(*reinterpret_cast<xcb_key_press_event_t*>(event.get()));
                if (sym < 0xffe1 || sym > 0xffee) {
                    keysyms.push_back(sym);
                }
            }
        }
        return keysyms;
    }

    ControlTestWindow window;
    std::unique_ptr<XTestInputSink> sink;
    ScreenRect rect;
    std::optional<InputInjector> injector;
};

TEST_F(XTestInputSinkTest, RightClickArrivesAsButtonThreeAtThePoint) {
    injector->apply(Input{.kind = InputKind::down, .x = 0.25, .y = 0.5, .b = 1}, rect);
    injector->apply(Input{.kind = InputKind::up, .x = 0.25, .y = 0.5, .b = 1}, rect);
    auto press = window.waitFor([](const auto& event) { return kind(event) == XCB_BUTTON_PRESS; });
    ASSERT_TRUE(press);
    const auto* button = reinterpret_cast<xcb_button_press_event_t*>(press.get());
    EXPECT_EQ(button->detail, 3);
    EXPECT_EQ(button->event_x, 100);
    EXPECT_EQ(button->event_y, 150);
    auto release = window.waitFor([](const auto& event) { return kind(event) == XCB_BUTTON_RELEASE; });
    ASSERT_TRUE(release);
    EXPECT_EQ(reinterpret_cast<xcb_button_release_event_t*>(release.get())->detail, 3);
}

TEST_F(XTestInputSinkTest, ButtonsAndWheelMapToXButtons) {
    struct Case {
        Input input;
        std::vector<int> buttons;  // X buttons pressed, in order
    } cases[] = {
        {{.kind = InputKind::down, .b = 0}, {1}},
        {{.kind = InputKind::down, .b = 7}, {2}},
        {{.kind = InputKind::scroll, .dy = 24.0 / 300}, {4, 4}},
        {{.kind = InputKind::scroll, .dy = -6.0 / 300}, {}},  // half a click, carried
        {{.kind = InputKind::scroll, .dy = -6.0 / 300}, {5}},
        {{.kind = InputKind::scroll, .dx = 12.0 / 400}, {6}},
        {{.kind = InputKind::scroll, .dy = 1e9}, std::vector<int>(XTestInputSink::maxClicksPerEvent, 4)},
    };
    for (const auto& c : cases) {
        injector->apply(c.input, rect);
        injector->releaseButtons(rect);
        std::vector<int> pressed;
        for (const auto& event : window.collect(std::chrono::milliseconds(200))) {
            if (kind(*event) == XCB_BUTTON_PRESS) {
                pressed.push_back(reinterpret_cast<xcb_button_press_event_t*>(event.get())->detail);
            }
        }
        EXPECT_EQ(pressed, c.buttons) << kindName(c.input.kind) << " b " << c.input.b.value_or(-1);
    }
}

TEST_F(XTestInputSinkTest, EveryViewerWheelNotchIsOneClick) {
    // The viewer sends a notch as 12 points of its picture, here as large as the window; smaller
    // deltas, as a trackpad sends, carry until they make a click.
    struct Case {
        double points;  // per scroll input
        int inputs;
        int clicks;  // wheel-up clicks that reach the window
    } cases[] = {
        {12, 10, 10}, {3, 8, 2}, {-12, 10, 0},  // down, button 5: none of button 4
    };
    for (const auto& c : cases) {
        for (int i = 0; i < c.inputs; ++i) {
            injector->apply(
                Input{.kind = InputKind::scroll, .x = 0.5, .y = 0.5, .dy = c.points / rect.height}, rect);
        }
        // A right click after the wheel marks where this case's events end.
        injector->apply(Input{.kind = InputKind::down, .x = 0.5, .y = 0.5, .b = 1}, rect);
        injector->apply(Input{.kind = InputKind::up, .x = 0.5, .y = 0.5, .b = 1}, rect);
        int up = 0;
        int down = 0;
        const auto end = window.waitFor([&](const auto& event) {
            if (kind(event) != XCB_BUTTON_PRESS) {
                return false;
            }
            const auto button = reinterpret_cast<const xcb_button_press_event_t&>(event).detail;
            up += button == 4;
            down += button == 5;
            return button == 3;
        });
        ASSERT_TRUE(end) << c.points;
        EXPECT_EQ(up, c.clicks) << c.points << " points " << c.inputs << " times";
        if (c.points < 0) {
            EXPECT_EQ(down, c.inputs);
        }
    }
}

TEST_F(XTestInputSinkTest, TextArrivesAsItsKeysyms) {
    struct Case {
        std::string text;
        std::vector<std::uint32_t> keysyms;
    } cases[] = {
        {"\u00e9", {0xe9}},        // eacute: on no key of the US layout
        {"\u20ac", {0x20ac}},      // EuroSign
        {"aA!", {'a', 'A', '!'}},  // on the layout, with Shift where needed
        {"x\u00e9\u20ac\u00e9", {'x', 0xe9, 0x20ac, 0xe9}},
        {"\t\r\n", {0xff09, 0xff0d}},  // Tab, then CR LF as one Return
        {"\u0416", {0x6f6}},           // Cyrillic Zhe: its legacy keysym
        {"+*", {'+', '*'}},            // the main keyboard's keys, not KP_Add and KP_Multiply
    };
    for (const auto& c : cases) {
        injector->apply(Input{.kind = InputKind::text, .text = c.text}, rect);
        EXPECT_EQ(typedKeysyms(), c.keysyms) << c.text;
    }
}

TEST_F(XTestInputSinkTest, LockedScreenTypesThroughTheSelectedLayout) {
    // Keys by their physical place: on a German layout z and y swap places, and the map says so.
    ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
    auto source = X11KeyboardLayout::open();
    ASSERT_TRUE(source);
    KeyboardLayout layout(source);
    InputInjector locked(
        *sink,
        {{}, {}, [] { return true; }, [&]() -> const LayoutMap& { return layout.keyboardLayoutMap(); }});
    locked.apply(Input{.kind = InputKind::text, .text = "zyZ\u00e4#"}, rect);
    const std::vector<std::uint32_t> typed = typedKeysyms();
    [[maybe_unused]] int restored = std::system("setxkbmap -layout us");
    EXPECT_EQ(typed, (std::vector<std::uint32_t>{'z', 'y', 'Z', 0xe4, '#'}));
}

TEST_F(XTestInputSinkTest, ArrowsAndModifiersArriveAsPressed) {
    // Shift and control: the window manager grabs most combinations with Super for itself.
    injector->apply(Input{.kind = InputKind::key, .usage = 80, .mods = 1 | 2}, rect);
    injector->apply(Input{.kind = InputKind::key, .usage = 80, .down = false, .mods = 1 | 2}, rect);
    auto left = window.waitFor([&](const auto& event) {
        return kind(event) == XCB_KEY_PRESS &&
               window.keysymOf(reinterpret_cast<const xcb_key_press_event_t&>(event)) == 0xff51;
    });
    ASSERT_TRUE(left);
    const auto state = reinterpret_cast<xcb_key_press_event_t*>(left.get())->state;
    EXPECT_TRUE(state & XCB_MOD_MASK_SHIFT);
    EXPECT_TRUE(state & XCB_MOD_MASK_CONTROL);
    EXPECT_FALSE(state & XCB_MOD_MASK_1);

    // A modifier held by its own key applies to the next key; the injector lets go of it when the
    // stream ends.
    injector->apply(Input{.kind = InputKind::key, .usage = 224}, rect);  // left control, held
    injector->apply(Input{.kind = InputKind::key, .usage = 4}, rect);
    injector->apply(Input{.kind = InputKind::key, .usage = 4, .down = false}, rect);
    auto a = window.waitFor([&](const auto& event) {
        return kind(event) == XCB_KEY_PRESS &&
               window.keysymOf(reinterpret_cast<const xcb_key_press_event_t&>(event)) == 'a';
    });
    ASSERT_TRUE(a);
    EXPECT_TRUE(reinterpret_cast<xcb_key_press_event_t*>(a.get())->state & XCB_MOD_MASK_CONTROL);
    injector->releaseButtons(rect);
    auto release = window.waitFor([&](const auto& event) {
        return kind(event) == XCB_KEY_RELEASE &&
               window.keysymOf(reinterpret_cast<const xcb_key_press_event_t&>(event)) == 0xffe3;
    });
    EXPECT_TRUE(release) << "Control_L is still held";
}

TEST_F(XTestInputSinkTest, HugeCoordinatesLandOnTheNearestEdge) {
    xcb_connection_t* c = window.connection().get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    struct Case {
        double x, y;
        int expectedX, expectedY;
    } cases[] = {
        {1e300, 10, screen->width_in_pixels - 1, 10},
        {-1e300, 1e300, 0, screen->height_in_pixels - 1},
        {12, -1e300, 12, 0},
    };
    for (const auto& c2 : cases) {
        sink->post(InputEvent{MouseEvent{MouseEventType::moved, {c2.x, c2.y}, 0, std::nullopt}});
        // The sink's requests travel on its own connection: wait for the pointer to get there.
        int x = -1, y = -1;
        for (int attempt = 0; attempt < 50 && (x != c2.expectedX || y != c2.expectedY); ++attempt) {
            if (attempt) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            Reply<xcb_query_pointer_reply_t> pointer(
                xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
            ASSERT_TRUE(pointer);
            x = pointer->root_x;
            y = pointer->root_y;
        }
        EXPECT_EQ(x, c2.expectedX) << c2.x;
        EXPECT_EQ(y, c2.expectedY) << c2.y;
    }
}

// The server's keyboard mapping as core clients see it, a row of keysyms per key code.
std::vector<std::vector<xcb_keysym_t>> coreMapping(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    std::vector<std::vector<xcb_keysym_t>> rows;
    if (!reply || reply->keysyms_per_keycode == 0) {
        return rows;
    }
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    for (int i = 0; i < count; i += reply->keysyms_per_keycode) {
        rows.emplace_back(syms + i, syms + i + reply->keysyms_per_keycode);
    }
    return rows;
}

// Every client rebuilds its keymap for each change it is told of: characters on no key are
// mapped onto the spare key codes a round at a time, one change a round, and the keys between
// the spares keep their mapping.
TEST_F(XTestInputSinkTest, CharactersOffTheKeyboardChangeTheMappingOnceARoundOfSpares) {
    xcb_connection_t* c = window.connection().get();
    const auto before = coreMapping(c);
    ASSERT_FALSE(before.empty());
    constexpr int characters = 200;
    std::string text;
    for (char32_t point = 0x4E00; point < 0x4E00 + characters; ++point) {
        text += std::string{char(0xE0 | (point >> 12)), char(0x80 | ((point >> 6) & 0x3F)),
                            char(0x80 | (point & 0x3F))};
    }
    injector->apply(Input{.kind = InputKind::text, .text = text}, rect);
    int presses = 0, changes = 0;
    for (const auto& event : window.collect()) {
        presses += kind(*event) == XCB_KEY_PRESS;
        changes += kind(*event) == XCB_MAPPING_NOTIFY;
    }
    EXPECT_EQ(presses, characters);
    EXPECT_LT(changes, characters / 8) << "the mapping changed for nearly every character";
    const auto after = coreMapping(c);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t key = 0; key < before.size(); ++key) {
        const bool wasEmpty =
            std::all_of(before[key].begin(), before[key].end(), [](auto s) { return s == 0; });
        if (!wasEmpty) {
            EXPECT_EQ(after[key], before[key]) << "key code " << key + xcb_get_setup(c)->min_keycode;
        }
    }
}

TEST_F(XTestInputSinkTest, SpareKeycodesGetTheirEmptyMappingBack) {
    injector->apply(Input{.kind = InputKind::text, .text = "\u20ac\u00e9"}, rect);
    ASSERT_EQ(typedKeysyms().size(), 2u);
    injector.reset();
    sink.reset();
    xcb_connection_t* c = window.connection().get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    ASSERT_TRUE(reply);
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int count = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(syms[i], 0x20acu) << "key code " << setup->min_keycode + i / reply->keysyms_per_keycode;
        EXPECT_NE(syms[i], 0xe9u);
    }
}

}  // namespace
}  // namespace Pravio::X11
