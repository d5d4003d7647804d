/*
 * Checks how cursor pictures and pointer positions get from an X server to the host. The tests act
 * as an X client: they put a cursor on a window that fills the screen, move the pointer and flush,
 * then wait until the reader or the watch shows the change. The first test drives a CursorWatch
 * whose callbacks fill two vectors on a queue playing the main queue, and reads them by posting
 * work to that same queue. The second compares the reader's picture pixel by pixel with one the
 * test drew itself. Results arrive some time after the request, so the checks poll with a time
 * limit.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <xcb/render.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "host/control/CursorWatch.h"
#include "host/x11/X11CursorReader.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/SerialQueue.h"
#include "support/PNGSize.h"
#include "support/x11/WatchTestProcess.h"

namespace Pravio::X11 {
namespace {

using namespace std::chrono_literals;

// Glyphs of the X cursor font.
constexpr std::uint16_t watchGlyph = 150;
constexpr std::uint16_t handGlyph = 60;

using Testing::pngSize;

// The X cursor font stores each shape with its mask in the next glyph, so the mask here is `glyph
// + 1`: 60 is drawn through 61. The colours are black on white. The font can be closed at once,
// because the server keeps what the cursor needs.
xcb_cursor_t glyphCursor(X11Connection& x, std::uint16_t glyph) {
    xcb_connection_t* c = x.get();
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_glyph_cursor(c, cursor, font, font, glyph, glyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    xcb_close_font(c, font);
    return cursor;
}

// Runs `work` on `queue` and gives back what it returns.
template <class Work>
auto answer(SerialQueue& queue, Work work) {
    // The caller blocks until the queue has run the work, so calling this from `queue` itself
    // would never return. `set_value` needs a value, which is why callers with nothing to tell
    // return true.
    std::promise<decltype(work())> result;
    queue.post([&] { result.set_value(work()); });
    return result.get_future().get();
}

// Whether `done` holds within a few seconds.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tried before the clock is looked at, so it runs at least once, and it may
    // be called many times, about every 5 ms for up to 10 seconds. It must therefore be harmless
    // to repeat.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The watch as the host runs it: its owner on a thread marked as the main queue's, where any
// question to the X server ends the test, and the ticks on the watch's own queue.
TEST(X11CursorReader, CursorChangesAndPointerMovesReachTheWatchOffTheMainQueue) {
    WatchTesting::PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb didn't start";
    auto x = X11Connection::open(display.name().c_str());
    ASSERT_TRUE(x);
    std::shared_ptr<X11CursorReader> reader = X11CursorReader::open(display.name().c_str());
    ASSERT_TRUE(reader);

    xcb_connection_t* c = x->get();
    const xcb_window_t window = xcb_generate_id(c);
    // The cursor goes on a window as large as the screen, so wherever the pointer is moved it
    // stays over that window and shows this cursor.
    const std::uint32_t values[] = {glyphCursor(*x, watchGlyph)};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, x->screen()->width_in_pixels,
                      x->screen()->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_CURSOR, values);
    xcb_map_window(c, window);
    // With no source window the move is unconditional, and with the root as destination 321, 123
    // are screen coordinates.
    xcb_warp_pointer(c, XCB_NONE, x->root(), 0, 0, 0, 0, 321, 123);
    // xcb only buffers requests. Without the flush the server might not see the window or the move
    // while the test waits for them.
    x->flush();

    SerialQueue main("test.main");
    // Touched on `main` only.
    std::vector<CursorShape> shapes;
    std::vector<ScreenPoint> points;
    std::shared_ptr<CursorWatch> watch;
    // The mark is set from inside the queue, because it must apply to the thread that runs the
    // queue's work and not to the test's thread. The callbacks are set before `start`, so the
    // first report cannot be missed.
    answer(main, [&] {
        BlockingCall::markMainThread();
        watch = CursorWatch::make(main, reader);
        watch->onShape = [&](const CursorShape& shape) { shapes.push_back(shape); };
        watch->onTick = [&](ScreenPoint p) { points.push_back(p); };
        watch->start();
        return true;
    });

    const auto onMain = [&](const std::function<bool()>& check) { return answer(main, check); };
    // Polls from the test's thread but runs every check on `main`, so the vectors are not read
    // while a callback is adding to them.
    const auto until = [&](const std::function<bool()>& check) {
        return eventually([&] { return onMain(check); });
    };
    ASSERT_TRUE(until([&] { return !points.empty() && points.back() == ScreenPoint{321, 123}; }));
    // Asked on the test's thread, off the main queue, for what the watch should have found.
    const auto current = [&] {
        const auto cursor = reader->currentCursor();
        return cursor ? makeCursorShape(*cursor) : std::nullopt;
    };
    std::optional<CursorShape> watchShape;
    // Both sides are sampled again each round, because the watch may lag behind the reader. The
    // watch must hold the shape and must also have reported it last through `onShape`.
    ASSERT_TRUE(eventually([&] {
        watchShape = current();
        return watchShape && onMain([&] {
                   return watch->shape() == watchShape && !shapes.empty() && shapes.back() == watchShape;
               });
    }));

    const std::uint32_t hand[] = {glyphCursor(*x, handGlyph)};
    xcb_change_window_attributes(c, window, XCB_CW_CURSOR, hand);
    x->flush();
    // Waits for two things: the reader no longer gives the first shape, and the watch has caught
    // up with what the reader gives now.
    ASSERT_TRUE(eventually([&] {
        const auto now = current();
        return now != watchShape && onMain([&] { return watch->shape() == now; });
    }));
    answer(main, [&] {
        EXPECT_EQ(shapes.back(), watch->shape());
        for (const auto& shape : shapes) {
            EXPECT_GT(shape.width, 0);
            // The PNG is drawn at three times the shape's own size: a shape of 16 by 16 must come
            // with a PNG of 48 by 48. The hot spot stays in the shape's own units, so it is
            // compared with the unscaled size.
            EXPECT_EQ(pngSize(shape.png), std::make_pair(static_cast<std::uint32_t>(shape.width * 3),
                                                         static_cast<std::uint32_t>(shape.height * 3)));
            EXPECT_LE(shape.hotX, shape.width);
            EXPECT_LE(shape.hotY, shape.height);
        }
        return true;
    });

    xcb_warp_pointer(c, XCB_NONE, x->root(), 0, 0, 0, 0, 700, 450);
    x->flush();
    // `back()` needs no check for an empty vector here: an earlier wait proved that there is a
    // point, and nothing removes points.
    ASSERT_TRUE(until([&] { return points.back() == ScreenPoint{700, 450}; }));
    EXPECT_EQ(answer(main, [&] { return watch->pointerLocation(); }), (ScreenPoint{700, 450}));

    // Stopped, it tells nothing; started again, it tells where the pointer is now, once.
    const std::size_t told = answer(main, [&] {
        // The second `stop` checks that stopping twice does no harm. The size is taken in the same
        // piece of work, so it is the count right after stopping.
        watch->stop();
        watch->stop();
        return points.size();
    });
    xcb_warp_pointer(c, XCB_NONE, x->root(), 0, 0, 0, 0, 50, 60);
    x->flush();
    // The test first makes sure the server has carried out the move. Otherwise an unchanged count
    // could just mean that the move had not arrived yet, not that the stopped watch kept quiet.
    ASSERT_TRUE(eventually([&] {
        return reader->pointerLocation() == ScreenPoint{50, 60};
    })) << "the reader, asked off the main queue, sees the move";
    // The size is read before `start` within one piece of work, so no report from the restarted
    // watch can slip into it. The second `start` must not cause a second report.
    const std::size_t toldWhileStopped = answer(main, [&] {
        const std::size_t size = points.size();
        watch->start();
        watch->start();
        return size;
    });
    EXPECT_EQ(toldWhileStopped, told);
    ASSERT_TRUE(until([&] { return points.back() == ScreenPoint{50, 60}; }));
    answer(main, [&] {
        // The pointer rested at 50, 60 while the watch started twice, yet that point may appear
        // just once.
        EXPECT_EQ(std::count(points.begin(), points.end(), ScreenPoint{50, 60}), 1);
        // The watch is let go on its owner's queue, while the vectors its callbacks write to still
        // exist.
        watch.reset();
        return true;
    });
}

// An ARGB cursor made from known pixels through RENDER, so what the reader returns can be checked
// against the test's own numbers rather than against the reader itself.
xcb_cursor_t argbCursor(X11Connection& x, int width, int height, const std::vector<std::uint32_t>& pixels,
                        int hotX, int hotY) {
    xcb_connection_t* c = x.get();
    // A picture needs a format chosen from the server's own list. The caller gets XCB_NONE if the
    // list cannot be fetched or holds no suitable format.
    Reply<xcb_render_query_pict_formats_reply_t> formats(
        xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats) {
        return XCB_NONE;
    }
    xcb_render_pictformat_t argb = 0;
    for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem;
         xcb_render_pictforminfo_next(&it)) {
        const auto& d = it.data->direct;
        // Accepts 32-bit direct colour with alpha in the top byte, then red, green and blue, which
        // is the layout of the test's 0xAARRGGBB numbers. With another order the colours would
        // come back swapped. If several formats match, the last one is used.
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
    // A graphics context works only with drawables of the depth it was made for. It is therefore
    // made from the 32-bit pixmap and not from the root window, whose depth may differ.
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // The length is in bytes: 5 by 4 pixels are 20 numbers, so 80 bytes. Rows of 32-bit pixels
    // need no padding, so the vector can be sent as it is.
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, height, 0, 0, 0, 32,
                  static_cast<std::uint32_t>(pixels.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(pixels.data()));
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, argb, 0, nullptr);
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_render_create_cursor(c, cursor, picture, hotX, hotY);
    // The picture, context and pixmap are needed only until the cursor is created. The server
    // handles a connection's requests in order, so they can be freed right after it.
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
            // Row 1, column 2 gives 0xFF503C33: red is 2 * 40 = 0x50 and green is 1 * 60 = 0x3C.
            // The largest values, 160 and 180, still fit in a byte. Full alpha means that
            // premultiplying would not change the colours.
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
    // Tries for about two seconds until a picture of the expected size appears; before that the
    // reader may still give the server's earlier cursor. If it never comes, the last answer is
    // kept and the assertions below report it.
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
        // Rows are found by the stride, because a plane's rows may be longer than their pixels.
        const auto* line =
            reinterpret_cast<const std::uint32_t*>(image->pixels.plane(0) + row * image->pixels.stride(0));
        for (int column = 0; column < width; ++column) {
            // Row 1, column 2 is compared with entry 1 * 5 + 2 = 7 of the test's list.
            EXPECT_EQ(line[column], pixels[row * width + column]) << "row " << row << " column " << column;
        }
    }
}

TEST(X11CursorReader, UnreachableDisplayGivesNone) {
    EXPECT_FALSE(X11CursorReader::open(":986"));
}

}  // namespace
}  // namespace Pravio::X11
