/*
 * Feeds input records to an InputInjector and checks the exact events that reach its sink.
 * Positions and scroll amounts go in as fractions of a screen rectangle and come out as points and
 * wheel counts; key usages come out as key codes with flags, and text as key presses and releases.
 * The injector remembers held buttons, held keys, click counts and scroll remainders between
 * calls, so table-driven tests build a fresh one per case. Without a queue, events can be read
 * straight after apply; with a ManualExecutor, the rest of a long text arrives as the test runs or
 * advances it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "host/control/InputInjector.h"
#include "host/control/KeyTables.h"
#include "support/LogLines.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

class RecordingSink final : public InputSink {
public:
    void post(const InputEvent& event) override { events.push_back(event); }
    std::vector<InputEvent> events;
};

// The injector is declared last because it is built from a reference to the sink and callbacks
// that read the other members, so those must exist first and outlive it. The callbacks capture
// this, so a copied or moved fixture would still read the old object.
struct Injector {
    RecordingSink sink;
    // Seconds, read through the callback when the injector asks, so a test moves time by assigning
    // here. The double-click interval is fixed at 0.5 on the same scale.
    double now = 100;
    bool locked = false;
    // A copy of the shared ANSI map, so a test can edit or clear it without affecting other tests.
    LayoutMap layout = ansiKeyMap();
    InputInjector injector{sink,
                           {[this] { return now; }, [] { return 0.5; }, [this] { return locked; },
                            [this]() -> const LayoutMap& { return layout; }}};

    // Picks one kind of event out of the mixed list, as scrolls() and keys() do for theirs. get_if
    // gives null for the other kinds, and the order of posting is kept, so indices in the tests
    // follow the order of the calls.
    std::vector<MouseEvent> mice() const {
        std::vector<MouseEvent> out;
        for (const auto& event : sink.events) {
            if (auto* mouse = std::get_if<MouseEvent>(&event)) {
                out.push_back(*mouse);
            }
        }
        return out;
    }
    std::vector<ScrollEvent> scrolls() const {
        std::vector<ScrollEvent> out;
        for (const auto& event : sink.events) {
            if (auto* scroll = std::get_if<ScrollEvent>(&event)) {
                out.push_back(*scroll);
            }
        }
        return out;
    }
    std::vector<KeyEvent> keys() const {
        std::vector<KeyEvent> out;
        for (const auto& event : sink.events) {
            if (auto* key = std::get_if<KeyEvent>(&event)) {
                out.push_back(*key);
            }
        }
        return out;
    }
};

// Origin, width and height all differ, so swapping the axes or forgetting the origin changes the
// result. The centre is (100 + 1000 / 2, 200 + 100 / 2) = (600, 250), which is where input without
// a position lands.
const ScreenRect rect{100, 200, 1000, 100};

TEST(InputInjector, ScreenPointClampsAndCentres) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> x, y;
        ScreenPoint expected;
    } cases[] = {
        {0.25, 0.5, {350, 250}},  {std::nullopt, std::nullopt, {600, 250}},
        {1.7, -3, {1100, 200}},   {nan, nan, {600, 250}},
        {inf, -inf, {1100, 200}}, {0, 1, {100, 300}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(screenPoint(c.x, c.y, rect), c.expected) << c.x.value_or(-99) << "," << c.y.value_or(-99);
    }
}

// A press counts as one more click when it comes soon enough after the previous one and close
// enough to it; otherwise the count restarts at 1. The rectangle is 1000 points wide, so a step of
// 0.001 in x is one point.
TEST(InputInjector, ClickCountFollowsIntervalAndDistance) {
    struct Press {
        double at;
        double x;
        std::int64_t expected;
    };
    const std::vector<std::vector<Press>> series = {
        {{100, 0.5, 1}, {100.2, 0.5, 2}, {100.4, 0.5, 3}},
        {{100, 0.5, 1}, {100.1, 0.5065, 1}},  // 6.5 points away
        {{100, 0.5, 1}, {100.1, 0.506, 2}},   // exactly 6 points away
        {{100, 0.5, 1}, {100.6, 0.5, 1}},     // after the interval
    };
    for (const auto& presses : series) {
        // A new fixture per series, or the last press of one series could count as the first click
        // of the next.
        Injector fixture;
        for (const auto& press : presses) {
            fixture.now = press.at;
            fixture.injector.apply(Input{.kind = InputKind::down, .x = press.x, .y = 0.5}, rect);
            fixture.injector.apply(Input{.kind = InputKind::up, .x = press.x, .y = 0.5}, rect);
        }
        const auto mice = fixture.mice();
        ASSERT_EQ(mice.size(), presses.size() * 2);
        // Each press posted a down and then an up, so downs sit at even indices and ups at odd
        // ones. The up must repeat the count of its down.
        for (std::size_t i = 0; i < presses.size(); ++i) {
            EXPECT_EQ(mice[2 * i].type, MouseEventType::leftDown);
            EXPECT_EQ(mice[2 * i].clickState, presses[i].expected) << "press " << i;
            EXPECT_EQ(mice[2 * i + 1].type, MouseEventType::leftUp);
            EXPECT_EQ(mice[2 * i + 1].clickState, presses[i].expected);
        }
    }
}

// A missing or negative button number means left, 1 means right, and 2 or more become the one
// "other" button, so 7 is reported as 2. The types are written as plain numbers here, which also
// pins the values of the enum.
TEST(InputInjector, ButtonsMapToRecordsAndTypes) {
    struct Case {
        std::optional<std::int64_t> b;
        int down, dragged, up, button;
    } cases[] = {
        {std::nullopt, 1, 6, 2, 0}, {-1, 1, 6, 2, 0},   {0, 1, 6, 2, 0}, {1, 3, 7, 4, 1},
        {2, 25, 27, 26, 2},         {7, 25, 27, 26, 2},
    };
    for (const auto& c : cases) {
        Injector fixture;
        fixture.injector.apply(Input{.kind = InputKind::down, .b = c.b}, rect);
        // With a button held, a move is reported as that button's drag. The point is (100 + 0.1 *
        // 1000, 200 + 0.1 * 100) = (200, 210).
        fixture.injector.apply(Input{.kind = InputKind::move, .x = 0.1, .y = 0.1}, rect);
        // No position is given, so the release lands at the centre and not where the drag ended.
        fixture.injector.apply(Input{.kind = InputKind::up, .b = c.b}, rect);
        // Once the button is up, the same kind of input is a plain move, with button 0 and no
        // click count at all.
        fixture.injector.apply(Input{.kind = InputKind::move}, rect);
        const auto mice = fixture.mice();
        ASSERT_EQ(mice.size(), 4u);
        EXPECT_EQ(mice[0], (MouseEvent{c.down, {600, 250}, c.button, 1}));
        EXPECT_EQ(mice[1], (MouseEvent{c.dragged, {200, 210}, c.button, 1}));
        EXPECT_EQ(mice[2], (MouseEvent{c.up, {600, 250}, c.button, 1}));
        EXPECT_EQ(mice[3], (MouseEvent{MouseEventType::moved, {600, 250}, 0, std::nullopt}));
    }
}

// One move yields one event even with several buttons down, so the injector has to choose which
// button is dragging. Pressing in the order other, right, left shows that the choice follows rank
// and not the order of pressing.
TEST(InputInjector, DragPrefersLeftThenRightThenOther) {
    Injector fixture;
    fixture.injector.apply(Input{.kind = InputKind::down, .b = 2}, rect);
    fixture.injector.apply(Input{.kind = InputKind::down, .b = 1}, rect);
    fixture.injector.apply(Input{.kind = InputKind::down, .b = 1}, rect);  // right now has two clicks
    // The events so far are other down, right down and right down, so this move is mice[3]. The
    // left press then makes mice[4], and the second move mice[5].
    fixture.injector.apply(Input{.kind = InputKind::move}, rect);
    fixture.injector.apply(Input{.kind = InputKind::down}, rect);
    fixture.injector.apply(Input{.kind = InputKind::move}, rect);
    const auto mice = fixture.mice();
    ASSERT_EQ(mice.size(), 6u);
    EXPECT_EQ(mice[3].type, MouseEventType::rightDragged);
    EXPECT_EQ(mice[3].clickState, 2);
    EXPECT_EQ(mice[5].type, MouseEventType::leftDragged);
}

// The release is passed on with a click count of 1, though no press set one.
TEST(InputInjector, UpOfAButtonNotHeldIsPostedAnyway) {
    Injector fixture;
    fixture.injector.apply(Input{.kind = InputKind::up, .b = 1}, rect);
    ASSERT_EQ(fixture.mice().size(), 1u);
    EXPECT_EQ(fixture.mice()[0], (MouseEvent{MouseEventType::rightUp, {600, 250}, 1, 1}));
}

// The amount is fraction * size + remainder, rounded to a whole wheel count, and what rounding
// left over is kept. With a height of 100, 0.004 is 0.4: the first input posts 0 and keeps 0.4,
// the second has 0.8, posts 1 and keeps -0.2. Halves round away from zero, so 2.5 posts 3 and
// keeps -0.5. A NaN or infinity on one axis drops the whole input: no event, and the remainder
// stays as it was.
TEST(InputInjector, ScrollRoundsAndCarriesRemainders) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> inputs;              // (dx, dy) as fractions
        std::vector<std::pair<std::int32_t, std::int32_t>> wheels;  // (wheel1 = y, wheel2 = x)
        ScreenPoint remainder;
    } cases[] = {
        {"steady", {{0, 0.3}, {0, 0.3}, {0, 0.3}}, {{30, 0}, {30, 0}, {30, 0}}, {0, 0}},
        {"fraction carried", {{0, 0.004}, {0, 0.004}}, {{0, 0}, {1, 0}}, {0, -0.2}},
        {"half away from zero", {{0.0025, -0.025}}, {{-3, 3}}, {-0.5, 0.5}},
        {"clamped, and at most one event carried", {{0, 50000}}, {{1000000, 0}}, {0, 1000000}},
        {"non-finite ignored",
         {{0, 0.004}, {nan, 0.5}, {0, std::numeric_limits<double>::infinity()}},
         {{0, 0}},
         {0, 0.4}},
    };
    for (const auto& c : cases) {
        Injector fixture;
        for (const auto& [dx, dy] : c.inputs) {
            fixture.injector.apply(Input{.kind = InputKind::scroll, .dx = dx, .dy = dy}, rect);
        }
        const auto scrolls = fixture.scrolls();
        ASSERT_EQ(scrolls.size(), c.wheels.size()) << c.name;
        for (std::size_t i = 0; i < scrolls.size(); ++i) {
            EXPECT_EQ(scrolls[i].wheel1, c.wheels[i].first) << c.name << " " << i;
            EXPECT_EQ(scrolls[i].wheel2, c.wheels[i].second) << c.name << " " << i;
            EXPECT_EQ(scrolls[i].point, (ScreenPoint{600, 250}));
        }
        // Sums such as 0.4 + 0.4 - 1 aren't exact in binary, so the remainder is compared with a
        // tolerance.
        EXPECT_NEAR(fixture.injector.scrollRemainder().x, c.remainder.x, 1e-9) << c.name;
        EXPECT_NEAR(fixture.injector.scrollRemainder().y, c.remainder.y, 1e-9) << c.name;
    }
}

// 50000 * 100 is 5,000,000 counts. The first event takes 1,000,000, and of the 4,000,000 left over
// another 1,000,000 is kept. An input of zero is enough to bring that out.
TEST(InputInjector, ClampedScrollArrivesWithTheNextInput) {
    Injector fixture;
    fixture.injector.apply(Input{.kind = InputKind::scroll, .dy = 50000}, rect);
    fixture.injector.apply(Input{.kind = InputKind::scroll, .dy = 0}, rect);
    ASSERT_EQ(fixture.scrolls().size(), 2u);
    EXPECT_EQ(fixture.scrolls()[1].wheel1, 1000000);
    // At most one event's worth is carried, so the clamp's excess is spent by now.
    EXPECT_EQ(fixture.injector.scrollRemainder().y, 0);
}

TEST(InputInjector, AnAbsurdScrollDoesNotScrollForEver) {
    Injector fixture;
    // Still finite after scaling by the height, so it goes through the clamp and isn't dropped as
    // a non-finite input would be.
    fixture.injector.apply(Input{.kind = InputKind::scroll, .dy = 1e300}, rect);
    EXPECT_LE(std::abs(fixture.injector.scrollRemainder().y), 1'000'000);
    // What was carried arrives once; after that a small scroll the other way goes the other way.
    fixture.injector.apply(Input{.kind = InputKind::scroll, .dy = -0.1}, rect);
    // The previous input met the carried 1,000,000 and posted about 1,000,000 - 10, which emptied
    // the remainder. This one is therefore just -0.1 * 100 = -10.
    fixture.injector.apply(Input{.kind = InputKind::scroll, .dy = -0.1}, rect);
    const auto scrolls = fixture.scrolls();
    ASSERT_EQ(scrolls.size(), 3u);
    EXPECT_EQ(scrolls[0].wheel1, 1000000);
    EXPECT_GT(scrolls[1].wheel1, 0);
    EXPECT_EQ(scrolls[2].wheel1, -10);
}

// The gesture phases set scrollPhase and the coasting ones momentumPhase, not both at once. Having
// a phase, even `other`, marks the event continuous; without one, the three fields stay unset,
// which is not the same as zero.
TEST(InputInjector, ScrollPhasesSetTheirFields) {
    struct Case {
        std::optional<InputPhase> phase;
        std::optional<std::int64_t> scrollPhase, momentumPhase, continuous;
    } cases[] = {
        {InputPhase::began, 1, std::nullopt, 1},
        {InputPhase::changed, 2, std::nullopt, 1},
        {InputPhase::ended, 4, std::nullopt, 1},
        {InputPhase::coast, std::nullopt, 2, 1},
        {InputPhase::coastEnd, std::nullopt, 3, 1},
        {InputPhase::other, std::nullopt, std::nullopt, 1},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Injector fixture;
        fixture.injector.apply(Input{.kind = InputKind::scroll, .dy = 0.1, .phase = c.phase}, rect);
        ASSERT_EQ(fixture.scrolls().size(), 1u);
        // Copied by value because scrolls() returns a temporary vector; a reference to its element
        // would dangle after this statement.
        const ScrollEvent event = fixture.scrolls()[0];
        EXPECT_EQ(event.scrollPhase, c.scrollPhase) << (c.phase ? static_cast<int>(*c.phase) : -1);
        EXPECT_EQ(event.momentumPhase, c.momentumPhase) << (c.phase ? static_cast<int>(*c.phase) : -1);
        EXPECT_EQ(event.continuous, c.continuous) << (c.phase ? static_cast<int>(*c.phase) : -1);
    }
}

// The flags join those from the modifier bits with those the key brings itself: usage 58 has
// 0x800000 with no modifiers, and usage 80 with modifier 8 has 0x100000 on top of its own two.
TEST(InputInjector, KeysCarryTheirFlags) {
    struct Case {
        std::int64_t usage;
        std::optional<std::int64_t> mods;
        std::uint16_t code;
        std::uint64_t flags;
    } cases[] = {
        {80, 8, 123, 0x100000 | 0x200000 | 0x800000},
        {58, std::nullopt, 122, 0x800000},
        {104, std::nullopt, 105, 0},
        {4, 1 | 2 | 4 | 16 | 32, 0, 0x20000 | 0x40000 | 0x80000 | 0x10000 | 0x800000},
        {89, std::nullopt, 83, 0},          // keypad 1: no numeric-pad flag
        {74, std::nullopt, 115, 0x800000},  // Home
        {50, std::nullopt, 42, 0},          // non-US hash shares the backslash key
        {231, 1024, 54, 0},                 // unknown modifier bits are ignored
    };
    for (const auto& c : cases) {
        Injector fixture;
        fixture.injector.apply(Input{.kind = InputKind::key, .usage = c.usage, .mods = c.mods}, rect);
        // A key input is a press unless told otherwise, so the release has to say so. It carries
        // the same flags as the press.
        fixture.injector.apply(Input{.kind = InputKind::key, .usage = c.usage, .down = false, .mods = c.mods},
                               rect);
        const auto keys = fixture.keys();
        ASSERT_EQ(keys.size(), 2u) << c.usage;
        EXPECT_EQ(keys[0], (KeyEvent{c.code, true, c.flags, {}})) << c.usage;
        EXPECT_EQ(keys[1], (KeyEvent{c.code, false, c.flags, {}})) << c.usage;
    }
}

TEST(InputInjector, UnknownUsagesAndMissingFieldsPostNothing) {
    Injector fixture;
    // These sit at the edges and in the gaps of the key table, where an off-by-one would show.
    // 65536 + 4 would turn into the valid usage 4 if it were narrowed to 16 bits before the
    // lookup.
    for (std::int64_t usage : {0, 3, 101, 102, 112, 134, 136, 143, 146, 223, 232, 65536 + 4, -4}) {
        fixture.injector.apply(Input{.kind = InputKind::key, .usage = usage}, rect);
    }
    fixture.injector.apply(Input{.kind = InputKind::key}, rect);
    fixture.injector.apply(Input{.kind = InputKind::text}, rect);
    fixture.injector.apply(Input{.kind = InputKind::text, .text = ""}, rect);
    EXPECT_TRUE(fixture.sink.events.empty());
}

// Ties two tables together: a key code added to the HID table also needs an entry behind
// linuxKeyCode. The size counts usages, not distinct codes, since usages such as 49 and 50 share
// code 42.
TEST(InputInjector, HidKeyTableHasEveryListedUsage) {
    EXPECT_EQ(hidKeyTable().size(), 118u);
    for (const auto& [usage, code] : hidKeyTable()) {
        EXPECT_TRUE(linuxKeyCode(code)) << "usage " << usage << " key " << code << " has no key to press";
    }
}

// Unlocked, a character is sent as text on key code 0; locked, it is sent as the keystroke the
// layout map gives, with shift pressed and released around a capital. Tab, CR, LF and backspace
// are real keys in both states. A character is what a reader sees as one, so CR LF, a joined emoji
// or a letter with its accent makes a single press and release.
TEST(InputInjector, TextIsTypedByCharacter) {
    const KeyEvent tabDown{48, true, 0, {}}, tabUp{48, false, 0, {}};
    // Press and release both carry the text. Key code 0 is also the A key, so an empty text field
    // is what tells a real A keystroke from typed text.
    auto unicode = [](std::u16string text) {
        return std::vector<KeyEvent>{{0, true, 0, text}, {0, false, 0, text}};
    };
    auto join = [](std::initializer_list<std::vector<KeyEvent>> parts) {
        std::vector<KeyEvent> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    struct Case {
        const char* name;
        bool locked;
        std::string text;
        std::vector<KeyEvent> expected;
    } cases[] = {
        {"unlocked", false, "a\tb", join({unicode(u"a"), {tabDown, tabUp}, unicode(u"b")})},
        {"locked",
         true,
         "a\tb",
         {{0, true, 0, {}}, {0, false, 0, {}}, tabDown, tabUp, {11, true, 0, {}}, {11, false, 0, {}}}},
        {"locked capital",
         true,
         "A",
         {{56, true, 0x20000, {}}, {0, true, 0x20000, {}}, {0, false, 0x20000, {}}, {56, false, 0, {}}}},
        {"locked outside the map", true, "!", unicode(u"!")},
        {"CR LF is one character", false, "\r\n", unicode(u"\r\n")},
        {"CR alone", true, "\r", {{36, true, 0, {}}, {36, false, 0, {}}}},
        {"LF and backspace",
         false,
         "\n\b",
         {{36, true, 0, {}}, {36, false, 0, {}}, {51, true, 0, {}}, {51, false, 0, {}}}},
        {"family emoji", false, "\U0001F468\u200D\U0001F469\u200D\U0001F467",
         unicode(u"\U0001F468\u200D\U0001F469\u200D\U0001F467")},
        {"combining accent", false, "e\u0301", unicode(u"e\u0301")},
        {"invalid UTF-8 replaced", false, "\xff", unicode(u"\uFFFD")},
        {"text after a NUL is kept, the NUL is not typed", false, std::string("a\0b\0", 4),
         join({unicode(u"a"), unicode(u"b")})},
    };
    for (const auto& c : cases) {
        Injector fixture;
        fixture.locked = c.locked;
        fixture.injector.apply(Input{.kind = InputKind::text, .text = c.text}, rect);
        EXPECT_EQ(fixture.keys(), c.expected) << c.name;
    }
}

// 50,000 pairs are 100,000 characters and so 200,000 events. The accented letter takes two bytes
// in UTF-8, so counting bytes would give a different total.
TEST(InputInjector, LongTextIsTypedWhole) {
    Injector fixture;
    std::string text;
    for (int i = 0; i < 50000; ++i) {
        text += "a\u00e9";
    }
    fixture.injector.apply(Input{.kind = InputKind::text, .text = text}, rect);
    const auto keys = fixture.keys();
    ASSERT_EQ(keys.size(), 200000u);
    EXPECT_EQ(keys[2].unicode, u"\u00e9");
    EXPECT_EQ(keys.back(), (KeyEvent{0, false, 0, u"\u00e9"}));
}

// Records what the sink was asked to prepare, and says only `ready` characters are ready each time.
class PreparingSink final : public InputSink {
public:
    void post(const InputEvent& event) override { events.push_back(event); }
    // The result is how many characters from the front may be typed now; the caller asks again for
    // the rest.
    std::size_t prepareCharacters(std::span<const std::u16string> characters) override {
        asked.push_back(characters.size());
        return std::min(ready, characters.size());
    }
    std::size_t ready = 10;
    std::vector<std::size_t> asked;
    std::vector<InputEvent> events;
};

TEST(InputInjector, LongTextIsTypedInSlicesThatGiveTheQueueBack) {
    Testing::ManualExecutor queue;
    PreparingSink sink;
    // More than the whole text, so the slice size is the limit here and not the sink.
    sink.ready = 1000;
    InputInjector injector(sink, {.now = {},
                                  .doubleClickInterval = {},
                                  .isScreenLocked = {},
                                  .keyboardLayoutMap = {},
                                  .queue = &queue});
    injector.apply(Input{.kind = InputKind::text, .text = std::string(200, 'x')}, rect);
    injector.apply(Input{.kind = InputKind::key, .usage = 0x04, .down = true}, rect);
    EXPECT_EQ(sink.events.size(), 2 * InputInjector::charactersPerSlice);
    // The unfinished text and the key waiting behind it.
    EXPECT_EQ(injector.pendingInputs(), 2u);
    // Other work posted meanwhile runs before the text is done.
    std::size_t typedWhenOtherWorkRan = 0;
    // This task must see more than the first slice but less than the full 400 events, which holds
    // only if the injector gives the queue back between slices and does not type the remainder in
    // one go.
    queue.post([&] { typedWhenOtherWorkRan = sink.events.size(); });
    queue.runPending();
    EXPECT_GT(typedWhenOtherWorkRan, 2 * InputInjector::charactersPerSlice);
    EXPECT_LT(typedWhenOtherWorkRan, 400u);
    ASSERT_EQ(sink.events.size(), 401u);
    // The key pressed after the text arrives after all of it.
    EXPECT_EQ(std::get<KeyEvent>(sink.events.back()).keyCode, 0);
    // The typed characters also have key code 0, so the empty text is what proves that this is the
    // key.
    EXPECT_TRUE(std::get<KeyEvent>(sink.events.back()).unicode.empty());
    EXPECT_EQ(std::get<KeyEvent>(sink.events[399]).unicode, u"x");
    EXPECT_EQ(injector.pendingInputs(), 0u);
}

// With 10 ready at a time, 25 characters go as 10, 10 and 5, so the sink is asked about 25, then
// 15, then 5.
TEST(InputInjector, TypesOnlyWhatTheSinkHasReady) {
    Testing::ManualExecutor queue;
    PreparingSink sink;
    InputInjector injector(sink, {.now = {},
                                  .doubleClickInterval = {},
                                  .isScreenLocked = {},
                                  .keyboardLayoutMap = {},
                                  .queue = &queue});
    injector.apply(Input{.kind = InputKind::text, .text = std::string(25, 'y')}, rect);
    queue.runPending();
    EXPECT_EQ(sink.asked, (std::vector<std::size_t>{25, 15, 5}));
    EXPECT_EQ(sink.events.size(), 50u);
}

// A desktop that follows a thousand characters a second.
class PacedSink final : public InputSink {
public:
    void post(const InputEvent& event) override { events.push_back(event); }
    // One character per millisecond, so a slice of n characters earns the next slice a wait of n
    // milliseconds.
    double charactersPerSecond() const override { return 1000; }
    std::vector<InputEvent> events;
};

TEST(InputInjector, TextGoesNoFasterThanTheSinksDesktopFollowsAndKeysDoNotWaitForIt) {
    Testing::ManualExecutor queue;
    PacedSink sink;
    InputInjector injector(sink, {.now = {},
                                  .doubleClickInterval = {},
                                  .isScreenLocked = {},
                                  .keyboardLayoutMap = {},
                                  .queue = &queue});
    const std::size_t slice = InputInjector::charactersPerSlice;
    injector.applyTo(Input{.kind = InputKind::text, .text = std::string(4 * slice, 'x')}, {}, {.source = 1});
    EXPECT_EQ(sink.events.size(), 2 * slice) << "the first slice goes at once";
    // Runs what is due without moving the clock, so the second slice has to stay back.
    queue.runPending();
    EXPECT_EQ(sink.events.size(), 2 * slice) << "the next one waits its time";
    // Order is kept within a source, not between them: this key overtakes text that is still
    // waiting, whereas in the slicing test above, text and key come from the same source and the
    // key waits.
    injector.applyTo(Input{.kind = InputKind::key, .usage = 0x05}, {}, {.source = 2});
    EXPECT_EQ(sink.events.size(), 2 * slice + 1) << "another source's key waited for the text's pace";
    // One millisecond short of the slice's time, then exactly on it, to pin the moment the second
    // slice goes out.
    queue.advance(std::chrono::milliseconds(slice - 1));
    EXPECT_EQ(sink.events.size(), 2 * slice + 1);
    queue.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(sink.events.size(), 4 * slice + 1);
    // Covers the last two slices. Four slices are 8 * slice events, and the other source's key
    // adds one.
    queue.advance(std::chrono::milliseconds(3 * slice));
    EXPECT_EQ(sink.events.size(), 8 * slice + 1);
    EXPECT_EQ(injector.pendingInputs(), 0u);
}

TEST(InputInjector, TextIsCutAtItsLimitWithOneLogLine) {
    // Created before the input is applied so that it can catch the line logged during the call.
    Testing::LogLines logs;
    Injector fixture;
    fixture.injector.apply(
        Input{.kind = InputKind::text, .text = std::string(InputInjector::maxTextCharacters + 7, 'z')}, rect);
    EXPECT_EQ(fixture.keys().size(), 2 * InputInjector::maxTextCharacters);
    EXPECT_EQ(logs.matching("Input: text").size(), 1u);
}

TEST(InputInjector, LockedTypingWithAnEmptyMapFallsBackToUnicode) {
    Injector fixture;
    fixture.locked = true;
    // The fixture returns its map by reference, so the injector sees it empty. With no keystroke
    // to look up, "a" goes out as text even though the screen is locked.
    fixture.layout.clear();
    fixture.injector.apply(Input{.kind = InputKind::text, .text = "a"}, rect);
    EXPECT_EQ(fixture.keys(), (std::vector<KeyEvent>{{0, true, 0, u"a"}, {0, false, 0, u"a"}}));
}

TEST(InputInjector, ReleaseButtonsLetsGoOfEverythingHeld) {
    Injector fixture;
    fixture.injector.releaseButtons(rect);
    EXPECT_TRUE(fixture.sink.events.empty());

    // Pressed at the corner and with right before left, so the checks below can tell that the
    // releases use neither the old position nor the order of pressing.
    fixture.injector.apply(Input{.kind = InputKind::down, .x = 0, .y = 0, .b = 1}, rect);
    fixture.injector.apply(Input{.kind = InputKind::down, .x = 0, .y = 0}, rect);
    fixture.injector.apply(Input{.kind = InputKind::key, .usage = 225}, rect);  // left shift, never released
    fixture.sink.events.clear();
    const ScreenRect other{0, 0, 200, 100};
    // Everything held is let go at the centre of the rectangle passed in, (100, 50), left button
    // first, then right, then keys. The shift release carries no flags.
    fixture.injector.releaseButtons(other);
    ASSERT_EQ(fixture.sink.events.size(), 3u);
    EXPECT_EQ(std::get<MouseEvent>(fixture.sink.events[0]),
              (MouseEvent{MouseEventType::leftUp, {100, 50}, 0, 1}));
    EXPECT_EQ(std::get<MouseEvent>(fixture.sink.events[1]),
              (MouseEvent{MouseEventType::rightUp, {100, 50}, 1, 1}));
    EXPECT_EQ(std::get<KeyEvent>(fixture.sink.events[2]), (KeyEvent{56, false, 0, {}}));
    for (const auto& button : fixture.injector.buttons()) {
        EXPECT_FALSE(button.down);
    }
    fixture.sink.events.clear();
    // The first call also forgot what was held, so calling again posts nothing.
    fixture.injector.releaseButtons(other);
    EXPECT_TRUE(fixture.sink.events.empty());
}

}  // namespace
}  // namespace Pravio
