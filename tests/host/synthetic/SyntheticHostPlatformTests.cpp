#include <gtest/gtest.h>

#include <optional>

#include "host/control/InputInjector.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "host/synthetic/SyntheticSource.h"
#include "support/ManualExecutor.h"
#include "support/ScopedVariable.h"
#include "support/ScratchDirectory.h"
#include "support/host/SyntheticTestSupport.h"

namespace Pravio {
namespace {

TEST(SyntheticHostPlatform, DrawsAndLaunchesOnTheSyntheticDesktopAndOffersNothingElse) {
    const auto main = std::make_shared<Testing::ManualExecutor>();
    const auto host = SyntheticHost::make(std::nullopt);
    const HostPlatform platform = SyntheticHostPlatform::make(main, host);
    // Its windows' frames are the capture targets; its screen never goes away; it asks no grant.
    EXPECT_EQ(platform.captureTargets(), HostPlatform::CaptureTargets::windowFrames);
    EXPECT_FALSE(platform.screensCanWait());
    EXPECT_FALSE(platform.asksPermissions());
    ASSERT_TRUE(platform.desktop);
    const auto listing = platform.desktop->list().listing;
    ASSERT_TRUE(listing && listing->described);
    EXPECT_EQ(listing->described->windows, host->windowInfos());
    EXPECT_EQ(listing->described->displays, std::vector<DisplayInfo>{host->displayInfo()});
    EXPECT_TRUE(platform.input && platform.input->takesWholeInputs());
    EXPECT_TRUE(platform.windows);
    EXPECT_FALSE(platform.power);
    EXPECT_FALSE(platform.cursor);
    EXPECT_TRUE(platform.fixedCursor);  // the standard arrow stands in for a system cursor
    EXPECT_FALSE(platform.textFocus);
    EXPECT_FALSE(platform.layout);
    ASSERT_TRUE(platform.sources);
    // Its launcher opens a window of a listed application at once, and nothing for another id.
    ASSERT_TRUE(platform.launcher);
    const std::size_t before = host->windows().size();
    std::optional<Launcher::Result> unknown;
    platform.launcher->launch("net.pravio.synthetic.unknown", [&](Launcher::Result r) { unknown = r; });
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->found);
    std::optional<Launcher::Result> started;
    platform.launcher->launch(host->apps().front().id, [&](Launcher::Result r) { started = r; });
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->found && started->settled && !started->error);
    EXPECT_EQ(host->windows().size(), before + 1);
    // Its window actions are carried out at once.
    ASSERT_TRUE(platform.windowActions);
    const std::uint32_t last = host->windows().back()->id;
    EXPECT_TRUE(platform.windowActions->perform("close", last));
    EXPECT_EQ(host->windows().size(), before);
    const std::uint32_t window = host->windows().front()->id;
    for (const Source& source : {Source::ofDisplay(1), Source::ofWindow(window)}) {
        const auto made = std::dynamic_pointer_cast<SyntheticSource>(
            platform.sources->makeFrameSource({.source = source, .rect = {0, 0, 640, 360}}, 24, 640, 360));
        ASSERT_TRUE(made) << source.kind;
        EXPECT_EQ(made->fps(), 24);
    }
}

// Input goes the real desktop's way, through the injector, and reaches the stream's window whole;
// without a window it acts on the display and changes no window.
TEST(SyntheticHostPlatform, InputThroughTheInjectorReachesTheStreamsWindow) {
    const Testing::ScopedVariable quiet("PRAVIO_LOG_INPUT", nullptr);
    SyntheticTesting::LogCapture log;
    const auto host = SyntheticHost::make(std::nullopt);
    const HostPlatform platform =
        SyntheticHostPlatform::make(std::make_shared<Testing::ManualExecutor>(), host);
    InputInjector injector(*platform.input, {});
    const auto notes = host->windows().front();
    const InputTarget toNotes{.rect = {40, 60, 900, 600}, .window = notes->id, .stream = 3};
    injector.applyTo(Input{.kind = InputKind::down, .x = 0.25, .y = 0.5, .b = 0}, toNotes);
    EXPECT_EQ(notes->pointer, (SyntheticWindow::Position{0.25, 0.5}));
    EXPECT_TRUE(notes->pressed);
    injector.applyTo(Input{.kind = InputKind::text, .text = "hello"}, toNotes);
    EXPECT_EQ(notes->typed, "hello");
    EXPECT_EQ(injector.pendingInputs(), 0u);
    // The injector makes no events of whole inputs, so it holds no button to let go of.
    EXPECT_FALSE(injector.buttons()[0].down);
    injector.releaseButtons(toNotes.rect);

    injector.applyTo(Input{.kind = InputKind::text, .text = "x"},
                     InputTarget{.rect = {0, 0, 2560, 1440}, .stream = 4});
    EXPECT_EQ(notes->typed, "hello");
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Synthetic input stream 3: down b0 at 0.250,0.500 → Notes — Shopping list"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Synthetic input stream 4: text (1 characters) → Synthetic Display"),
              lines.end());
}

// Window control sizes windows by number within the display and the minimum, and reads frames.
TEST(SyntheticHostPlatform, WindowControlSizesTheHostsWindows) {
    const auto host = SyntheticHost::make(std::nullopt);
    const HostPlatform platform =
        SyntheticHostPlatform::make(std::make_shared<Testing::ManualExecutor>(), host);
    WindowControl& control = *platform.windows;
    const std::uint32_t notes = host->windows().front()->id;
    struct Case {
        ScreenSize asked;
        ScreenRect expected;
    };
    const Case cases[] = {
        {{800, 500}, {40, 60, 800, 500}},
        {{100, 100}, {40, 60, 320, 240}},
        {{9000, 9000}, {40, 60, 2560, 1440}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(control.setSize(notes, c.asked));
        EXPECT_EQ(control.windowBounds(notes), c.expected) << c.asked.width << "x" << c.asked.height;
    }
    EXPECT_FALSE(control.setSize(987654, {800, 500}));
    EXPECT_EQ(control.windowBounds(987654), std::nullopt);
    const auto screens = control.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame, (ScreenRect{0, 0, 2560, 1440}));
}

}  // namespace
}  // namespace Pravio
