#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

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
    bool usesSharedMemory() const { return useShm_; }

private:
    bool ensureSegment(std::size_t bytes);
    void releaseSegment();
    bool supportedDepth(std::uint8_t depth) const;

    X11Connection& connection_;
    bool useShm_ = false;
    std::uint32_t segment_ = 0;  // xcb id, 0 when none is attached
    int shmID_ = -1;
    std::uint8_t* memory_ = nullptr;
    std::size_t capacity_ = 0;
    Reply<xcb_get_image_reply_t> lastReply_;  // holds GetImage pixels while they are in use
};

}  // namespace Pravio::X11
