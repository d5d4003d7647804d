/*
 * Drives the window operations against a live X server and window manager. Each test opens windows
 * of its own, describes one as a ControlledWindow with the frame the server reports, runs an
 * operation on it and checks the outcome through the control or through the events the window
 * itself received. The window manager works on its own time, so outcomes that depend on it are
 * polled with eventually or awaited with waitFor before they are checked. A target is a snapshot:
 * once the window has moved or changed size it has to be captured again, because windows are found
 * by their frame.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "host/control/WindowOperations.h"
#include "host/x11/X11WindowControl.h"
#include "support/x11/ControlTestWindow.h"

namespace Pravio::X11 {
namespace {

using Testing::ControlTestWindow;
using Testing::eventually;

class X11WindowControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture is built anew for each test, so each has its own control. A fatal failure
        // here keeps the test body from running, which lets the bodies use the pointer unchecked.
        control = X11WindowControl::open();
        ASSERT_TRUE(control) << "these tests run under scripts/testenv, which starts Xvfb";
    }

    // The window as the catalog would hand it over.
    ControlledWindow captured(ControlTestWindow& window, const std::string& title) {
        // The frame is read back instead of taken from the requested position, since the window
        // manager may have put the window elsewhere. If it can't be read the test is marked failed
        // but goes on with an empty rectangle.
        const auto frame = windowBounds(*control, window.id());
        EXPECT_TRUE(frame);
        // The test windows belong to this very process, so its own process id is the one the
        // lookup has to match.
        return {window.id(), static_cast<std::int32_t>(getpid()), frame.value_or(ScreenRect{}), title};
    }

    bool fullScreen(ControlTestWindow& window) {
        // Asks the test window for its state instead of control->flag, so that the check doesn't
        // rest on the code under test.
        const auto state = window.netState();
        return std::find(state.begin(), state.end(), window.connection().atom("_NET_WM_STATE_FULLSCREEN")) !=
               state.end();
    }

    std::unique_ptr<X11WindowControl> control;
};

TEST_F(X11WindowControlTest, FindsItsWindowByFrameAndTitle) {
    ControlTestWindow window({.x = 300, .y = 200, .title = "Pravio find"});
    const ControlledWindow target = captured(window, "Pravio find");
    EXPECT_EQ(axWindow(*control, target), window.id());
    EXPECT_EQ(control->title(window.id()), "Pravio find");
    ScreenRect away = target.frame;
    // Process and title still match here, so a frame 20 pixels off must be enough to rule the
    // window out.
    away.x += 20;
    EXPECT_EQ(findAXWindow(*control, target.pid.value(), "Pravio find", away), std::nullopt);
    // Now title and frame are right and the process id alone is wrong: all three have to agree.
    EXPECT_EQ(findAXWindow(*control, target.pid.value() + 100000, "Pravio find", target.frame), std::nullopt);
}

TEST_F(X11WindowControlTest, FitsInsideTheVisibleFrame) {
    ControlTestWindow window({.x = 2000, .y = 300, .width = 400, .height = 300, .title = "Pravio fit"});
    const ScreenRect visible = control->screens().at(0).visibleFrame;
    // Where the test needs it, whatever the window manager's placement made of the position hint.
    setAXFrame(*control, window.id(), {2000, 300, 400, 300});
    // Captured after the move, as the frame from before it would no longer find the window.
    ControlledWindow target = captured(window, "Pravio fit");
    ASSERT_EQ(target.frame, (ScreenRect{2000, 300, 400, 300}));

    // Wider than the window may go on the right: moved left, and the frame read back is the applied one.
    auto change = fitWindow(*control, target, 900, 400);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->first, target.frame);
    // On a screen 2560 wide without panels, a window at x 2000 and 900 wide would end at 2900, so
    // it moves left to 2560 - 900 = 1660. From y 300 a height of 400 still fits, so y stays.
    EXPECT_EQ(change->second, (ScreenRect{visible.maxX() - 900, target.frame.y, 900, 400}));
    EXPECT_EQ(windowBounds(*control, window.id()), change->second);

    // Already that size and place: untouched, its frame twice.
    target.frame = change->second;
    change = fitWindow(*control, target, 900, 400);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->first, target.frame);
    EXPECT_EQ(change->second, target.frame);

    // Larger than the visible frame: exactly the visible frame.
    change = fitWindow(*control, target, 99999, 99999);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->second, visible);
}

TEST_F(X11WindowControlTest, VisibleFrameLeavesOutPanels) {
    ControlTestWindow panel({.x = 0,
                             .y = 0,
                             .width = 2560,
                             .height = 60,
                             .title = "Pravio panel",
                             .type = "_NET_WM_WINDOW_TYPE_DOCK",
                             .strutTop = 60});
    // The window manager works out the free area from the panel's strut some time after the panel
    // appears, so the new value is waited for.
    ASSERT_TRUE(eventually([&] { return control->screens().at(0).visibleFrame.y == 60; }));
    const ScreenFrames screen = control->screens().at(0);
    EXPECT_EQ(screen.frame, (ScreenRect{0, 0, 2560, 1440}));
    // The panel takes 60 of the 1440 rows from the top, which leaves 1380 starting at y 60.
    EXPECT_EQ(screen.visibleFrame, (ScreenRect{0, 60, 2560, 1380}));

    ControlTestWindow window({.x = 100, .y = 300, .title = "Pravio under panel"});
    // A height of 5000 can't fit anywhere, so the window moves up from y 300 and is cut to the
    // visible height. It has to stop at the panel's lower edge, not at the top of the screen.
    const auto change = fitWindow(*control, captured(window, "Pravio under panel"), 800, 5000);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->second.y, 60);
    EXPECT_EQ(change->second.height, 1380);
}

TEST_F(X11WindowControlTest, FullScreenTogglesAndIsNeverFitted) {
    ControlTestWindow window({.title = "Pravio full"});
    const ControlledWindow target = captured(window, "Pravio full");
    performWindowAction(*control, "fullScreen", target);
    // The window manager may state full screen before the window has its new frame; the window
    // is found by the frame the catalog hands over, so that must be the screen's.
    const ScreenRect screen = control->screens().at(0).frame;
    ASSERT_TRUE(
        eventually([&] { return fullScreen(window) && windowBounds(*control, window.id()) == screen; }));
    // The window now fills the screen, so the target taken before would no longer match it by
    // frame.
    const ControlledWindow filled = captured(window, "Pravio full");
    EXPECT_FALSE(fitWindow(*control, filled, 400, 300));
    // The same action name leads back out: it toggles the state rather than setting it.
    performWindowAction(*control, "fullScreen", filled);
    EXPECT_TRUE(eventually([&] { return !fullScreen(window); }));
}

TEST_F(X11WindowControlTest, MinimizeIconifies) {
    ControlTestWindow window({.title = "Pravio minimize"});
    // The flag is optional. Comparing with false also fails when the state is unknown, which
    // EXPECT_FALSE would let pass.
    EXPECT_EQ(control->flag(window.id(), WindowFlag::minimized), false);
    // Takes the events from opening the window off the queue, so that the wait below is met by the
    // minimizing alone.
    window.collect();
    performWindowAction(*control, "minimize", captured(window, "Pravio minimize"));
    // What the window itself sees: the window manager takes it off the screen.
    EXPECT_TRUE(window.waitFor([](const xcb_generic_event_t& event) {
        // The top bit of the type marks events sent by another client, so it is masked off before
        // comparing.
        return (event.response_type & 0x7f) == XCB_UNMAP_NOTIFY;
    })) << "the window was never unmapped";
    EXPECT_TRUE(eventually([&] { return control->flag(window.id(), WindowFlag::minimized) == true; }));
}

TEST_F(X11WindowControlTest, CloseAsksTheWindowAndNeverKillsIt) {
    ControlTestWindow polite({.title = "Pravio close"});
    performWindowAction(*control, "close", captured(polite, "Pravio close"));
    // The predicate ignores the event it is given and asks the window whether the request has
    // come; the result is checked on the next line.
    polite.waitFor([&](const auto&) { return polite.deleteRequested(); });
    EXPECT_TRUE(polite.deleteRequested());
    EXPECT_TRUE(windowBounds(*control, polite.id())) << "asked to close, the window decides; it still exists";

    // This window doesn't offer to be closed by request. The action then has to do nothing, rather
    // than fall back on ending the client.
    ControlTestWindow closeless({.x = 700, .title = "Pravio no close", .acceptsDelete = false});
    performWindowAction(*control, "close", captured(closeless, "Pravio no close"));
    closeless.collect();
    EXPECT_FALSE(closeless.deleteRequested());
    EXPECT_TRUE(windowBounds(*control, closeless.id()));
    // The server drops the connection of a client that is killed, so an error on the window's own
    // connection would give that away.
    EXPECT_FALSE(xcb_connection_has_error(closeless.connection().get())) << "the client was killed";
}

TEST_F(X11WindowControlTest, FocusBringsTheWindowForward) {
    ControlTestWindow back({.x = 300, .y = 300, .title = "Pravio back"});
    ControlTestWindow front({.x = 900, .y = 300, .title = "Pravio front"});
    const ControlledWindow other = captured(front, "Pravio front");
    // The front window gets the focus first, so that the back one is known to be without it before
    // the action under test.
    performWindowAction(*control, "focus", other);
    ASSERT_TRUE(eventually([&] { return isFocusedWindow(*control, other, other.frame); }));
    const ControlledWindow target = captured(back, "Pravio back");
    EXPECT_FALSE(isFocusedWindow(*control, target, target.frame));
    // Empties the queue, since focus events from the time the windows opened would satisfy the
    // wait below.
    back.collect();
    performWindowAction(*control, "focus", target);
    // What the window itself sees: the keyboard focus arrives.
    EXPECT_TRUE(back.waitFor([](const xcb_generic_event_t& event) {
        return (event.response_type & 0x7f) == XCB_FOCUS_IN;
    })) << "the window never got the focus";
    EXPECT_TRUE(eventually([&] { return isFocusedWindow(*control, target, target.frame); }));
    EXPECT_EQ(control->flag(back.id(), WindowFlag::main), true);
    // An action other than focus, aimed at the other window, must not take the focus away from
    // this one.
    performWindowAction(*control, "zoom", other);
    EXPECT_TRUE(isFocusedWindow(*control, target, target.frame));
}

TEST_F(X11WindowControlTest, WindowAtAPointSkipsFloatingWindows) {
    ControlTestWindow ordinary({.x = 400, .y = 400, .width = 400, .height = 300, .title = "Pravio ordinary"});
    // Requested at 450 to 550 both ways, the palette lies inside the ordinary window, which spans
    // 400 to 800 by 400 to 700, and is kept above it.
    ControlTestWindow palette({.x = 450,
                               .y = 450,
                               .width = 100,
                               .height = 100,
                               .title = "Pravio palette",
                               .type = "_NET_WM_WINDOW_TYPE_UTILITY",
                               .above = true});
    const auto paletteFrame = windowBounds(*control, palette.id());
    const auto ordinaryFrame = windowBounds(*control, ordinary.id());
    ASSERT_TRUE(paletteFrame && ordinaryFrame);
    // The palette is the topmost window at its own centre, yet the answer is the ordinary window
    // beneath it.
    EXPECT_EQ(windowNumberAt(*control, {paletteFrame->midX(), paletteFrame->midY()}), ordinary.id());
    // Five pixels in from the lower right corner the palette doesn't reach, so this is the plain
    // case for comparison.
    EXPECT_EQ(windowNumberAt(*control, {ordinaryFrame->maxX() - 5, ordinaryFrame->maxY() - 5}),
              ordinary.id());
}

TEST_F(X11WindowControlTest, VanishedWindowsAnswerNothing) {
    ControlTestWindow window({.title = "Pravio gone"});
    const ControlledWindow target = captured(window, "Pravio gone");
    window.destroy();
    // The window is destroyed over its own connection, so the control may still see it for a
    // moment.
    EXPECT_TRUE(eventually([&] { return !windowBounds(*control, target.windowID); }));
    EXPECT_FALSE(axWindow(*control, target));
    EXPECT_FALSE(fitWindow(*control, target, 400, 300));
    // These actions return nothing; the test asks only that they cope with a target that no longer
    // exists.
    for (const char* action : {"focus", "close", "minimize", "fullScreen"}) {
        performWindowAction(*control, action, target);
    }
    // The calls from here on take the window id directly, without the lookup by frame, and have to
    // report the failure themselves.
    EXPECT_FALSE(control->setPosition(target.windowID, {10, 10}));
    EXPECT_FALSE(control->pressClose(target.windowID));
    // This checks that the optional is empty: a vanished window has no known state, which is
    // different from a state of false.
    EXPECT_FALSE(control->flag(target.windowID, WindowFlag::fullScreen));
}

}  // namespace
}  // namespace Pravio::X11
