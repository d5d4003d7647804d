#include <glib.h>
#include <gtest/gtest.h>
#include <spng.h>

#include <thread>

#include "WatchTestProcess.h"
#include "host/control/CursorWatch.h"
#include "host/x11/X11CursorReader.h"
#include "support/ManualExecutor.h"
#include "support/PNGSize.h"

namespace Pravio::X11 {
namespace {

using namespace std::chrono_literals;

// Glyphs of the X cursor font.
constexpr std::uint16_t watchGlyph = 150;
constexpr std::uint16_t handGlyph = 60;

using Testing::pngSize;

xcb_cursor_t glyphCursor(X11Connection& x, std::uint16_t glyph) {
    xcb_connection_t* c = x.get();
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_glyph_cursor(c, cursor, font, font, glyph, glyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    xcb_close_font(c, font);
    return cursor;
}

// Ticks the watch on the fake clock until `done`, for at most a few seconds of real time.
bool tickUntil(Testing::ManualExecutor& main, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        main.advance(CursorWatch::interval);
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(X11CursorReader, CursorChangesAndPointerMovesReachTheWatch) {
    WatchTesting::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb didn't start";
    auto x = X11Connection::open(display.name().c_str());
    ASSERT_TRUE(x);
    std::shared_ptr<X11CursorReader> reader = X11CursorReader::open(display.name().c_str());
    ASSERT_TRUE(reader);

    xcb_connection_t* c = x->get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {glyphCursor(*x, watchGlyph)};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, x->screen()->width_in_pixels,
                      x->screen()->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_CURSOR, values);
    xcb_map_window(c, window);
    xcb_warp_pointer(c, XCB_NONE, x->root(), 0, 0, 0, 0, 321, 123);
    x->flush();

    Testing::ManualExecutor main;
    auto watch = CursorWatch::make(main, reader);
    std::vector<CursorShape> shapes;
    std::vector<ScreenPoint> points;
    watch->onShape = [&](const CursorShape& shape) { shapes.push_back(shape); };
    watch->onTick = [&](ScreenPoint p) { points.push_back(p); };
    watch->start();

    ASSERT_TRUE(tickUntil(main, [&] { return !points.empty() && points.back() == ScreenPoint{321, 123}; }));
    std::this_thread::sleep_for(100ms);
    const auto current = [&] {
        const auto cursor = reader->currentCursor();
        return cursor ? makeCursorShape(*cursor) : std::nullopt;
    };
    const auto watchShape = current();
    ASSERT_TRUE(watchShape);
    ASSERT_TRUE(tickUntil(main, [&] { return watch->shape() == watchShape; }));
    ASSERT_EQ(shapes.back(), watchShape);

    const std::uint32_t hand[] = {glyphCursor(*x, handGlyph)};
    xcb_change_window_attributes(c, window, XCB_CW_CURSOR, hand);
    x->flush();
    ASSERT_TRUE(tickUntil(main, [&] { return watch->shape() != watchShape && watch->shape() == current(); }));
    EXPECT_EQ(shapes.back(), watch->shape());
    for (const auto& shape : shapes) {
        ASSERT_GT(shape.width, 0);
        EXPECT_EQ(pngSize(shape.png), std::make_pair(static_cast<std::uint32_t>(shape.width * 3),
                                                     static_cast<std::uint32_t>(shape.height * 3)));
        EXPECT_LE(shape.hotX, shape.width);
        EXPECT_LE(shape.hotY, shape.height);
    }

    xcb_warp_pointer(c, XCB_NONE, x->root(), 0, 0, 0, 0, 700, 450);
    x->flush();
    ASSERT_TRUE(tickUntil(main, [&] { return points.back() == ScreenPoint{700, 450}; }));
    EXPECT_EQ(watch->pointerLocation(), (ScreenPoint{700, 450}));
}

TEST(X11CursorReader, UnreachableDisplayGivesNone) {
    EXPECT_FALSE(X11CursorReader::open(":986"));
}

}  // namespace
}  // namespace Pravio::X11
