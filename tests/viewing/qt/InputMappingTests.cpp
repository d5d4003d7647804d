/*
 * Checks how pointer, key and wheel events from the desktop are turned into the Input values sent
 * to a host. Positions and scroll distances become fractions of the picture's rectangle, which
 * videoRect() fits into the view, so they don't depend on the window's size. Keys go from X
 * keycodes and state bits to usage numbers and a separate set of modifier bits. The functions are
 * called directly with tables of values, including non-finite numbers and views or pictures of no
 * size.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewing/qt/InputMapping.h"

namespace Pravio {
namespace {

using namespace InputMapping;

TEST(InputMappingFractions, FitThePictureAndClampToItsEdges) {
    // The width limits the fit: 1000 / 1920 of 1080 is 562.5 high, and the remaining 437.5 is
    // split into bars of 218.75 above and below.
    const Rect picture = videoRect(1000, 1000, 1920, 1080);
    EXPECT_EQ(picture, (Rect{0, 218.75, 1000, 562.5}));
    struct Case {
        Rect rect;
        double x, y;
        double fx, fy;
    };
    // Fractions are taken from the picture's origin, not the view's: y = 500 gives (500 - 218.75)
    // / 562.5 = 0.5. Results stay within 0 and 1, with NaN becoming 0 and positive infinity 1.
    const Case cases[] = {
        {picture, 500, 218.75, 0.5, 0},                    // the picture's top edge
        {picture, 500, 100, 0.5, 0},                       // the black bar above it
        {picture, 1200, 900, 1, 1},                        // dragged beyond the view
        {picture, 250, 500, 0.25, 0.5},                    //
        {videoRect(800, 600, 0, 0), 400, 150, 0.5, 0.25},  // no picture size yet: the whole view
        {videoRect(0, 600, 1920, 1080), 10, 10, 0, 0},     // a view of no width
        {videoRect(800, 600, NAN, 1080), 400, 300, 0.5, 0.5},
        {picture, NAN, INFINITY, 0, 1},
    };
    for (const auto& c : cases) {
        const auto [fx, fy] = normalizedPoint(c.rect, c.x, c.y);
        EXPECT_DOUBLE_EQ(fx, c.fx) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(fy, c.fy) << c.x << "," << c.y;
    }
    const Input click = pointerInput(picture, InputKind::down, 500, 218.75, 0);
    EXPECT_EQ(click.kind, InputKind::down);
    EXPECT_EQ(click.b, 0);
    EXPECT_FALSE(pointerInput(picture, InputKind::move, 1, 1).b);
}

TEST(InputMappingKeys, EvdevKeyCodesBecomeUsagesWithModifiersFromTheXState) {
    // These are X's state bits; `mods` uses other values. Shift with Super is 1 | 64 here but 9 in
    // the result, Control with Alt is 12 here and 6 there, and Caps Lock turns from 2 into 16.
    constexpr std::uint32_t shift = 1, lock = 2, control = 4, alt = 8, super = 64, numLock = 16;
    struct Case {
        std::uint32_t keycode;
        std::uint32_t state;
        bool pressed;
        bool repeat;
        std::optional<std::int64_t> usage;
        std::int64_t mods;
    };
    // X keycodes are evdev codes plus 8, so 38 is evdev 30, the A key, and its USB HID usage is 4.
    // Keys without a usage, modifiers pressed alone among them, give no input at all.
    const Case cases[] = {
        {38, shift | super, true, false, 4, 9},     // Shift+Super+A: usage 4, shift + command
        {38, shift | super, false, false, 4, 9},    // releasing A with both still held
        {38, 0, true, false, 4, 0},                 // no modifier: 0, present
        {38, numLock, true, false, 4, 0},           // Num Lock is no modifier bit
        {24, control | alt, true, false, 20, 6},    // Q
        {52, lock, true, false, 29, 16},            // Z with Caps Lock on
        {10, 0, true, false, 30, 0},                // 1
        {19, 0, true, false, 39, 0},                // 0
        {36, 0, true, false, 40, 0},                // Return
        {9, 0, true, false, 41, 0},                 // Escape
        {22, 0, true, false, 42, 0},                // Backspace
        {23, 0, true, false, 43, 0},                // Tab
        {65, 0, true, false, 44, 0},                // Space
        {67, 0, true, false, 58, 0},                // F1
        {96, 0, true, false, 69, 0},                // F12
        {119, 0, true, false, 76, 0},               // forward Delete
        {110, 0, true, false, 74, 0},               // Home
        {112, 0, true, false, 75, 0},               // Page Up
        {115, 0, true, false, 77, 0},               // End
        {117, 0, true, false, 78, 0},               // Page Down
        {111, 0, true, false, 82, 0},               // Up
        {113, 0, true, false, 80, 0},               // Left
        {94, 0, true, false, 100, 0},               // the ISO key
        {50, shift, true, false, std::nullopt, 0},  // Shift alone
        {87, 0, true, false, std::nullopt, 0},      // keypad 1
        {191, 0, true, false, std::nullopt, 0},     // F13
        {3, 0, true, false, std::nullopt, 0},       // below the evdev range
        {38, 0, true, true, 4, 0},                  // an auto-repeat press: one more down
        {38, 0, false, true, std::nullopt, 0},      // its release half: nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keycode);
        const auto input = keyInput(c.keycode, c.state, c.pressed, c.repeat);
        // Stops the test on a mismatch. A row that expects nothing then skips the field checks
        // below.
        ASSERT_EQ(input.has_value(), c.usage.has_value());
        if (input) {
            EXPECT_EQ(input->kind, InputKind::key);
            EXPECT_EQ(input->usage, c.usage);
            EXPECT_EQ(input->down, c.pressed);
            EXPECT_EQ(input->mods, c.mods);
            EXPECT_FALSE(input->x);
        }
    }
    int mapped = 0;
    // The rows above sample the table; this count covers it. Adding or losing a mapping anywhere
    // in 0 to 255 changes the total, so the number must be updated together with the table.
    for (std::uint32_t code = 0; code < 256; ++code) {
        mapped += keyUsage(code).has_value();
    }
    EXPECT_EQ(mapped, 75);
}

TEST(InputMappingKeys, AHeldKeyGivesADownPerRepeatAndOneUp) {
    // X delivers a held key as press, (release, press) per repeat, release.
    std::vector<Input> sent;
    // Passes on A-key events as the window would and keeps only those that produce an input.
    const auto deliver = [&](bool pressed, bool repeat) {
        if (auto input = keyInput(38, 0, pressed, repeat)) {
            sent.push_back(*input);
        }
    };
    deliver(true, false);
    for (int i = 0; i < 5; ++i) {
        deliver(false, true);
        deliver(true, true);
    }
    deliver(false, false);
    // One first press, five repeated presses and one final release make 7. The five releases
    // inside the repeats add nothing, so the host sees the key held until the end.
    ASSERT_EQ(sent.size(), 7u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sent[i].down, true);
    }
    EXPECT_EQ(sent.back().down, false);
}

TEST(InputMappingWheel, StepsAndPreciseDeltasBecomeFractionsOfThePicture) {
    const Rect picture{0, 0, 800, 600};
    struct Case {
        double dx, dy;
        bool precise;
        ScrollPhase phase;
        double fx, fy;
        std::optional<InputPhase> word;
    };
    // A wheel notch is 120 units and counts as 12 points, so it gives 12 / 600 = 0.02 vertically
    // and 12 / 800 = 0.015 horizontally. Precise deltas are already points: 6 / 600 = 0.01.
    // Non-finite deltas become 0, and an event without a phase carries no phase word.
    const Case cases[] = {
        {0, 120, false, ScrollPhase::none, 0, 0.02, std::nullopt},  // one notch: a line of 12 points
        {0, -240, false, ScrollPhase::none, 0, -0.04, std::nullopt},
        {120, 0, false, ScrollPhase::none, 0.015, 0, std::nullopt},
        {0, 6, true, ScrollPhase::began, 0, 0.01, InputPhase::began},
        {0, 6, true, ScrollPhase::changed, 0, 0.01, InputPhase::changed},
        {0, 0, true, ScrollPhase::ended, 0, 0, InputPhase::ended},
        {0, 3, true, ScrollPhase::momentum, 0, 0.005, InputPhase::coast},
        {0, 0, true, ScrollPhase::momentumEnded, 0, 0, InputPhase::coastEnd},
        {NAN, INFINITY, true, ScrollPhase::none, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        const Input input = scrollInput(picture, 400, 150, c.dx, c.dy, c.precise, c.phase);
        EXPECT_EQ(input.kind, InputKind::scroll);
        // The pointer's place is the same in all rows, 400 / 800 and 150 / 600, and must survive
        // even when the deltas are unusable.
        EXPECT_DOUBLE_EQ(*input.x, 0.5);
        EXPECT_DOUBLE_EQ(*input.y, 0.25);
        EXPECT_DOUBLE_EQ(*input.dx, c.fx);
        EXPECT_DOUBLE_EQ(*input.dy, c.fy);
        EXPECT_EQ(input.phase, c.word);
    }
    // A picture of no size divides by one.
    EXPECT_DOUBLE_EQ(*scrollInput({0, 0, 0, 0}, 0, 0, 0, 6, true, ScrollPhase::none).dy, 6);
}

}  // namespace
}  // namespace Pravio
