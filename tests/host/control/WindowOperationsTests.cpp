/*
 * Checks the window functions against an in-memory desktop that answers from a table and writes
 * down the calls it receives. A test fills the table, the listing order and the screens, runs one
 * function, then compares its result and often the exact call log. That log shows what was done,
 * in which order and with which timeout, and also that nothing was done when a request is refused.
 * Cases in loops build a fresh desktop each, so no log or moved frame carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "host/control/WindowOperations.h"

namespace Pravio {
namespace {

// A desktop given as data: windows of one process with their frames, titles and flags.
class TableDesktop final : public WindowControl {
public:
    struct Window {
        ScreenRect frame;
        std::optional<std::string> title;
        bool fullScreen = false;
        bool readable = true;
    };
    bool trusted = true;
    // What each element looks like; order separately decides which elements windows() lists and in
    // what sequence. A window has to be in both to be found by listing.
    std::map<WindowElement, Window> table;
    std::vector<WindowElement> order;
    std::optional<WindowElement> focused;
    std::vector<WindowListEntry> list;
    std::vector<ScreenFrames> displays;
    std::vector<std::string> calls;

    bool isTrusted() override { return trusted; }
    std::optional<std::vector<WindowElement>> windows(std::int32_t pid, double timeout) override {
        // std::to_string prints a double with six decimals, so a timeout of 1 is logged as
        // 1.000000 and 0.3 as 0.300000.
        calls.push_back("windows " + std::to_string(pid) + " " + std::to_string(timeout));
        // Process 42 is the only one that exists here; another id gets nullopt, which differs from
        // a process with an empty window list.
        return pid == 42 ? std::optional(order) : std::nullopt;
    }
    std::optional<WindowElement> focusedWindow(std::int32_t, double timeout) override {
        calls.push_back("focused " + std::to_string(timeout));
        return focused;
    }
    std::optional<ScreenPoint> position(WindowElement w) override {
        // The count comes first because table[w] would insert an empty window for an unknown
        // element.
        if (!table.count(w) || !table[w].readable)
            return std::nullopt;
        return ScreenPoint{table[w].frame.x, table[w].frame.y};
    }
    std::optional<ScreenSize> size(WindowElement w) override {
        if (!table.count(w) || !table[w].readable)
            return std::nullopt;
        return ScreenSize{table[w].frame.width, table[w].frame.height};
    }
    std::optional<std::string> title(WindowElement w) override { return table[w].title; }
    std::optional<bool> flag(WindowElement w, WindowFlag which) override {
        if (which == WindowFlag::fullScreen)
            return table[w].fullScreen;
        return std::nullopt;
    }
    bool setPosition(WindowElement w, ScreenPoint p) override {
        // Logged coordinates are cut to whole points, while the table keeps the full value.
        calls.push_back("position " + std::to_string(w) + " " + std::to_string(int(p.x)) + "," +
                        std::to_string(int(p.y)));
        // The move is really applied, so a later read sees the new frame; setFlag, by contrast,
        // only logs and leaves the table's flags alone.
        table[w].frame.x = p.x;
        table[w].frame.y = p.y;
        return true;
    }
    bool setSize(WindowElement w, ScreenSize s) override {
        calls.push_back("size " + std::to_string(w) + " " + std::to_string(int(s.width)) + "x" +
                        std::to_string(int(s.height)));
        table[w].frame.width = s.width;
        table[w].frame.height = s.height;
        return true;
    }
    bool setFlag(WindowElement w, WindowFlag which, bool value) override {
        // Indexed by the flag's numeric value, so the names must stay in the order of the
        // WindowFlag enumerators.
        const char* names[] = {"fullScreen", "minimized", "main"};
        calls.push_back(std::string(names[int(which)]) + " " + std::to_string(w) + (value ? " on" : " off"));
        return true;
    }
    bool raise(WindowElement w) override {
        calls.push_back("raise " + std::to_string(w));
        return true;
    }
    bool pressClose(WindowElement w) override {
        calls.push_back("close " + std::to_string(w));
        return true;
    }
    bool activate(std::int32_t pid) override {
        calls.push_back("activate " + std::to_string(pid));
        return true;
    }
    std::optional<ScreenRect> windowBounds(std::uint32_t) override { return std::nullopt; }
    std::optional<std::vector<WindowListEntry>> onScreenWindows() override { return list; }
    std::vector<ScreenFrames> screens() override { return displays; }
};

const ScreenRect requested{100, 100, 800, 600};

// The cases pin the score down: a frame's distance in points, less 0.5 when the title matches, has
// to stay under 16. A width of 816 against 800 is 16 off and passes with its title at 15.5, while
// 20 off fails even with it. An empty title equals an empty one, but a missing title earns
// nothing.
TEST(WindowOperations, FindScoresByFrameAndTitle) {
    struct Case {
        const char* name;
        std::vector<std::pair<ScreenRect, std::optional<std::string>>> windows;
        std::string title;
        std::optional<WindowElement> expected;
    } cases[] = {
        {"title breaks a tie", {{{110, 100, 800, 600}, "other"}, {{100, 90, 800, 600}, "Doc"}}, "Doc", 2},
        {"equal scores keep the first", {{{110, 100, 800, 600}, "a"}, {{100, 90, 800, 600}, "b"}}, "Doc", 1},
        {"lowest wins", {{{105, 100, 800, 600}, "a"}, {{101, 100, 800, 600}, "b"}}, "Doc", 2},
        {"20 points away is no candidate", {{{120, 100, 800, 600}, "Doc"}}, "Doc", std::nullopt},
        {"16 points is too far, 15.5 with the title is close",
         {{{116, 100, 800, 600}, "x"}, {{100, 100, 816, 600}, "Doc"}},
         "Doc",
         2},
        {"empty titles match", {{{100, 116, 800, 600}, ""}}, "", 1},
        {"no title matches nothing", {{{100, 116, 800, 600}, std::nullopt}}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        TableDesktop desktop;
        WindowElement id = 1;
        for (const auto& [frame, title] : c.windows) {
            desktop.table[id] = {frame, title};
            // Elements are numbered from 1 in listing order, so an expected value of 2 means the
            // second window of the case.
            desktop.order.push_back(id++);
        }
        EXPECT_EQ(findAXWindow(desktop, 42, c.title, requested), c.expected) << c.name;
    }
}

TEST(WindowOperations, FindSkipsUnreadableAndAsksWithItsTimeout) {
    TableDesktop desktop;
    // This window fits perfectly but can't be read, so the search must pass over it and settle for
    // the second, which is 10 points taller.
    desktop.table[1] = {requested, "Doc", false, false};
    desktop.table[2] = {{100, 100, 800, 610}, "Doc"};
    desktop.order = {1, 2};
    EXPECT_EQ(findAXWindow(desktop, 42, "Doc", requested), 2u);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"windows 42 1.000000"}));
    EXPECT_EQ(findAXWindow(desktop, 7, "Doc", requested), std::nullopt);
}

TEST(WindowOperations, UntrustedDoesNothingButActivate) {
    TableDesktop desktop;
    desktop.trusted = false;
    desktop.table[1] = {requested, "Doc"};
    desktop.order = {1};
    const ControlledWindow window{1, 42, requested, "Doc"};
    EXPECT_FALSE(findAXWindow(desktop, 42, "Doc", requested));
    EXPECT_FALSE(fitWindow(desktop, window, 400, 300));
    for (const char* action : {"focus", "close", "minimize", "fullScreen"}) {
        performWindowAction(desktop, action, window);
    }
    // The single entry comes from "focus", which activates the process without needing trust. Not
    // even a window listing is logged, so trust is checked before the desktop is asked.
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"activate 42"}));
}

TEST(WindowOperations, FitStaysInsideTheVisibleFrame) {
    // Each pair is the full frame, then the visible one. The main screen loses 30 points at the
    // top and 30 at the bottom, the right one 40 at the bottom.
    const ScreenFrames main{{0, 0, 2560, 1440}, {0, 30, 2560, 1380}};
    const ScreenFrames right{{2560, 0, 1920, 1080}, {2560, 0, 1920, 1040}};
    // Size is limited first, then the origin is shifted until the window fits. Going to 1000x700
    // from 2000,1000 gives x = 2560 - 1000 = 1560 and y = 30 + 1380 - 700 = 710. The current
    // frame's midpoint picks the screen: 3000 + 400 = 3400 lies on the right one, so 1600 wide
    // ends at x = 4480 - 1600 = 2880. A width that is NaN leaves the old 800, while zero and
    // negative sizes become 1.
    struct Case {
        const char* name;
        ScreenRect current;
        double width, height;
        ScreenRect expected;
    } cases[] = {
        {"plain resize", {100, 100, 800, 600}, 1000, 700, {100, 100, 1000, 700}},
        {"larger than the visible frame", {100, 100, 800, 600}, 5000, 5000, {0, 30, 2560, 1380}},
        {"moved left and up", {2000, 1000, 800, 600}, 1000, 700, {1560, 710, 1000, 700}},
        {"kept below the top panel", {100, 0, 800, 600}, 800, 500, {100, 30, 800, 500}},
        {"on the second screen", {3000, 500, 800, 600}, 1600, 900, {2880, 140, 1600, 900}},
        {"midpoint on no screen uses the main one", {-900, 100, 800, 600}, 700, 500, {0, 100, 700, 500}},
        {"no size at all is one point", {100, 100, 800, 600}, 0, 0, {100, 100, 1, 1}},
        {"negative sizes are one point", {100, 100, 800, 600}, -50, -1e300, {100, 100, 1, 1}},
        {"infinite is the visible frame", {100, 100, 800, 600}, INFINITY, INFINITY, {0, 30, 2560, 1380}},
        {"not a number keeps the size", {100, 100, 800, 600}, NAN, 500, {100, 100, 800, 500}},
    };
    for (const auto& c : cases) {
        TableDesktop desktop;
        desktop.displays = {main, right};
        desktop.table[1] = {c.current, "Doc"};
        desktop.order = {1};
        const auto change = fitWindow(desktop, {1, 42, c.current, "Doc"}, c.width, c.height);
        ASSERT_TRUE(change) << c.name;
        EXPECT_EQ(change->first, c.current) << c.name;
        EXPECT_EQ(change->second, c.expected) << c.name;
    }
}

TEST(WindowOperations, FitLeavesAFittingWindowAlone) {
    TableDesktop desktop;
    desktop.displays = {{{0, 0, 2560, 1440}, {0, 0, 2560, 1440}}};
    desktop.table[1] = {requested, "Doc"};
    desktop.order = {1};
    // Both sizes are 0.8 points off, which counts as already fitting: the result holds the same
    // frame twice and the log shows the lookup but no setter.
    const auto change = fitWindow(desktop, {1, 42, requested, "Doc"}, 800.8, 599.2);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->first, requested);
    EXPECT_EQ(change->second, requested);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"windows 42 1.000000"}));
}

TEST(WindowOperations, FitChangesAWindowTwoPointsOff) {
    TableDesktop desktop;
    desktop.displays = {{{0, 0, 2560, 1440}, {0, 0, 2560, 1440}}};
    desktop.table[1] = {requested, "Doc"};
    desktop.order = {1};
    // The counterpart of the test above: a difference of 2 points is large enough to be applied.
    const auto change = fitWindow(desktop, {1, 42, requested, "Doc"}, requested.width + 2, requested.height);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->second.width, requested.width + 2);
    EXPECT_NE(std::find(desktop.calls.begin(), desktop.calls.end(), "size 1 802x600"), desktop.calls.end());
}

TEST(WindowOperations, FitSetsPositionSizePositionAndNeverTouchesFullScreen) {
    TableDesktop desktop;
    desktop.table[1] = {requested, "Doc"};
    desktop.order = {1};
    const auto change = fitWindow(desktop, {1, 42, requested, "Doc"}, 5000, 50);  // no screens: unclamped
    ASSERT_TRUE(change);
    EXPECT_EQ(change->second, (ScreenRect{100, 100, 5000, 50}));
    // The position is set both before and after the size, even though it doesn't change here; the
    // comparison fixes the order and number of these calls.
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"windows 42 1.000000", "position 1 100,100",
                                                       "size 1 5000x50", "position 1 100,100"}));
    desktop.table[1].fullScreen = true;
    // The earlier fit left the table at 5000x50, so the current frame is read back to keep the
    // window findable. The refusal then comes from the full screen flag, not from a failed match.
    EXPECT_FALSE(fitWindow(desktop, {1, 42, desktop.table[1].frame, "Doc"}, 400, 300));
    EXPECT_FALSE(fitWindow(desktop, {1, std::nullopt, requested, "Doc"}, 400, 300));
}

TEST(WindowOperations, WindowNumberAtTakesTheFrontOrdinaryWindow) {
    TableDesktop desktop;
    // Listed front to back; each entry is a layer, a frame and a window number, and only layer 0
    // counts as ordinary.
    desktop.list = {
        {25, {0, 0, 2560, 30}, 9},     // a panel
        {3, {150, 150, 100, 100}, 8},  // a floating palette
        {0, {100, 100, 800, 600}, 7},
        {0, {0, 0, 2560, 1440}, 6},
    };
    // At 200,200 the palette is in front but skipped, giving 7, and the panel at 10,10 is skipped
    // for 6. Right and bottom edges are outside: window 7 ends at 100 + 800 = 900 and 100 + 600 =
    // 700, so 900,700 falls through to 6 while half a point less still hits 7.
    const std::pair<ScreenPoint, std::optional<std::uint32_t>> cases[] = {
        {{200, 200}, 7}, {{10, 10}, 6}, {{900, 700}, 6}, {{899.5, 699.5}, 7}, {{3000, 10}, std::nullopt},
    };
    for (const auto& [point, expected] : cases) {
        EXPECT_EQ(windowNumberAt(desktop, point), expected) << point.x << "," << point.y;
    }
}

// The differences of all four frame values are added up and must stay below 8: 3 + 3 + 1 = 7 is
// focused, 4 + 4 = 8 is not. The query uses a shorter timeout than a window listing, 0.3 against
// 1.
TEST(WindowOperations, FocusedWhenWithinEightPoints) {
    struct Case {
        ScreenRect focusedFrame;
        bool expected;
    } cases[] = {{{100, 100, 800, 600}, true}, {{103, 97, 801, 600}, true}, {{104, 100, 804, 600}, false}};
    for (const auto& c : cases) {
        TableDesktop desktop;
        desktop.table[5] = {c.focusedFrame, "Doc"};
        desktop.focused = 5;
        EXPECT_EQ(isFocusedWindow(desktop, {1, 42, requested, "Doc"}, requested), c.expected);
        EXPECT_EQ(desktop.calls, (std::vector<std::string>{"focused 0.300000"}));
    }
    TableDesktop none;
    EXPECT_FALSE(isFocusedWindow(none, {1, 42, requested, "Doc"}, requested));
    EXPECT_FALSE(isFocusedWindow(none, {1, std::nullopt, requested, "Doc"}, requested));
}

// Only "focus" activates the process, and it does so before looking the window up. "fullScreen"
// toggles, so the flag read from the table decides between on and off. Names are case-sensitive,
// and an unknown one such as "Close" returns before any lookup, leaving the log empty.
TEST(WindowOperations, ActionsByName) {
    struct Case {
        const char* action;
        bool fullScreen;
        std::vector<std::string> calls;
    } cases[] = {
        {"focus", false, {"activate 42", "windows 42 1.000000", "main 1 on", "raise 1"}},
        {"close", false, {"windows 42 1.000000", "close 1"}},
        {"minimize", false, {"windows 42 1.000000", "minimized 1 on"}},
        {"fullScreen", false, {"windows 42 1.000000", "fullScreen 1 on"}},
        {"fullScreen", true, {"windows 42 1.000000", "fullScreen 1 off"}},
        {"zoom", false, {}},
        {"Close", false, {}},
    };
    for (const auto& c : cases) {
        TableDesktop desktop;
        desktop.table[1] = {requested, "Doc", c.fullScreen};
        desktop.order = {1};
        performWindowAction(desktop, c.action, {1, 42, requested, "Doc"});
        EXPECT_EQ(desktop.calls, c.calls) << c.action;
    }
}

}  // namespace
}  // namespace Pravio
