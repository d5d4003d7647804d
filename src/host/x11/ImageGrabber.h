#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/base/PixelBufferPool.h"
#include "host/x11/X11Connection.h"

namespace Pravio::X11 {

// Pixels read from a drawable: 4 bytes each, B G R and padding (or alpha for 32-bit windows).
// Valid until the next grab.
struct ImageView {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
};

// Reads rectangles of windows and pixmaps, through a MIT-SHM segment when the server shares
// memory with us (no copy through the socket), else through plain GetImage.
class ImageGrabber {
public:
    explicit ImageGrabber(X11Connection& connection);
    ~ImageGrabber();
    ImageGrabber(const ImageGrabber&) = delete;
    ImageGrabber& operator=(const ImageGrabber&) = delete;

    // None when the drawable is gone, the rectangle leaves it, or its pixels are not 32 bits.
    std::optional<ImageView> grab(xcb_drawable_t drawable, int x, int y, int width, int height);
    // Several rectangles of one drawable, each in a piece of one segment, asked for together so
    // their replies come back in a single wait. None when the server shares no memory with us, or
    // as grab() for any one of them. Valid until the next grab.
    std::optional<std::vector<ImageView>> grabRects(xcb_drawable_t drawable,
                                                    std::span<const xcb_rectangle_t> rects);
    bool usesSharedMemory() const { return useShm_; }

    // BGRA pictures whose memory is a segment shared with the server, so grabInto needs no copy
    // (plain memory when the server shares none). The pictures may outlive this grabber.
    std::shared_ptr<PixelBufferPool> makePool(int width, int height, std::size_t keepFree);
    // Has the server write the picture's whole size, from (x, y) of the drawable, straight into
    // `picture`, every pixel of it. False when the picture's memory is not shared with the server,
    // the drawable is gone or too small, or its pixels are not 32 bits; the picture's content is
    // then undefined. Only the padding byte of each pixel is the server's (alpha for 32-bit
    // windows), not forced opaque. `drawableWidth` bounds reads into a picture's row padding.
    bool grabInto(const PixelBuffer& picture, xcb_drawable_t drawable, int x, int y, int drawableWidth);

private:
    struct Segment {
        std::uint32_t id = 0;
        std::uint8_t* memory = nullptr;
    };
    struct PictureSegments;

    std::optional<Segment> attach(std::size_t bytes);
    bool ensureSegment(std::size_t bytes);
    void releaseSegment();
    bool supportedDepth(std::uint8_t depth) const;

    X11Connection& connection_;
    bool useShm_ = false;
    std::uint32_t segment_ = 0;  // xcb id, 0 when none is attached
    std::uint8_t* memory_ = nullptr;
    std::size_t capacity_ = 0;
    Reply<xcb_get_image_reply_t> lastReply_;  // holds GetImage pixels while they are in use
    std::shared_ptr<PictureSegments> pictures_;
};

}  // namespace Pravio::X11
