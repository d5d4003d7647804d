#include "host/x11/X11CaptureStream.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <xcb/composite.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/capture/CaptureError.h"
#include "host/x11/OpaqueCopy.h"
#include "host/x11/PixelRect.h"
#include "shared/base/StreamColours.h"

namespace Pravio::X11 {
namespace {

constexpr std::uint32_t opaqueBlack = 0xFF000000;
// How often a stream with nothing to do looks at its window anyway.
constexpr auto idleCheckInterval = std::chrono::milliseconds(500);
// How long a window's client is given to paint what the server exposed; one that doesn't answer
// in time is shown as its pixmap stands.
constexpr auto repaintPatience = std::chrono::seconds(1);
constexpr int geometryRetryLimit = 10;
constexpr auto geometryRetryInterval = std::chrono::milliseconds(20);

// The largest rectangle of the source's aspect that fits the picture, centred.
PixelRect fitted(int sourceWidth, int sourceHeight, int width, int height) {
    const double scale = std::min(double(width) / sourceWidth, double(height) / sourceHeight);
    const int w = std::clamp(static_cast<int>(std::lround(sourceWidth * scale)), 1, width);
    const int h = std::clamp(static_cast<int>(std::lround(sourceHeight * scale)), 1, height);
    return {(width - w) / 2, (height - h) / 2, w, h};
}

void makeOpaque(const PixelBuffer& buffer) {
    static const std::vector<std::uint8_t> opaqueRow(16384, 0xFF);
    for (int x = 0; x < buffer.width(); x += int(opaqueRow.size())) {
        const int span = std::min<int>(int(opaqueRow.size()), buffer.width() - x);
        libyuv::ARGBCopyYToAlpha(opaqueRow.data(), 0, buffer.plane(0) + x * 4, buffer.stride(0), span,
                                 buffer.height());
    }
}

}  // namespace

std::shared_ptr<X11CaptureStream> X11CaptureStream::make(std::string display, CaptureFilter filter,
                                                         CaptureConfiguration configuration) {
    if (!filter.window) {
        return nullptr;
    }
    return std::shared_ptr<X11CaptureStream>(
        new X11CaptureStream(std::move(display), std::move(filter), configuration));
}

X11CaptureStream::X11CaptureStream(std::string display, CaptureFilter filter,
                                   CaptureConfiguration configuration)
    : queue_(std::make_shared<SerialQueue>("pravio.capture")),
      display_(std::move(display)),
      filter_(std::move(filter)),
      config_(configuration) {}

X11CaptureStream::~X11CaptureStream() {
    releaseResources();
}

std::shared_ptr<X11CaptureStream> X11CaptureStream::self() {
    return std::static_pointer_cast<X11CaptureStream>(shared_from_this());
}

void X11CaptureStream::start(Completion completion) {
    config_.pixelFormat = preferredFormat;
    Completion reported = CaptureReports::starting(config_, *this, std::move(completion));
    if (!reported) {
        return;
    }
    started_ = true;
    queue_->post(
        [self = self(), completion = std::move(reported)]() mutable { self->begin(std::move(completion)); });
}

void X11CaptureStream::stop() {
    stopped_ = true;
    {
        std::lock_guard lock(tickMutex_);
        tickHandle_.cancel();
    }
    // Held weakly, so that the owner's letting go normally ends the source, and its queue, on the
    // owner's thread: everything the queue ran then happened before. The resources then go with
    // the source, when no task of it runs.
    queue_->post([weak = std::weak_ptr(self())] {
        if (auto self = weak.lock()) {
            self->releaseResources();
        }
    });
}

void X11CaptureStream::updateCrop(ScreenRect rect) {
    if (filter_.kind != CaptureFilter::Kind::windowOnDisplay || !started_ || stopped_) {
        return;
    }
    queue_->post([weak = std::weak_ptr(self()), rect] {
        if (auto self = weak.lock(); self && !self->stopped_) {
            self->config_.sourceRect = rect;
            self->dirty_ = true;
        }
    });
}

void X11CaptureStream::begin(Completion completion) {
    if (stopped_) {
        return;
    }
    if (isWaylandSession()) {
        completion(CaptureError::userDeclined);
        return;
    }
    connection_ = X11Connection::open(display_.empty() ? nullptr : display_.c_str());
    if (!connection_) {
        completion(CaptureError::failedToStart);
        return;
    }
    xcb_connection_t* c = connection_->get();
    damage_ = std::make_unique<X11Damage>(*connection_);
    Reply<xcb_composite_query_version_reply_t> version;
    if (connection_->hasExtension(&xcb_composite_id)) {
        version.reset(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
    }
    if (!version || (version->major_version == 0 && version->minor_version < 2) || !filter_.window) {
        damage_.reset();
        connection_.reset();
        completion(CaptureError::failedToStart);
        return;
    }
    grabber_ = std::make_unique<ImageGrabber>(*connection_);
    pool_ = grabber_->makePool(config_.width, config_.height, 6);
    if (config_.pixelFormat == PixelFormat::i420) {
        i420Pool_ = PixelBufferPool::make(PixelFormat::i420, config_.width, config_.height, 6);
    }
    completion({});

    // A window that went away between listing and capture ends the stream at once; what the
    // server exposes is what its client still has to paint.
    const std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, filter_.window->windowID, XCB_CW_EVENT_MASK, &events);
    if (!refreshGeometry()) {
        finish(CaptureError::noCaptureSource);
        return;
    }
    events_ =
        std::make_unique<X11EventWatch>(queue_->context(), *connection_, [weak = std::weak_ptr(self())] {
            if (auto self = weak.lock()) {
                self->tick();
            }
        });
    pacer_.restart(SerialQueue::Clock::now());
    tick();
}

double X11CaptureStream::frameRate() const {
    return double(std::max(1, config_.minimumFrameIntervalScale));
}

void X11CaptureStream::scheduleTick() {
    if (stopped_ || !connection_) {
        return;
    }
    // Replies read during the look may have brought events into xcb's own queue, where the socket
    // no longer shows them.
    drainEvents();
    const auto now = SerialQueue::Clock::now();
    const bool hidden = geometry_ && !geometry_->viewable;
    auto wake = now + idleCheckInterval;
    if (destroyed_ || geometryDirty_) {
        wake = destroyed_ || geometryRetries_ == 0 ? now : now + geometryRetryInterval;
    } else if (dirty_ && !hidden && pending_.owed()) {
        // The client's painting wakes the look sooner.
        wake = std::min(wake, paintDeadline_);
    } else if (dirty_ && !hidden) {
        pacer_.refill(now, frameRate());
        const auto interval = std::chrono::duration_cast<SerialQueue::Clock::duration>(
            std::chrono::duration<double>(1.0 / frameRate()));
        if (!pacer_.ready()) {
            wake = now + pacer_.untilReady(frameRate());
        } else if (!hasRoom()) {
            // The consumer still holds every picture; nothing tells us when one comes back.
            wake = now + interval;
        } else {
            wake = now;
        }
    }
    xcb_flush(connection_->get());
    if (events_) {
        events_->arm();
    }
    std::lock_guard lock(tickMutex_);
    tickHandle_.cancel();
    tickHandle_ = queue_->postAfter(wake - now, [weak = std::weak_ptr(self())] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
}

void X11CaptureStream::tick() {
    if (stopped_ || !connection_) {
        return;
    }
    if (xcb_connection_has_error(connection_->get())) {
        finish(CaptureError::connectionInterrupted);
        return;
    }
    drainEvents();
    if (destroyed_) {
        finish(CaptureError::noCaptureSource);
        return;
    }
    if (geometryDirty_) {
        if (!refreshGeometry()) {
            // A window manager taking its frame away as the window is unmapped leaves a moment in
            // which the window can't be read; only its destruction, or a lasting failure, ends the
            // stream.
            if (++geometryRetries_ > geometryRetryLimit) {
                finish(CaptureError::noCaptureSource);
                return;
            }
            geometryDirty_ = true;
            scheduleTick();
            return;
        }
        geometryRetries_ = 0;
        // The exposures a new pixmap brought are read before it is.
        drainEvents();
    }
    if (!geometry_->viewable) {
        if (!suspended_) {
            suspended_ = true;
            deliver(CaptureResult::temporaryError, {});
        }
        scheduleTick();
        return;
    }
    const auto now = SerialQueue::Clock::now();
    if (pending_.owed() && now >= paintDeadline_) {
        pending_.clear();
    }
    pacer_.refill(now, frameRate());
    if (dirty_ && !pending_.owed() && pacer_.ready() && hasRoom()) {
        dirty_ = false;
        pacer_.take();
        pending_.forgetPainting();
        if (damage_->watching()) {
            damage_->subtract();
        }
        PixelBuffer picture = produce();
        if (picture) {
            suspended_ = false;
            deliver(CaptureResult::success, std::move(picture));
        } else {
            // The window changed under us (resized, unmapped, gone); look again next tick.
            geometryDirty_ = true;
            dirty_ = true;
        }
    }
    if (!stopped_) {
        scheduleTick();
    }
}

void X11CaptureStream::drainEvents() {
    xcb_connection_t* c = connection_->get();
    const PixelRect watched = PixelRect::of(watchedArea());
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if (damage_->isNotice(*event)) {
            pending_.painted(X11Damage::area(*event));
            // Damage elsewhere (a decoration repainted on a focus change) changes nothing that
            // leaves capture.
            if (!watched.intersected(damage_->freshArea(*event)).empty()) {
                dirty_ = true;
            }
            continue;
        }
        const auto type = event->response_type & 0x7F;
        if (type != XCB_EXPOSE && type != XCB_DESTROY_NOTIFY) {
            // The server's own fill of what a change exposes comes before its exposure; drawing
            // before the change answers nothing after it.
            pending_.forgetPainting();
        }
        switch (type) {
            case XCB_EXPOSE: {
                const auto* expose = reinterpret_cast<const xcb_expose_event_t*>(event.get());
                if (geometry_ && expose->window == filter_.window->windowID) {
                    const auto [x, y] = geometry_->clientOffset();
                    const PixelRect place{expose->x + x, expose->y + y, expose->width, expose->height};
                    if (!watched.intersected(place).empty()) {
                        if (!pending_.owed()) {
                            paintDeadline_ = SerialQueue::Clock::now() + repaintPatience;
                        }
                        pending_.exposed(place);
                    }
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* destroy = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
                if (filter_.window && destroy->window == filter_.window->windowID) {
                    destroyed_ = true;
                } else {
                    geometryDirty_ = true;
                }
                break;
            }
            case XCB_CONFIGURE_NOTIFY:
            case XCB_MAP_NOTIFY:
            case XCB_UNMAP_NOTIFY:
            case XCB_REPARENT_NOTIFY:
                geometryDirty_ = true;
                break;
            default:
                break;
        }
    }
}

ScreenRect X11CaptureStream::watchedArea() const {
    switch (filter_.kind) {
        case CaptureFilter::Kind::display:
            return {};
        case CaptureFilter::Kind::window:
            if (!geometry_) {
                return {};
            }
            return config_.ignoreShadowsSingleWindow
                       ? geometry_->frameInToplevel()
                       : ScreenRect{0, 0, geometry_->toplevelFrame.width, geometry_->toplevelFrame.height};
        case CaptureFilter::Kind::windowOnDisplay: {
            if (!geometry_) {
                return {};
            }
            const ScreenRect crop = config_.sourceRect.value_or(ScreenRect{});
            const ScreenRect display = filter_.display ? filter_.display->frame : ScreenRect{};
            return ScreenRect{display.x + crop.x - geometry_->toplevelFrame.x,
                              display.y + crop.y - geometry_->toplevelFrame.y, crop.width, crop.height};
        }
    }
    return {};
}

bool X11CaptureStream::refreshGeometry() {
    geometryDirty_ = false;
    std::optional<ClientGeometry> geometry = ClientGeometry::read(*connection_, filter_.window->windowID);
    if (!geometry) {
        return false;
    }
    const bool rebind = !geometry_ || geometry_->toplevel != geometry->toplevel;
    const bool rename = rebind || geometry_->toplevelFrame.width != geometry->toplevelFrame.width ||
                        geometry_->toplevelFrame.height != geometry->toplevelFrame.height ||
                        (geometry->viewable && !geometry_->viewable);
    // Restacking and the window manager's own notices come as configure events too; only a
    // change of place, size or visibility makes a new picture.
    const bool changed = rename || geometry_->frame != geometry->frame ||
                         geometry_->toplevelFrame != geometry->toplevelFrame ||
                         geometry_->viewable != geometry->viewable;
    geometry_ = geometry;
    if (rebind) {
        bindToplevel(geometry->toplevel);
    }
    if (rename && geometry->viewable) {
        renamePixmap();
    }
    dirty_ = dirty_ || changed;
    return true;
}

void X11CaptureStream::bindToplevel(xcb_window_t toplevel) {
    xcb_connection_t* c = connection_->get();
    damage_->forget();
    if (pixmap_) {
        xcb_free_pixmap(c, pixmap_);
        pixmap_ = 0;
    }
    if (damaged_ != XCB_WINDOW_NONE && damaged_ != connection_->root()) {
        xcb_composite_unredirect_window(c, damaged_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    damaged_ = toplevel;
    pending_.clear();
    // Watched from before the redirect: the object's first notice is then what the screen showed
    // of the window, not the whole pixmap, and no drawing after the redirect is missed.
    if (damage_->available()) {
        damage_->watch(toplevel);
    }
    if (toplevel != connection_->root()) {
        // Automatic redirection keeps the window on screen while its pixels also land in a
        // pixmap of its own, whole even where other windows cover it.
        xcb_composite_redirect_window(c, toplevel, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (toplevel != filter_.window->windowID) {
            const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, toplevel, XCB_CW_EVENT_MASK, &events);
        }
    }
    xcb_flush(c);
}

void X11CaptureStream::renamePixmap() {
    xcb_connection_t* c = connection_->get();
    if (pixmap_) {
        xcb_free_pixmap(c, pixmap_);
    }
    pixmap_ = xcb_generate_id(c);
    xcb_composite_name_window_pixmap(c, geometry_->toplevel, pixmap_);
    // Every exposure the redirect or the change made has come once the server has answered a later
    // request.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void X11CaptureStream::releaseResources() {
    events_.reset();
    grabber_.reset();
    if (connection_) {
        xcb_connection_t* c = connection_->get();
        damage_.reset();
        if (pixmap_) {
            xcb_free_pixmap(c, pixmap_);
        }
        if (damaged_ != XCB_WINDOW_NONE && damaged_ != connection_->root()) {
            xcb_composite_unredirect_window(c, damaged_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
        xcb_flush(c);
        connection_.reset();
    }
    pixmap_ = 0;
    damaged_ = XCB_WINDOW_NONE;
    delivered_.clear();
}

void X11CaptureStream::finish(std::error_code error) {
    const bool asked = stopped_.exchange(true);
    releaseResources();
    if (!asked) {
        reports_.stopped(*this, error);
    }
}

void X11CaptureStream::deliver(CaptureResult result, PixelBuffer picture) {
    if (stopped_) {
        return;
    }
    if (picture) {
        delivered_.push_back(picture);
    }
    reports_.sampled(*this, result, std::move(picture));
}

bool X11CaptureStream::hasRoom() {
    // Pictures the consumer has let go of return to the pool; the rest count against the depth.
    std::erase_if(delivered_, [](const PixelBuffer& buffer) { return buffer.useCount() == 1; });
    return static_cast<int>(delivered_.size()) < std::max(1, config_.queueDepth);
}

PixelBuffer X11CaptureStream::produce() {
    switch (filter_.kind) {
        case CaptureFilter::Kind::display:
            return {};
        case CaptureFilter::Kind::window: {
            const ScreenRect whole{0, 0, geometry_->toplevelFrame.width, geometry_->toplevelFrame.height};
            const ScreenRect region =
                config_.ignoreShadowsSingleWindow ? geometry_->frameInToplevel() : whole;
            return compose(pixmap_, region, whole, config_.scalesToFit);
        }
        case CaptureFilter::Kind::windowOnDisplay: {
            // The crop is a piece of the display; the window is drawn into it where it lies, over black.
            const ScreenRect crop = config_.sourceRect.value_or(ScreenRect{});
            const ScreenRect display = filter_.display ? filter_.display->frame : ScreenRect{};
            const ScreenRect region{display.x + crop.x - geometry_->toplevelFrame.x,
                                    display.y + crop.y - geometry_->toplevelFrame.y, crop.width, crop.height};
            const ScreenRect whole{0, 0, geometry_->toplevelFrame.width, geometry_->toplevelFrame.height};
            return compose(pixmap_, region,
                           config_.ignoreShadowsDisplay ? geometry_->frameInToplevel() : whole, false);
        }
    }
    return {};
}

PixelBuffer X11CaptureStream::compose(xcb_drawable_t drawable, ScreenRect regionPoints,
                                      ScreenRect availablePoints, bool fit) {
    const PixelRect region = PixelRect::of(regionPoints);
    if (region.empty() || !drawable) {
        return {};
    }
    const PixelRect available = PixelRect::of(availablePoints);
    const PixelRect inside = region.intersected(available);
    const bool i420 = i420Pool_ != nullptr;
    if (!i420 && inside == region && region.width == config_.width && region.height == config_.height) {
        // Nothing to scale or fill: the server writes the picture in place, no copy on our side.
        PixelBuffer picture = pool_->acquireForOverwrite();
        if (grabber_->grabInto(picture, drawable, region.x, region.y, available.x + available.width)) {
            return picture;
        }
    }
    const std::uint8_t* source = nullptr;
    int sourceStride = 0;
    if (inside == region) {
        auto image = grabber_->grab(drawable, region.x, region.y, region.width, region.height);
        if (!image) {
            return {};
        }
        source = image->data;
        sourceStride = image->stride;
    } else {
        // Part of the rectangle lies outside what can be read: it shows the black background.
        sourceStride = region.width * 4;
        canvas_.resize(static_cast<std::size_t>(sourceStride) * region.height);
        libyuv::ARGBRect(canvas_.data(), sourceStride, 0, 0, region.width, region.height, opaqueBlack);
        if (!inside.empty()) {
            auto image = grabber_->grab(drawable, inside.x, inside.y, inside.width, inside.height);
            if (!image) {
                return {};
            }
            libyuv::ARGBCopy(
                image->data, image->stride,
                canvas_.data() + (inside.y - region.y) * sourceStride + (inside.x - region.x) * 4,
                sourceStride, inside.width, inside.height);
        }
        source = canvas_.data();
    }

    PixelRect target{0, 0, config_.width, config_.height};
    if (fit) {
        target = fitted(region.width, region.height, config_.width, config_.height);
    }
    if (i420 && target.width == config_.width && target.height == config_.height) {
        return convertToI420(source, sourceStride, region.width, region.height);
    }
    PixelBuffer picture = pool_->acquireForOverwrite();
    if (fit) {
        if (target.width != picture.width() || target.height != picture.height()) {
            libyuv::ARGBRect(picture.plane(0), picture.stride(0), 0, 0, picture.width(), picture.height(),
                             opaqueBlack);
        }
    }
    std::uint8_t* destination = picture.plane(0) + target.y * picture.stride(0) + target.x * 4;
    if (target.width == region.width && target.height == region.height) {
        copyOpaque(source, sourceStride, destination, picture.stride(0), region.width, region.height);
        if (target.width != picture.width() || target.height != picture.height()) {
            makeOpaque(picture);
        }
    } else {
        libyuv::ARGBScale(source, sourceStride, region.width, region.height, destination, picture.stride(0),
                          target.width, target.height, libyuv::kFilterBilinear);
        makeOpaque(picture);
    }
    return picture;
}

PixelBuffer X11CaptureStream::convertToI420(const std::uint8_t* source, int stride, int width, int height) {
    PixelBuffer picture = i420Pool_->acquireForOverwrite();
    const auto convert = [&](const PixelBuffer& into) {
        // The padding byte is not read.
        StreamColours::toI420(source, stride, into.plane(0), into.stride(0), into.plane(1), into.stride(1),
                              into.plane(2), into.stride(2), width, height);
    };
    if (width == picture.width() && height == picture.height()) {
        convert(picture);
        return picture;
    }
    if (!scratchPool_ || scratchPool_->width() != width || scratchPool_->height() != height) {
        scratchPool_ = PixelBufferPool::make(PixelFormat::i420, width, height, 1);
    }
    const PixelBuffer scratch = scratchPool_->acquireForOverwrite();
    convert(scratch);
    libyuv::I420Scale(scratch.plane(0), scratch.stride(0), scratch.plane(1), scratch.stride(1),
                      scratch.plane(2), scratch.stride(2), width, height, picture.plane(0), picture.stride(0),
                      picture.plane(1), picture.stride(1), picture.plane(2), picture.stride(2),
                      picture.width(), picture.height(), libyuv::kFilterBilinear);
    return picture;
}

}  // namespace Pravio::X11
