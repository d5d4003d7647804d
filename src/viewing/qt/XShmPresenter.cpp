#include "viewing/qt/XShmPresenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "shared/base/NoDestructor.h"

namespace Pravio {

struct XShmPresenter::Connection {
    explicit Connection(xcb_connection_t* made) : c(made) {}
    ~Connection() { xcb_disconnect(c); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // What the server sent: completions of puts count down their segment's puts in flight; the
    // rest (errors for a window that has gone, above all) is of no use here.
    void drain();

    xcb_connection_t* const c;
};

namespace {

// One image's shared pixels, attached to the server on its presenter's connection.
struct Segment {
    std::shared_ptr<XShmPresenter::Connection> connection;
    xcb_shm_seg_t id = 0;
    void* address = nullptr;
    int inFlight = 0;  // puts the server has not reported complete; guarded by the segments' lock
};

// Every live segment by the address of its pixels, so a put finds the segment of an image and
// an image whose copy was detached (its pixels moved to the heap) is known not to be ours.
struct Segments {
    std::mutex lock;
    std::map<const void*, Segment*> byAddress;
};

Segments& segments() {
    static NoDestructor<Segments> all;
    return *all;
}

// Runs when the last copy of an image goes, on whichever thread lets go of it.
void releaseSegment(void* info) {
    auto* segment = static_cast<Segment*>(info);
    {
        std::lock_guard lock(segments().lock);
        segments().byAddress.erase(segment->address);
    }
    xcb_shm_detach(segment->connection->c, segment->id);
    xcb_flush(segment->connection->c);
    ::shmdt(segment->address);
    delete segment;
}

Segment* segmentOf(const QImage& image, const std::lock_guard<std::mutex>&) {
    const auto found = segments().byAddress.find(image.constBits());
    return found == segments().byAddress.end() ? nullptr : found->second;
}

Segment* segmentOf(const QImage& image) {
    std::lock_guard lock(segments().lock);
    return segmentOf(image, lock);
}

bool keepsBGRX(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        return false;
    }
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == 24) {
            return formats.data->bits_per_pixel == 32;
        }
    }
    return false;
}

}  // namespace

void XShmPresenter::Connection::drain() {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        if (shm && shm->present && (event->response_type & 0x7F) == shm->first_event + XCB_SHM_COMPLETION) {
            const auto* completion = reinterpret_cast<const xcb_shm_completion_event_t*>(event);
            std::lock_guard lock(segments().lock);
            for (auto& [address, segment] : segments().byAddress) {
                if (segment->connection.get() == this && segment->id == completion->shmseg) {
                    segment->inFlight = std::max(0, segment->inFlight - 1);
                }
            }
        }
        std::free(event);
    }
}

std::shared_ptr<XShmPresenter> XShmPresenter::connect() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto connection = std::make_shared<Connection>(c);
    if (xcb_connection_has_error(c) || !keepsBGRX(c)) {
        return nullptr;
    }
    auto* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
    if (!version) {
        return nullptr;
    }
    std::free(version);
    std::shared_ptr<XShmPresenter> presenter(new XShmPresenter(std::move(connection)));
    // A server elsewhere (or in another IPC namespace) takes no segment of ours.
    if (presenter->makeImage(1, 1).isNull()) {
        return nullptr;
    }
    return presenter;
}

XShmPresenter::XShmPresenter(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

XShmPresenter::~XShmPresenter() {
    if (gc_) {
        xcb_free_gc(connection_->c, gc_);
        xcb_flush(connection_->c);
    }
}

QImage XShmPresenter::makeImage(int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        return {};
    }
    const auto bytesPerLine = static_cast<std::size_t>(width) * 4;
    const int shmid =
        ::shmget(IPC_PRIVATE, bytesPerLine * static_cast<std::size_t>(height), IPC_CREAT | 0600);
    if (shmid < 0) {
        return {};
    }
    void* address = ::shmat(shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(shmid, IPC_RMID, nullptr);
        return {};
    }
    xcb_connection_t* c = connection_->c;
    const xcb_shm_seg_t id = xcb_generate_id(c);
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_shm_attach_checked(c, id, static_cast<std::uint32_t>(shmid), 1));
    // Once both sides are attached the segment needs no name: it goes when both let go.
    ::shmctl(shmid, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        ::shmdt(address);
        return {};
    }
    auto* segment = new Segment{connection_, id, address};
    {
        std::lock_guard lock(segments().lock);
        segments().byAddress[address] = segment;
    }
    return QImage(static_cast<uchar*>(address), width, height, static_cast<qsizetype>(bytesPerLine),
                  QImage::Format_RGB32, releaseSegment, segment);
}

