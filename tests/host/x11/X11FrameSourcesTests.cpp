/*
 * Checks how a capture target turns into a frame source. A table of targets, with and without the
 * records of their window and display, goes through three steps: the factory that makes the
 * source, the filter that says what to capture, and the configuration worked out from that filter.
 * For each row the test compares the class of the source, the kind of filter, the crop and the
 * drawing options. Only the objects' types and values are looked at; no frame is asked for.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "host/x11/CaptureConfiguration.h"
#include "host/x11/X11CaptureStream.h"
#include "host/x11/X11DisplayStream.h"
#include "host/x11/X11FrameSources.h"

namespace Pravio::X11 {
namespace {

TEST(X11FrameSources, CapturesWhatTheSourceNamesFromItsRecords) {
    ShareableWindow window;
    window.windowID = 5;
    window.frame = {110, 120, 300, 200};
    // The display starts at 100, 100 and the window at 110, 120. The crop is relative to the
    // display, so it begins at 10, 20.
    const ShareableDisplay display{
        .displayID = 9, .width = 1920, .height = 1080, .frame = {100, 100, 1920, 1080}};
    // This display starts at 1920, -200. A window at 2000, 0 therefore has its crop at 2000 - 1920
    // = 80 and 0 - (-200) = 200; subtracting a negative origin has to add.
    const ShareableDisplay offset{
        .displayID = 3, .width = 1280, .height = 1024, .frame = {1920, -200, 1280, 1024}};
    const ShareableApplication own{42, "pravio.desktop", "Pravio"};
    using Kind = CaptureFilter::Kind;
    // One row of the table. `crop` is the expected source rectangle in the display's coordinates;
    // it is none for a display or a window captured alone, as there is nothing to cut out.
    const struct Case {
        const char* name;
        CaptureTarget target;
        std::optional<Kind> kind;  // none: no source
        std::optional<ScreenRect> crop;
    } cases[] = {
        {"window through its display",
         {.source = Source::ofWindow(5), .rect = window.frame, .window = window, .display = display},
         Kind::windowOnDisplay,
         ScreenRect{10, 20, 300, 200}},
        {"window through a display left of and above the origin",
         {.source = Source::ofWindow(5),
          .rect = {2000, 0, 300.7, 200.2},
          .window = window,
          .display = offset},
         Kind::windowOnDisplay,
         ScreenRect{80, 200, 300.7, 200.2}},
        {"window alone",
         {.source = Source::ofWindow(5), .rect = window.frame, .window = window},
         Kind::window,
         {}},
        {"window without its record", {.source = Source::ofWindow(5), .display = display}, std::nullopt, {}},
        {"display",
         {.source = Source::ofDisplay(9),
          .rect = display.frame,
          .display = display,
          .excludedApplications = {own}},
         Kind::display,
         {}},
        {"display without its record", {.source = Source::ofDisplay(9), .window = window}, std::nullopt, {}},
        {"window kind without a number is a display",
         {.source = {.kind = "window", .display = 9}, .window = window, .display = display},
         Kind::display,
         {}},
        {"other kinds are displays", {.source = {.kind = "screen"}, .display = display}, Kind::display, {}},
    };
    const auto sources = X11FrameSources::make();
    for (const auto& c : cases) {
        const std::shared_ptr<FrameSource> made = sources->makeFrameSource(c.target, 30, 640, 360);
        // The filter is worked out here again from the same target, so that its kind and its
        // excluded applications can be compared directly.
        const std::optional<CaptureFilter> filter = CaptureFilter::of(c.target);
        // A target whose own record is absent must give neither a source nor a filter, even if it
        // carries the other record. The remaining checks read the filter, so the row ends here.
        if (!c.kind) {
            EXPECT_FALSE(made) << c.name;
            EXPECT_FALSE(filter) << c.name;
            continue;
        }
        ASSERT_TRUE(made) << c.name;
        ASSERT_TRUE(filter) << c.name;
        EXPECT_EQ(filter->kind, *c.kind) << c.name;
        // Comparing both casts with the expected kind checks each class in both directions: a
        // display must give a display stream and no capture stream, and either kind of window the
        // reverse.
        EXPECT_EQ(bool(std::dynamic_pointer_cast<X11DisplayStream>(made)), *c.kind == Kind::display)
            << c.name;
        EXPECT_EQ(bool(std::dynamic_pointer_cast<X11CaptureStream>(made)), *c.kind != Kind::display)
            << c.name;
        EXPECT_EQ(filter->excludedApplications, c.target.excludedApplications) << c.name;

        const CaptureConfiguration configuration =
            CaptureConfiguration::of(*filter, c.target.rect, 30, 640, 360);
        // The crop takes its size from the target's rectangle, and fractions are kept: 300.7 by
        // 200.2 must not be rounded.
        EXPECT_EQ(configuration.sourceRect, c.crop) << c.name;
        EXPECT_EQ(configuration.minimumFrameIntervalScale, 30) << c.name;
        EXPECT_EQ(configuration.width, 640) << c.name;
        EXPECT_EQ(configuration.height, 360) << c.name;
        EXPECT_EQ(configuration.queueDepth, 5) << c.name;
        EXPECT_FALSE(configuration.showsCursor) << c.name;
        // A window alone keeps its aspect without its shadow; one cut out of its display lies over
        // black without its children's windows; a display is as it is.
        const bool alone = *c.kind == Kind::window, cut = *c.kind == Kind::windowOnDisplay;
        EXPECT_EQ(configuration.ignoreShadowsSingleWindow, alone) << c.name;
        EXPECT_EQ(configuration.scalesToFit, alone) << c.name;
        EXPECT_EQ(configuration.ignoreShadowsDisplay, cut) << c.name;
        EXPECT_EQ(configuration.opaqueBlackBackground, cut) << c.name;
        EXPECT_EQ(configuration.includeChildWindows, !cut) << c.name;
    }
}

}  // namespace
}  // namespace Pravio::X11
