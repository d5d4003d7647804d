/*
 * Streams from a synthetic source are run on a hand-advanced executor, so seconds of ticking pass
 * without waiting. The fixture builds a source on a shared host, hooks a recorder to its callbacks
 * and starts it; after that, frames arrive only as a test advances the clock. Input and window
 * actions go to the host, and their effect is read back from the pixels of recorded frames or from
 * the recorded stop reasons.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "host/base/PNG.h"
#include "host/synthetic/SyntheticRenderer.h"
#include "host/synthetic/SyntheticSource.h"
#include "support/ManualExecutor.h"
#include "support/host/SyntheticTestSupport.h"

namespace Pravio {
namespace {

using namespace SyntheticTesting;
using namespace std::chrono_literals;

// The callbacks keep a bare pointer to the recorder, so it must stay in place for as long as an
// attached source may call them.
struct Recorder {
    std::vector<PixelBuffer> frames;
    std::vector<std::string> stops;

    void attach(SyntheticSource& source) {
        source.onFrame = [this](PixelBuffer buffer) { frames.push_back(std::move(buffer)); };
        source.onStopped = [this](std::string reason) { stops.push_back(std::move(reason)); };
    }
};

struct SyntheticSourceTest : ::testing::Test {
    Testing::ManualExecutor main;
    std::shared_ptr<SyntheticHost> host = SyntheticHost::make(std::nullopt);
    Recorder recorder;

    // Attaches the recorder before starting, so no early frame or stop is missed. The completion
    // handler refers to a local variable, which works because start is expected to call it before
    // returning.
    std::shared_ptr<SyntheticSource> started(std::optional<std::uint32_t> windowID, int fps,
                                             SyntheticSource::Size size) {
        auto source = SyntheticSource::make(main, host, windowID, fps, size);
        recorder.attach(*source);
        bool completed = false;
        source->start([&](std::error_code error) {
            EXPECT_FALSE(error);
            completed = true;
        });
        EXPECT_TRUE(completed);  // at once, not from the queue
        return source;
    }
};

TEST_F(SyntheticSourceTest, TicksAtTheAskedRateUpTo30) {
    struct Case {
        int asked;
        int ticking;
    };
    // A request for 60 is held to 30, and 0 is raised to 1.
    for (const Case c : {Case{60, 30}, Case{12, 12}, Case{30, 30}, Case{0, 1}}) {
        // The recorder is shared by all the cases, so the counts must begin again from zero.
        recorder.frames.clear();
        auto source = started(std::nullopt, c.asked, {64, 36});
        EXPECT_EQ(source->fps(), c.ticking);
        // Advancing by nothing runs what is already due, which is how the first frame gets out.
        main.advance(0ms);
        EXPECT_EQ(recorder.frames.size(), 1u) << "the first frame comes at once";
        main.advance(1s);
        // One at 0 and one every 1/fps up to and including 1 s (give or take a rounding at 1 s).
        EXPECT_NEAR(static_cast<double>(recorder.frames.size()), c.ticking + 1, 1) << c.asked;
        // The tick equals the number of frames delivered, so the frame at index n was drawn for
        // tick n.
        EXPECT_EQ(source->tick(), static_cast<std::int64_t>(recorder.frames.size()));
        source->stop();
        const std::size_t count = recorder.frames.size();
        main.advance(1s);
        EXPECT_EQ(recorder.frames.size(), count) << "nothing after stop";
    }
    EXPECT_TRUE(recorder.stops.empty());
}

TEST_F(SyntheticSourceTest, FramesAreFullyDrawnAtTheStreamSize) {
    // Fractions of a pixel are cut off: 1000.7 by 500.2 becomes 1000 by 500.
    auto source = started(std::nullopt, 30, {1000.7, 500.2});
    main.advance(0ms);
    main.advance(2s);
    ASSERT_GE(recorder.frames.size(), 60u);
    for (const std::size_t index : {std::size_t{0}, std::size_t{60}}) {
        const PixelBuffer& frame = recorder.frames[index];
        EXPECT_EQ(frame.width(), 1000);
        EXPECT_EQ(frame.height(), 500);
        EXPECT_EQ(frame.format(), PixelFormat::bgra);
        // Bar at 0 on frame 0, at half the width on frame 60; opaque throughout.
        const RGB bar = colourFromHSB(0.7, 0.8, 1);
        // The bar crosses in 120 ticks, so tick 60 puts it at 60 / 120 × 1000 = 500. It is 1000 /
        // 60, about 16, wide and 0.04 × 500 = 20 high, so the sample 3 in and 5 up from the bottom
        // lies inside it.
        const int barX = index == 0 ? 0 : 500;
        EXPECT_TRUE(near(pixel(frame, barX + 3, 495), colour255(bar.red, bar.green, bar.blue))) << index;
        EXPECT_EQ(pixel(frame, 999, 0).a, 255);
    }
    // For a person to look at: one frame of the built-in display.
    if (const char* output = std::getenv("PRAVIO_TEST_OUTPUT")) {
        const auto png = pngData(recorder.frames[0]);
        ASSERT_TRUE(png);
        writeFile(fs::path(output) / "synthetic-display.png", *png);
    }
}

TEST_F(SyntheticSourceTest, ClosedWindowStopsTheStreamAtTheNextTick) {
    auto source = started(102, 30, {320, 200});
    main.advance(100ms);
    const std::size_t before = recorder.frames.size();
    ASSERT_GT(before, 0u);
    // This changes only the host; the source notices when it next ticks, reports the reason once
    // and ends.
    host->applyWindowAction("close", 102);
    main.advance(1s);
    EXPECT_EQ(recorder.frames.size(), before) << "no frame after the window went";
    EXPECT_EQ(recorder.stops, std::vector<std::string>{"windowClosed"});
    EXPECT_FALSE(source->isRunning());
}

TEST_F(SyntheticSourceTest, WindowStreamShowsInputAndGoneHostStopsSilently) {
    auto source = started(101, 30, {900, 600});
    host->applyInput(Input{.kind = InputKind::text, .text = "milk, eggs"}, 101, 1);
    host->applyInput(Input{.kind = InputKind::scroll, .dy = 0.5}, 101, 1);
    // No release follows, so the window is still pressed when the first frame is drawn. The
    // position is a fraction of the size: 0.25 × 900 = 225 and 0.5 × 600 = 300.
    host->applyInput(Input{.kind = InputKind::down, .x = 0.25, .y = 0.5}, 101, 1);
    main.advance(0ms);
    ASSERT_EQ(recorder.frames.size(), 1u);
    // Radius max(600 / 40, 8) = 15 at (225, 300), red while pressed.
    EXPECT_TRUE(near(pixel(recorder.frames[0], 225, 300), {255, 59, 48, 255}));
    if (const char* output = std::getenv("PRAVIO_TEST_OUTPUT")) {
        writeFile(fs::path(output) / "synthetic-window.png", pngData(recorder.frames[0]).value_or(Bytes{}));
    }

    // Drops the fixture's reference to the host. Unlike a closed window, a host that has gone
    // gives no stop reason.
    host.reset();
    main.advance(1s);
    EXPECT_EQ(recorder.frames.size(), 1u);
    EXPECT_TRUE(recorder.stops.empty());
}

TEST_F(SyntheticSourceTest, SourceGoneMeansTimerDoesNothing) {
    // The returned pointer dies at the end of this statement, while the executor may still hold
    // the scheduled tick, which must then draw nothing.
    started(std::nullopt, 30, {64, 36});  // dropped at once
    main.advance(1s);
    EXPECT_TRUE(recorder.frames.empty());
}

}  // namespace
}  // namespace Pravio
