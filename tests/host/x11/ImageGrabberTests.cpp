#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/x11/ImageGrabber.h"

namespace Pravio::X11 {
namespace {

// Plain windows of one colour at exact places, out of the window manager's hands.
class ColourWindows {
public:
    explicit ColourWindows(X11Connection& x) : x_(x) {}
    ~ColourWindows() {
        for (xcb_window_t window : windows_) {
            xcb_destroy_window(x_.get(), window);
        }
        x_.flush();
    }
    void add(int x, int y, int width, int height, std::uint32_t colour) {
        const xcb_window_t window = xcb_generate_id(x_.get());
        const std::uint32_t values[] = {colour, 1};
        xcb_create_window(x_.get(), XCB_COPY_FROM_PARENT, window, x_.root(), std::int16_t(x), std::int16_t(y),
                          std::uint16_t(width), std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          x_.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(x_.get(), window);
        windows_.push_back(window);
        free(xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
    }

private:
    X11Connection& x_;
    std::vector<xcb_window_t> windows_;
};

std::uint32_t colourAt(const PixelBuffer& picture, int x, int y) {
    std::uint32_t value;
    std::memcpy(&value, picture.plane(0) + y * picture.stride(0) + x * 4, 4);
    return value & 0xFFFFFF;  // the padding byte is the server's
}

// Pictures the server writes in place: recycled memory full of an earlier picture is overwritten
// in every pixel, rows padded beyond the picture's width keep the neighbour's pixels out of it,
// and where the padding would reach past the drawable the picture is refused, not half written.
TEST(ImageGrabber, WritesWholePicturesInPlace) {
    auto x = X11Connection::open();
    ASSERT_TRUE(x);
    ImageGrabber grabber(*x);
    if (!grabber.usesSharedMemory()) {
        GTEST_SKIP() << "the server shares no memory with us";
    }
    const int screenWidth = x->screen()->width_in_pixels;
    ColourWindows windows(*x);
    windows.add(100, 1300, 150, 100, 0xC01020);
    windows.add(250, 1300, 170, 100, 0x2040F0);  // right of the first: in its padded rows' tail
    windows.add(screenWidth - 150, 700, 150, 100, 0x30A030);

    struct Case {
        int width;
        int x;
        int y;
        std::uint32_t colour;
        bool written;
    };
    const Case cases[] = {
        {150, 100, 1300, 0xC01020, true},                // rows padded to 160 pixels
        {160, 250, 1300, 0x2040F0, true},                // packed rows
        {150, screenWidth - 150, 700, 0x30A030, false},  // the padding would leave the screen
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.width);
        auto pool = grabber.makePool(each.width, 100, 1);
        {
            PixelBuffer stale = pool->acquireForOverwrite();
            std::memset(stale.plane(0), 0xAB, std::size_t(stale.stride(0)) * stale.height());
        }
        PixelBuffer picture = pool->acquireForOverwrite();
        ASSERT_EQ(grabber.grabInto(picture, x->root(), each.x, each.y, screenWidth), each.written);
        if (!each.written) {
            continue;
        }
        for (int row = 0; row < picture.height(); ++row) {
            for (int column = 0; column < picture.width(); ++column) {
                ASSERT_EQ(colourAt(picture, column, row), each.colour) << column << "," << row;
            }
        }
    }
    // Memory of our own is never written by the server.
    PixelBuffer own = PixelBuffer::make(PixelFormat::bgra, 160, 100);
    EXPECT_FALSE(grabber.grabInto(own, x->root(), 0, 0, screenWidth));
}

TEST(ImageGrabber, PicturesOutliveTheGrabber) {
    auto x = X11Connection::open();
    ASSERT_TRUE(x);
    PixelBuffer kept;
    std::shared_ptr<PixelBufferPool> pool;
    {
        ImageGrabber grabber(*x);
        pool = grabber.makePool(64, 32, 2);
        kept = pool->acquireForOverwrite();
        EXPECT_EQ(grabber.grabInto(kept, x->root(), 0, 0, x->screen()->width_in_pixels),
                  grabber.usesSharedMemory());
    }
    std::memset(kept.plane(0), 0x11, std::size_t(kept.stride(0)) * kept.height());
    // Once the grabber is gone new pictures live in the pool's own memory.
    PixelBuffer later = pool->acquireForOverwrite();
    std::memset(later.plane(0), 0x22, std::size_t(later.stride(0)) * later.height());
    kept = PixelBuffer();
    EXPECT_FALSE(xcb_connection_has_error(x->get()));
    free(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
    EXPECT_FALSE(xcb_connection_has_error(x->get()));
}

}  // namespace
}  // namespace Pravio::X11
