#include "host/x11/ImageGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace Pravio::X11 {

ImageGrabber::ImageGrabber(X11Connection& connection) : connection_(connection) {
    if (connection.hasExtension(&xcb_shm_id)) {
        Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection.get(), xcb_shm_query_version(connection.get()), nullptr));
        useShm_ = version != nullptr;
    }
}

ImageGrabber::~ImageGrabber() {
    releaseSegment();
}

void ImageGrabber::releaseSegment() {
    if (segment_) {
        xcb_shm_detach(connection_.get(), segment_);
        xcb_flush(connection_.get());
        segment_ = 0;
    }
    if (memory_) {
        shmdt(memory_);
        memory_ = nullptr;
    }
    capacity_ = 0;
}

bool ImageGrabber::ensureSegment(std::size_t bytes) {
    if (segment_ && capacity_ >= bytes) {
        return true;
    }
    releaseSegment();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        return false;
    }
    void* memory = shmat(id, nullptr, 0);
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const std::uint32_t segment = xcb_generate_id(connection_.get());
    Reply<xcb_generic_error_t> error(
        xcb_request_check(connection_.get(), xcb_shm_attach_checked(connection_.get(), segment, id, 0)));
    // Once the server has attached, the segment needs no name: it goes when both sides detach,
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        shmdt(memory);
        return false;
    }
    segment_ = segment;
    shmID_ = id;
    memory_ = static_cast<std::uint8_t*>(memory);
    capacity_ = bytes;
    return true;
}

bool ImageGrabber::supportedDepth(std::uint8_t depth) const {
    for (auto formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection_.get())); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            return formats.data->bits_per_pixel == 32;
        }
    }
    return false;
}

std::optional<ImageView> ImageGrabber::grab(xcb_drawable_t drawable, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (useShm_ && ensureSegment(bytes)) {
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            connection_.get(),
            xcb_shm_get_image(connection_.get(), drawable, static_cast<std::int16_t>(x),
                              static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                              static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                              0),
            nullptr));
        if (!reply || !supportedDepth(reply->depth) || reply->size < bytes) {
            return std::nullopt;
        }
        return ImageView{memory_, width * 4, width, height, reply->depth};
    }
    lastReply_.reset(xcb_get_image_reply(
        connection_.get(),
        xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        nullptr));
    if (!lastReply_ || !supportedDepth(lastReply_->depth) ||
        static_cast<std::size_t>(xcb_get_image_data_length(lastReply_.get())) < bytes) {
        return std::nullopt;
    }
    return ImageView{xcb_get_image_data(lastReply_.get()), width * 4, width, height, lastReply_->depth};
}

}  // namespace Pravio::X11
