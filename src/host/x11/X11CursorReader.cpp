/*
 * Asks the X server for the cursor's picture and the pointer's place, each with one request and a
 * wait for its reply. open() settles beforehand that XFixes is there and recent enough, so later
 * calls don't check again. Both calls answer none when no reply comes, and the picture also when
 * its size and its data disagree.
 */
#include "host/x11/X11CursorReader.h"

#include <xcb/xfixes.h>

#include <cstring>
#include <string>

#include "shared/base/BlockingCall.h"
#include "shared/base/Log.h"

namespace Pravio::X11 {

std::unique_ptr<X11CursorReader> X11CursorReader::open(const char* display) {
    auto connection = X11Connection::open(display);
    if (!connection || !connection->hasExtension(&xcb_xfixes_id)) {
        return nullptr;
    }
    // XFixes answers nothing until the client has said which version it speaks.
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        connection->get(), xcb_xfixes_query_version(connection->get(), 4, 0), nullptr));
    // The server may settle on a lower version than the 4 we offer; cursor images need no more
    // than 2.
    if (!version || version->major_version < 2) {
        return nullptr;
    }
    return std::unique_ptr<X11CursorReader>(new X11CursorReader(std::move(connection)));
}

std::optional<CursorImage> X11CursorReader::currentCursor() {
    PRAVIO_BLOCKING_CALL("asking the X server for the cursor's image");
    xcb_connection_t* c = connection_->get();
    Reply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    const int width = reply->width;
    const int height = reply->height;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
    // The rows below are copied by width and height, so the reply must hold at least that many
    // pixels or the copy would run past its end. The product is taken as long: two 16-bit sizes
    // can reach 4,294,836,225, more than an int holds.
    if (width <= 0 || height <= 0 || static_cast<long>(width) * height > length) {
        // Logged once per reader, as a caller that keeps asking would otherwise fill the log with
        // the same line.
        if (!loggedBadImage_) {
            log("Cursor: the X server gave a " + std::to_string(width) + " x " + std::to_string(height) +
                " cursor image with " + std::to_string(length) + " pixels");
            loggedBadImage_ = true;
        }
        return std::nullopt;
    }
    // Premultiplied ARGB words, which in memory are cairo's ARGB32 (B G R A on little-endian).
    const std::uint32_t* words = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    CursorImage image{.width = static_cast<double>(width),
                      .height = static_cast<double>(height),
                      .hotX = static_cast<double>(reply->xhot),
                      .hotY = static_cast<double>(reply->yhot),
                      .pixels = PixelBuffer::make(PixelFormat::bgra, width, height)};
    // Row by row, because the buffer's stride may be wider than the picture while the reply's rows
    // lie end to end. For a cursor 24 wide, row 2 starts at word 48 and takes 96 bytes.
    for (int y = 0; y < height; ++y) {
        std::memcpy(image.pixels.plane(0) + static_cast<std::size_t>(y) * image.pixels.stride(0),
                    words + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width) * 4);
    }
    return image;
}

std::optional<ScreenPoint> X11CursorReader::pointerLocation() {
    PRAVIO_BLOCKING_CALL("asking the X server where the pointer is");
    xcb_connection_t* c = connection_->get();
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), nullptr));
    if (!reply) {
        return std::nullopt;
    }
    // Relative to the root window's corner, so the point covers the whole X screen and not one
    // monitor.
    return ScreenPoint{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
}

}  // namespace Pravio::X11
