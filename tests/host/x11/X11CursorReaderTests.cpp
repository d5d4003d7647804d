#include <glib.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <xcb/render.h>

#include <thread>
#include <vector>

#include "host/control/CursorWatch.h"
#include "host/x11/X11CursorReader.h"
#include "support/ManualExecutor.h"
#include "support/PNGSize.h"
#include "support/x11/WatchTestProcess.h"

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

// An ARGB cursor made from known pixels through RENDER, so what the reader returns can be checked
// against the test's own numbers rather than against the reader itself.
xcb_cursor_t argbCursor(X11Connection& x, int width, int height, const std::vector<std::uint32_t>& pixels,
                        int hotX, int hotY) {
    xcb_connection_t* c = x.get();
    Reply<xcb_render_query_pict_formats_reply_t> formats(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats) {
        return XCB_NONE;
    }
    xcb_render_pictformat_t argb = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
         xcb_render_pictforminfo_next(&it)) {
        const auto& d = it.data->direct;
        if (it.data->depth == 32 && it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && d.alpha_shift == 24 &&
            d.red_shift == 16 && d.green_shift == 8 && d.blue_shift == 0 && d.alpha_mask == 0xff) {
            argb = it.data->id;
        }
    }
    if (!argb) {
        return XCB_NONE;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 32, pixmap, x.root(), width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, height, 0, 0, 0, 32,
                  static_cast<std::uint32_t>(pixels.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(pixels.data()));
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, argb, 0, nullptr);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_render_create_cursor(c, cursor, picture, hotX, hotY);
    xcb_render_free_picture(c, picture);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    return cursor;
}

TEST(X11CursorReader, ReturnsTheCursorsOwnPixelsAndHotSpot) {
    WatchTesting::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb didn't start";
    auto x = X11Connection::open(display.name().c_str());
    ASSERT_TRUE(x);
    auto reader = X11CursorReader::open(display.name().c_str());
    ASSERT_TRUE(reader);
    // Every pixel different, and a hot spot off the diagonal: swapped axes or repeated rows show.
    constexpr int width = 5, height = 4, hotX = 3, hotY = 1;
    std::vector<std::uint32_t> pixels;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            pixels.push_back(0xFF000000u | std::uint32_t(column * 40) << 16 | std::uint32_t(row * 60) << 8 |
                             0x33);
        }
    }
    const xcb_cursor_t cursor = argbCursor(*x, width, height, pixels, hotX, hotY);
    ASSERT_NE(cursor, XCB_NONE) << "the server offers no ARGB picture format";
    xcb_connection_t* c = x->get();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, x->screen()->width_in_pixels,
                      x->screen()->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_CURSOR, &cursor);
    xcb_map_window(c, window);
    xcb_warp_pointer(c, XCB_NONE, x->root(), 0, 0, 0, 0, 200, 200);
    x->flush();

    std::optional<CursorImage> image;
    for (int attempt = 0; attempt < 100; ++attempt) {
        image = reader->currentCursor();
        if (image && image->width == width && image->height == height) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    EXPECT_EQ(image->hotX, hotX);
    EXPECT_EQ(image->hotY, hotY);
    ASSERT_EQ(image->pixels.width(), width);
    ASSERT_EQ(image->pixels.height(), height);
    for (int row = 0; row < height; ++row) {
        const auto* line =
            reinterpret_cast<const std::uint32_t*>(image->pixels.plane(0) + row * image->pixels.stride(0));
        for (int column = 0; column < width; ++column) {
            EXPECT_EQ(line[column], pixels[row * width + column]) << "row " << row << " column " << column;
        }
    }
}

TEST(X11CursorReader, UnreachableDisplayGivesNone) {
    EXPECT_FALSE(X11CursorReader::open(":986"));
}

}  // namespace
}  // namespace Pravio::X11
