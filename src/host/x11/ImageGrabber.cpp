/*
 * Reads pixels of X drawables into memory, through shared memory where the server offers it.
 * grab() and grabRects() reuse one scratch segment and return views into it, while pictures from
 * makePool() each have a segment of their own that grabInto() lets the server fill directly.
 * Without shared memory, grab() takes the pixels from an ordinary reply, grabRects() gives none
 * and the pool uses its own memory. Views belong to the grabber and hold only until its next grab.
 */
#include "host/x11/ImageGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <mutex>
#include <unordered_map>
#include <vector>

namespace Pravio::X11 {

// The segments behind the pooled pictures. A picture may be let go on any thread, even after the
// grabber is gone: the local mapping goes at once, the server's attachment on the next grab (or
// with the grabber), since only the capture thread talks to the server.
struct ImageGrabber::PictureSegments {
    // Guards the fields below, which the capture thread shares with any thread that lets go of a
    // picture.
    std::mutex mutex;
    bool attached = true;  // false once the grabber has detached everything from the server
    // The server's segment id by the address of the local mapping, which is also the picture's
    // first plane; grabInto() looks it up by that.
    std::unordered_map<const std::uint8_t*, std::uint32_t> byMemory;
    // Ids whose local mapping is given up but which the server still has attached.
    std::vector<std::uint32_t> released;

    // Call with the mutex held, on the thread that owns the connection.
    void detachReleased(xcb_connection_t* c) {
        for (std::uint32_t segment : released) {
            xcb_shm_detach(c, segment);
        }
        released.clear();
    }
};

ImageGrabber::ImageGrabber(X11Connection& connection)
    : connection_(connection), pictures_(std::make_shared<PictureSegments>()) {
    if (connection.hasExtension(&xcb_shm_id)) {
        Reply<xcb_shm_query_version_reply_t> version(
            xcb_shm_query_version_reply(connection.get(), xcb_shm_query_version(connection.get()), nullptr));
        // The extension being present is not enough: the server must also answer the version
        // query.
        useShm_ = version != nullptr;
    }
}

ImageGrabber::~ImageGrabber() {
    {
        std::lock_guard lock(pictures_->mutex);
        pictures_->detachReleased(connection_.get());
        // Pictures still in use keep their local mapping and stay readable; only the server's side
        // is detached here.
        for (const auto& [memory, segment] : pictures_->byMemory) {
            xcb_shm_detach(connection_.get(), segment);
        }
        pictures_->byMemory.clear();
        // From now on a picture let go only unmaps its memory, as nobody is left to work through
        // the released list.
        pictures_->attached = false;
    }
    releaseSegment();
}

// Does nothing when there is no segment, so it can be called repeatedly. Views into the old memory
// are invalid afterwards.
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
    // Makes the next ensureSegment() attach a new one.
    capacity_ = 0;
}

std::optional<ImageGrabber::Segment> ImageGrabber::attach(std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        return std::nullopt;
    }
    void* memory = shmat(id, nullptr, 0);
    // shmat() reports failure as -1, not as null. The id must be removed here, or the segment
    // would outlast the process.
    if (memory == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return std::nullopt;
    }
    const std::uint32_t segment = xcb_generate_id(connection_.get());
    // Waits for the server's answer. The removal below must come after it, because some systems
    // refuse to attach a segment already marked for removal. The final 0 asks for write access,
    // which the server needs to deliver pixels.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(connection_.get(), xcb_shm_attach_checked(connection_.get(), segment, id, 0)));
    // Once the server has attached, the segment needs no name: it goes when both sides detach,
    // even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        shmdt(memory);
        return std::nullopt;
    }
    return Segment{segment, static_cast<std::uint8_t*>(memory)};
}

// The scratch segment grows but never shrinks: a smaller grab reuses the larger one. The old one
// is released before the new one is made, so after a failure there is none and the next call tries
// again.
bool ImageGrabber::ensureSegment(std::size_t bytes) {
    if (segment_ && capacity_ >= bytes) {
        return true;
    }
    releaseSegment();
    std::optional<Segment> segment = attach(bytes);
    if (!segment) {
        return false;
    }
    segment_ = segment->id;
    memory_ = segment->memory;
    capacity_ = bytes;
    return true;
}

