/*
 * Steps a cursor watch tick by tick and checks when it reads the cursor, what it reports and how a
 * cursor is drawn into a PNG shape. The watch reads a scripted source on one manual queue and
 * tells its findings on another, so a test can stop or drop it between the two. `settle` runs what
 * is already queued, while `ticks` also moves the reading queue's clock one interval at a time.
 * Shapes and pointer positions are collected by the fixture's callbacks, and tests compare their
 * counts before and after a change.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <cstring>
#include <memory>

#include "host/control/CursorWatch.h"
#include "support/ManualExecutor.h"
#include "support/PNGSize.h"

namespace Pravio {
namespace {

// A cursor and pointer the test sets; what the X reader gives is covered under Xvfb.
class ScriptedCursor final : public CursorSource {
public:
    std::optional<CursorImage> cursor;
    std::optional<ScreenPoint> point = ScreenPoint{10, 20};
    // Tells how often the watch looked, whether or not it found anything new, which the reported
    // shapes alone can't show.
    int cursorReads = 0;

    std::optional<CursorImage> currentCursor() override {
        ++cursorReads;
        return cursor;
    }
    std::optional<ScreenPoint> pointerLocation() override { return point; }
};

// The bitmap is at least 1 by 1 even when the size asked for is zero or less. A cursor made with 0
// by 0 therefore has pixels and fails for its size, not for a missing bitmap.
CursorImage solidCursor(int width, int height, std::uint32_t argb, double hotX = 1, double hotY = 2) {
    CursorImage image{
        .width = static_cast<double>(width),
        .height = static_cast<double>(height),
        .hotX = hotX,
        .hotY = hotY,
        .pixels = PixelBuffer::make(PixelFormat::bgra, std::max(width, 1), std::max(height, 1))};
    for (int y = 0; y < image.pixels.height(); ++y) {
        // Rows are reached through the stride because a row may take more bytes than its pixels
        // need.
        auto* row = reinterpret_cast<std::uint32_t*>(image.pixels.plane(0) + y * image.pixels.stride(0));
        std::fill_n(row, image.pixels.width(), argb);
    }
    return image;
}

using Testing::pngSize;

// A cursor whose bitmap is the shape's own picture (straight RGBA back to premultiplied BGRA).
CursorImage cursorOfShape(const CursorShape& shape) {
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(shape.png.c_str(), &length), &g_free);
    // Declared after `png` so that it is freed first: the decoder reads from that buffer without
    // copying it, so the buffer has to outlive the context.
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    spng_set_png_buffer(ctx.get(), png.get(), length);
    spng_ihdr header{};
    spng_get_ihdr(ctx.get(), &header);
    std::vector<std::uint8_t> rgba(std::size_t(header.width) * header.height * 4);
    spng_decode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8, 0);
    // The size stays in points while the bitmap has the PNG's pixels. An 8 by 8 shape thus gives a
    // 24 by 24 bitmap, three pixels per point.
    CursorImage image{.width = shape.width,
                      .height = shape.height,
                      .hotX = shape.hotX,
                      .hotY = shape.hotY,
                      .pixels = PixelBuffer::make(PixelFormat::bgra, int(header.width), int(header.height))};
    for (int y = 0; y < int(header.height); ++y) {
        std::uint8_t* out = image.pixels.plane(0) + y * image.pixels.stride(0);
        for (int x = 0; x < int(header.width); ++x) {
            const std::uint8_t* in = &rgba[(std::size_t(y) * header.width + x) * 4];
            const unsigned alpha = in[3];
            // Swaps red and blue and multiplies by alpha, adding 127 to round to the nearest
            // value. With alpha 128 a channel of 200 becomes (25600 + 127) / 255 = 100; with alpha
            // 255 it stays exactly 200.
            out[x * 4 + 0] = std::uint8_t((in[2] * alpha + 127) / 255);
            out[x * 4 + 1] = std::uint8_t((in[1] * alpha + 127) / 255);
            out[x * 4 + 2] = std::uint8_t((in[0] * alpha + 127) / 255);
            out[x * 4 + 3] = std::uint8_t(alpha);
        }
    }
    return image;
}

// The ticks run on a queue of their own; both queues are driven by hand.
struct Fixture {
    Testing::ManualExecutor main;
    Testing::ManualExecutor reads;
    std::shared_ptr<ScriptedCursor> source = std::make_shared<ScriptedCursor>();
    std::shared_ptr<CursorWatch> watch = CursorWatch::make(main, reads, source);
    std::vector<CursorShape> shapes;
    std::vector<ScreenPoint> points;

    Fixture() {
        watch->onShape = [this](const CursorShape& shape) { shapes.push_back(shape); };
        watch->onTick = [this](ScreenPoint p) { points.push_back(p); };
    }
    // What is asked of the reads queue is done there, and what it found reaches the main queue.
    void settle() {
        // The order matters: reading queues its findings on the main queue, so running that one
        // first would leave them undelivered.
        reads.runPending();
        main.runPending();
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            // Advances one interval per round and lets the main queue run in between, so each
            // tick's findings are told before the next tick.
            reads.advance(CursorWatch::interval);
            main.runPending();
        }
    }
};

TEST(CursorWatch, MakeCursorShapeDrawsThreePixelsPerPoint) {
    struct Case {
        double width, height;
        std::uint32_t pngWidth, pngHeight;
    };
    const Case cases[] = {{1, 1, 3, 3}, {16, 16, 48, 48}, {24, 32, 72, 96}, {10.5, 7.3, 31, 21}};
    for (const auto& c : cases) {
        CursorImage cursor = solidCursor(16, 16, 0xFF102030, 3, 4);
        cursor.width = c.width;
        cursor.height = c.height;
        const auto shape = makeCursorShape(cursor);
        ASSERT_TRUE(shape) << c.width;
        EXPECT_EQ(pngSize(shape->png), std::make_pair(c.pngWidth, c.pngHeight)) << c.width;
        EXPECT_EQ(shape->width, c.width);
        EXPECT_EQ(shape->height, c.height);
        EXPECT_EQ(shape->hotX, 3);
        EXPECT_EQ(shape->hotY, 4);
        EXPECT_EQ(shape->png.find('\n'), std::string::npos);
    }
    // Sizes that give no shape: zero, negative, too small for one pixel (0.2 times 3 is 0.6, which
    // drops to 0) and too large.
    for (const auto& [w, h] : {std::pair{0.0, 5.0}, {5.0, -1.0}, {0.2, 0.2}, {5000.0, 10.0}}) {
        CursorImage cursor = solidCursor(4, 4, 0xFFFFFFFF);
        cursor.width = w;
        cursor.height = h;
        EXPECT_FALSE(makeCursorShape(cursor)) << w << " x " << h;
    }
    EXPECT_FALSE(makeCursorShape(CursorImage{.width = 4, .height = 4, .hotX = 0, .hotY = 0, .pixels = {}}));
}

TEST(CursorWatch, StandardArrowRenders) {
    const auto shape = makeCursorShape(standardArrowCursor());
    ASSERT_TRUE(shape);
    EXPECT_EQ(pngSize(shape->png), std::make_pair(3u * static_cast<std::uint32_t>(shape->width),
                                                  3u * static_cast<std::uint32_t>(shape->height)));
    EXPECT_GT(shape->hotX, 0);
    EXPECT_LT(shape->hotX, 3);
}

// The cursor is looked at on ticks 1, 4, 7 and 10. A change made after tick 1 is therefore found
// at tick 4, the unchanged cursor is seen again at 7, and the new hot spot at 10.
TEST(CursorWatch, ShapeIsLookedAtEveryThirdTickAndOnlyChangesAreTold) {
    Fixture f;
    f.source->cursor = solidCursor(8, 8, 0xFF000000);
    f.watch->start();
    f.settle();
    ASSERT_EQ(f.shapes.size(), 1u) << "the first tick runs at once";
    EXPECT_EQ(f.watch->shape(), f.shapes[0]);
    EXPECT_EQ(f.source->cursorReads, 1);

    f.source->cursor = solidCursor(8, 8, 0xFFFFFFFF);
    f.ticks(2);  // ticks 2 and 3 don't look
    EXPECT_EQ(f.shapes.size(), 1u);
    f.ticks(1);  // tick 4 does
    ASSERT_EQ(f.shapes.size(), 2u);
    EXPECT_EQ(f.source->cursorReads, 2);
    EXPECT_EQ(f.watch->ticks(), 4);

    f.ticks(3);
    EXPECT_EQ(f.shapes.size(), 2u) << "the same cursor again";
    f.source->cursor = solidCursor(8, 8, 0xFFFFFFFF, 5, 5);
    f.ticks(3);
    ASSERT_EQ(f.shapes.size(), 3u) << "a new hot spot is a new shape";
    EXPECT_EQ(f.shapes[2].hotX, 5);
}

TEST(CursorWatch, ADifferentCursorThatLooksTheSameIsNotTold) {
    Fixture f;
    f.source->cursor = solidCursor(8, 8, 0xFFFF0000);
    f.watch->start();
    f.settle();
    ASSERT_EQ(f.shapes.size(), 1u);
    // Another cursor whose bitmap is exactly the picture the first one was drawn as: a new image
    // to look at, but the same shape to tell.
    f.source->cursor = cursorOfShape(f.shapes[0]);
    f.ticks(3);
    // The second read shows that the watch did look at the new cursor, so the missing report comes
    // from comparing the drawn shapes and not from skipping the look.
    EXPECT_EQ(f.source->cursorReads, 2);
    EXPECT_EQ(f.shapes.size(), 1u);
}

TEST(CursorWatch, AFailedRenderingIsRetriedAndNothingIsTold) {
    Fixture f;
    f.source->cursor = solidCursor(0, 0, 0);
    f.watch->start();
    f.settle();
    // Six more ticks bring looks at ticks 4 and 7, three with the first one. The failures don't
    // stop the watch: the good cursor set further down is told at tick 13.
    f.ticks(6);
    EXPECT_TRUE(f.shapes.empty());
    EXPECT_FALSE(f.watch->shape());
    EXPECT_EQ(f.source->cursorReads, 3) << "the key of a cursor we couldn't render isn't kept";
    f.source->cursor.reset();
    f.ticks(3);
    EXPECT_TRUE(f.shapes.empty());
    f.source->cursor = solidCursor(4, 4, 0xFF00FF00);
    f.ticks(3);
    EXPECT_EQ(f.shapes.size(), 1u);
}

// Each axis is compared on its own with the position last reported, and exactly 0.25 isn't enough.
// The first step moves 0.2 on both axes, about 0.28 diagonally, and stays quiet. The second is
// only 0.1 and 0.2 from that step but 0.3 from the reported x of 10, so it is told.
TEST(CursorWatch, MovesBeyondAQuarterPointAreReported) {
    Fixture f;
    f.watch->start();
    f.settle();
    struct Step {
        ScreenPoint to;
        bool reported;
    };
    const Step steps[] = {{{10.2, 20.2}, false},  {{10.3, 20}, true}, {{10.3, 20.26}, true},
                          {{10.3, 20.26}, false}, {{0, 0}, true},     {{-0.25, 0.25}, false}};
    ASSERT_EQ(f.points.size(), 1u);
    EXPECT_EQ(f.points[0], (ScreenPoint{10, 20}));
    for (const auto& step : steps) {
        const auto before = f.points.size();
        f.source->point = step.to;
        f.ticks(1);
        EXPECT_EQ(f.points.size() - before, step.reported ? 1u : 0u) << step.to.x << "," << step.to.y;
    }
    f.source->point.reset();
    f.ticks(3);
    // The quiet move to -0.25, 0.25 didn't change the stored location, and neither do ticks on
    // which the source has no pointer.
    EXPECT_EQ(f.watch->pointerLocation(), (ScreenPoint{0, 0}));
}

// Stopping keeps the tick count and the shape: the count goes on from 1 to 2. The position is told
// again after a restart although the pointer hasn't moved, and `reportPositionOnNextTick` asks for
// the same while running.
TEST(CursorWatch, StopAndRestart) {
    Fixture f;
    f.source->cursor = solidCursor(8, 8, 0xFF000000);
    f.watch->start();
    f.watch->start();
    f.settle();
    EXPECT_EQ(f.watch->ticks(), 1) << "start is idempotent";
    f.watch->stop();
    f.ticks(10);
    EXPECT_EQ(f.watch->ticks(), 1) << "no ticks while stopped";
    f.watch->start();
    f.settle();
    EXPECT_EQ(f.watch->ticks(), 2);
    EXPECT_EQ(f.points.size(), 2u) << "the first tick after a restart reports the position";
    EXPECT_EQ(f.shapes.size(), 1u) << "the kept shape isn't told again";
    f.watch->reportPositionOnNextTick();
    f.ticks(1);
    EXPECT_EQ(f.points.size(), 3u);
}

TEST(CursorWatch, WhatTheTicksFoundBeforeAStopIsNotTold) {
    Fixture f;
    f.source->cursor = solidCursor(8, 8, 0xFF000000);
    f.watch->start();
    f.settle();
    ASSERT_EQ(f.shapes.size(), 1u);
    ASSERT_EQ(f.points.size(), 1u);
    // The ticks find a new cursor and a move, and the stop comes before the main queue hears of it.
    f.source->cursor = solidCursor(8, 8, 0xFFFFFFFF);
    f.source->point = ScreenPoint{300, 200};
    // Runs ticks 2 to 4 on the reading queue without letting the main queue run. Three are needed
    // because the cursor isn't looked at again before tick 4.
    f.reads.advance(CursorWatch::interval * 3);
    f.watch->stop();
    f.main.runPending();
    EXPECT_EQ(f.shapes.size(), 1u);
    EXPECT_EQ(f.points.size(), 1u);
    EXPECT_FALSE(f.watch->isRunning());
    ASSERT_TRUE(f.watch->shape());
    EXPECT_EQ(f.watch->shape(), makeCursorShape(*f.source->cursor))
        << "the greeting's shape is the cursor now";
    // The stop holds back the callbacks but not the state: shape and location already have what
    // the ticks found.
    EXPECT_EQ(f.watch->pointerLocation(), (ScreenPoint{300, 200}));
    f.ticks(6);
    EXPECT_EQ(f.points.size(), 1u);
}

TEST(CursorWatch, TimerDoesNothingOnceTheWatchIsGone) {
    Fixture f;
    f.watch->start();
    f.settle();
    std::weak_ptr<CursorWatch> weak = f.watch;
    // Drops the last strong reference while the timer is still scheduled. The ticks that follow
    // must find the watch gone and report nothing.
    f.watch.reset();
    EXPECT_TRUE(weak.expired()) << "the timer holds the watch weakly";
    f.ticks(5);
    EXPECT_EQ(f.points.size(), 1u);
}

}  // namespace
}  // namespace Pravio