bool XShmPresenter::owns(const QImage& image) {
    return !image.isNull() && segmentOf(image) != nullptr;
}

bool XShmPresenter::drawOn(std::uint32_t window) {
    xcb_connection_t* c = connection_->c;
    if (window != window_) {
        if (gc_) {
            xcb_free_gc(c, gc_);
            gc_ = 0;
        }
        window_ = window;
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        usable_ = geometry && geometry->depth == 24;
        std::free(geometry);
        if (usable_) {
            gc_ = xcb_generate_id(c);
            // Pixel 0 is black at depth 24: the context's foreground stays at it.
            const std::uint32_t values[] = {0, 0};
            xcb_create_gc(c, gc_, window, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
        }
    }
    return usable_;
}

void XShmPresenter::blacken(std::uint32_t window, std::span<const QRect> areas) {
    if (!window || areas.empty()) {
        return;
    }
    std::lock_guard lock(lock_);
    if (!drawOn(window)) {
        return;
    }
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect& area : areas) {
        if (!area.isEmpty()) {
            rectangles.push_back({static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                                  static_cast<std::uint16_t>(area.width()),
                                  static_cast<std::uint16_t>(area.height())});
        }
    }
    if (rectangles.empty()) {
        return;
    }
    xcb_poly_fill_rectangle(connection_->c, window, gc_, static_cast<std::uint32_t>(rectangles.size()),
                            rectangles.data());
    unsynced_ = true;
    xcb_flush(connection_->c);
}

bool XShmPresenter::put(const QImage& image, std::uint32_t window, int x, int y, std::optional<QRect> part) {
    const Segment* segment = segmentOf(image);
    if (!segment || segment->connection != connection_ || !window) {
        return false;
    }
    xcb_connection_t* c = connection_->c;
    std::lock_guard lock(lock_);
    if (!drawOn(window)) {
        return false;
    }
    const QRect put = part ? part->intersected(image.rect()) : image.rect();
    if (!put.isEmpty()) {
        {
            std::lock_guard segmentsLock(segments().lock);
            ++segmentOf(image, segmentsLock)->inFlight;
        }
        // With a completion event, so the pixels are known to be free again without asking.
        xcb_shm_put_image(c, window, gc_, static_cast<std::uint16_t>(image.bytesPerLine() / 4),
                          static_cast<std::uint16_t>(image.height()), static_cast<std::uint16_t>(put.x()),
                          static_cast<std::uint16_t>(put.y()), static_cast<std::uint16_t>(put.width()),
                          static_cast<std::uint16_t>(put.height()), static_cast<std::int16_t>(x + put.x()),
                          static_cast<std::int16_t>(y + put.y()), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 1,
                          segment->id, 0);
        unsynced_ = true;
    }
    xcb_flush(c);
    connection_->drain();
    return true;
}

void XShmPresenter::settle(const QImage& image) {
    std::lock_guard lock(lock_);
    connection_->drain();
    {
        std::lock_guard segmentsLock(segments().lock);
        const Segment* segment = segmentOf(image, segmentsLock);
        if (!segment || segment->inFlight == 0) {
            return;
        }
    }
    xcb_connection_t* c = connection_->c;
    // A put that failed (its window gone) never completes: an answer to a later request says the
    // server is done with every put before it, as it handles one client's requests in order.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    unsynced_ = false;
    connection_->drain();
    std::lock_guard segmentsLock(segments().lock);
    for (auto& [address, segment] : segments().byAddress) {
        if (segment->connection == connection_) {
            segment->inFlight = 0;
        }
    }
}

void XShmPresenter::sync() {
    std::lock_guard lock(lock_);
    if (!unsynced_) {
        return;
    }
    xcb_connection_t* c = connection_->c;
    // The server handles one client's requests in order: its answer comes after every put.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    unsynced_ = false;
    connection_->drain();
}

}  // namespace Pravio