std::shared_ptr<PixelBufferPool> ImageGrabber::makePool(int width, int height, std::size_t keepFree) {
    if (!useShm_) {
        return PixelBufferPool::make(PixelFormat::bgra, width, height, keepFree);
    }
    // Pictures are only acquired on the capture thread while this grabber lives; once it is gone the
    // pool falls back to memory of its own.
    std::weak_ptr<PictureSegments> weak = pictures_;
    auto provide = [this, weak](std::size_t bytes) -> std::optional<PixelBufferPool::ExternalMemory> {
        auto pictures = weak.lock();
        // A picture still in use holds the shared state too, so the lock can succeed after the
        // grabber is gone. That is why the attached flag is tested as well before attach() uses
        // the grabber.
        if (!pictures) {
            return std::nullopt;
        }
        std::lock_guard lock(pictures->mutex);
        if (!pictures->attached) {
            return std::nullopt;
        }
        std::optional<Segment> segment = attach(bytes);
        if (!segment) {
            return std::nullopt;
        }
        pictures->byMemory.emplace(segment->memory, segment->id);
        // Runs when the pool gives the memory back, on whichever thread that happens. It holds the
        // shared state itself, so the mutex outlives the grabber.
        return PixelBufferPool::ExternalMemory{
            segment->memory, [pictures, segment = *segment] {
                {
                    std::lock_guard lock(pictures->mutex);
                    // The entry must go before the memory is unmapped: the address may be handed
                    // out again at once, and emplace() would keep the stale id. After the
                    // destructor has cleared the map, erase() finds nothing and no id is queued.
                    if (pictures->byMemory.erase(segment.memory) && pictures->attached) {
                        pictures->released.push_back(segment.id);
                    }
                }
                shmdt(segment.memory);
            }};
    };
    return PixelBufferPool::make(PixelFormat::bgra, width, height, keepFree, std::move(provide));
}

// Has the server write straight into the picture, with no copy on this side. False means that the
// picture can't be relied on, be it that its memory isn't one of this grabber's segments, its rows
// don't fit or the server refused.
bool ImageGrabber::grabInto(const PixelBuffer& picture, xcb_drawable_t drawable, int x, int y,
                            int drawableWidth) {
    if (!picture || picture.format() != PixelFormat::bgra) {
        return false;
    }
    std::uint32_t segment = 0;
    {
        std::lock_guard lock(pictures_->mutex);
        pictures_->detachReleased(connection_.get());
        const auto found = pictures_->byMemory.find(picture.plane(0));
        if (found == pictures_->byMemory.end()) {
            return false;
        }
        segment = found->second;
    }
    // A shared image's rows are packed. Where the picture pads its rows, the read widens into the
    // padding when the drawable reaches that far.
    int width = picture.width();
    if (picture.stride(0) != width * 4) {
        // For a width of 1366 and rows of 5504 bytes, 1376 columns are read, the last 10 into the
        // padding.
        width = picture.stride(0) / 4;
        // The server refuses a read that goes past the drawable's edge, so the wider one must fit.
        if (picture.stride(0) % 4 != 0 || x + width > drawableWidth) {
            return false;
        }
    }
    const int height = picture.height();
    Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        connection_.get(),
        xcb_shm_get_image(connection_.get(), drawable, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
        nullptr));
    return reply && supportedDepth(reply->depth) &&
           reply->size >= static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

// Depth counts the bits that carry colour, not the storage: what matters is that the server stores
// a pixel of this depth in 32 bits, as all sizes here assume four bytes. A depth the server
// doesn't list is refused.
bool ImageGrabber::supportedDepth(std::uint8_t depth) const {
    for (auto formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection_.get())); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            return formats.data->bits_per_pixel == 32;
        }
    }
    return false;
}

// Reads several rectangles in about the time of one round trip by queuing all requests before the
// first wait. It is all or nothing: one empty rectangle or one failed read gives none.
std::optional<std::vector<ImageView>> ImageGrabber::grabRects(xcb_drawable_t drawable,
                                                              std::span<const xcb_rectangle_t> rects) {
    if (!useShm_) {
        return std::nullopt;
    }
    std::size_t total = 0;
    for (const xcb_rectangle_t& rect : rects) {
        if (rect.width == 0 || rect.height == 0) {
            return std::nullopt;
        }
        total += std::size_t(rect.width) * rect.height * 4;
    }
    if (total == 0 || !ensureSegment(total)) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection_.get();
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    cookies.reserve(rects.size());
    std::size_t offset = 0;
    for (const xcb_rectangle_t& rect : rects) {
        // Each rectangle has its own stretch of the segment, so the reads can't overwrite each
        // other. After one of 100×10 the next starts at byte 4000.
        cookies.push_back(xcb_shm_get_image(c, drawable, rect.x, rect.y, rect.width, rect.height, ~0u,
                                            XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
                                            static_cast<std::uint32_t>(offset)));
        offset += std::size_t(rect.width) * rect.height * 4;
    }
    std::vector<ImageView> views;
    views.reserve(rects.size());
    bool complete = true;
    offset = 0;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        // Every reply is read, even after a failure, so none is left waiting in xcb.
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookies[i], nullptr));
        const std::size_t bytes = std::size_t(rects[i].width) * rects[i].height * 4;
        // Once false it stays false, so views are added without gaps and view i belongs to
        // rectangle i.
        complete = complete && reply && supportedDepth(reply->depth) && reply->size >= bytes;
        if (complete) {
            views.push_back(ImageView{memory_ + offset, rects[i].width * 4, rects[i].width, rects[i].height,
                                      reply->depth});
        }
        offset += bytes;
    }
    if (!complete) {
        return std::nullopt;
    }
    return views;
}

std::optional<ImageView> ImageGrabber::grab(xcb_drawable_t drawable, int x, int y, int width, int height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // If no segment can be had, the ordinary request below is used instead. A shared read that the
    // server refuses isn't tried again that way.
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
    // The pixels stay inside the reply, so it is kept as a member; the next grab on this path
    // frees it together with the view's memory.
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
