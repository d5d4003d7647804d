#include "host/x11/X11DisplayCapture.h"

#include <libyuv/planar_functions.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "host/capture/CaptureError.h"
#include "host/x11/BandScaler.h"
#include "host/x11/PixelRect.h"
#include "host/x11/RandRMonitors.h"
#include "host/x11/ScaledPictures.h"
#include "host/x11/ScaledSnapshots.h"
#include "host/x11/X11DisplayStream.h"
#include "shared/base/StageLog.h"
#include "shared/base/UsableCores.h"

namespace Pravio::X11 {
namespace {

constexpr auto monitorCheckInterval = std::chrono::milliseconds(500);
// Past this share of the monitor, or this many rectangles, one read of the whole monitor costs the
// server less than the pieces.
constexpr long partialAreaDivisor = 4;
constexpr std::size_t partialRectLimit = 32;
constexpr std::uint32_t opaqueBlack = 0xFF000000;
// Pictures at the monitor's size kept for reuse: one held by the streams that scale it, or by an
// encoder, and one being made. A picture of a big monitor made afresh each time costs its page
// faults and a whole conversion.
constexpr std::size_t snapshotsKept = 2;
// Scaled pictures kept for reuse, per size: the streams of one size share them, so a few serve all.
// One more than at the monitor's size: an encoder holds up to two while the next is made, and a
// picture made afresh is scaled whole.
constexpr std::size_t scaledKept = 3;

}  // namespace

std::shared_ptr<X11DisplayCapture> X11DisplayCapture::make(
    std::string display, ShareableDisplay monitor, std::vector<ShareableApplication> excludedApplications) {
    return std::shared_ptr<X11DisplayCapture>(
        new X11DisplayCapture(std::move(display), std::move(monitor), std::move(excludedApplications)));
}

X11DisplayCapture::X11DisplayCapture(std::string display, ShareableDisplay monitor,
                                     std::vector<ShareableApplication> excludedApplications)
    : queue_(std::make_shared<SerialQueue>("pravio.capture")),
      display_(std::move(display)),
      record_(std::move(monitor)),
      excludedApplications_(std::move(excludedApplications)),
      bgraSnapshots_(PixelFormat::bgra, snapshotsKept),
      i420Snapshots_(PixelFormat::i420, snapshotsKept) {}

X11DisplayCapture::~X11DisplayCapture() {
    // Streams leave through the queue, so the last owner normally lets go here, on the queue, after
    // the resources went with the last stream.
    releaseResources();
}

void X11DisplayCapture::join(std::weak_ptr<X11DisplayStream> stream, std::weak_ptr<SerialQueue> queue,
                             PixelFormat format, int width, int height, int fps, bool whenAsked) {
    Subscriber subscriber;
    subscriber.whenAsked = whenAsked;
    subscriber.id = stream.lock().get();
    subscriber.stream = std::move(stream);
    subscriber.queue = std::move(queue);
    subscriber.format = format;
    subscriber.width = width;
    subscriber.height = height;
    subscriber.fps = std::max(1, fps);
    queue_->post([self = shared_from_this(), subscriber = std::move(subscriber)]() mutable {
        self->add(std::move(subscriber));
    });
}

void X11DisplayCapture::ask(const X11DisplayStream* stream) {
    queue_->post([self = shared_from_this(), stream] {
        bool grab = false;
        for (Subscriber& subscriber : self->subscribers_) {
            if (subscriber.id != stream || subscriber.asked) {
                continue;
            }
            subscriber.asked = true;
            if (!subscriber.owed) {
                // Nothing new since the last picture: the consumer keeps up with the screen.
                subscriber.outrun = false;
                if (subscriber.ready) {
                    subscriber.asked = false;
                    offer(subscriber, std::exchange(subscriber.ready, {}),
                          std::exchange(subscriber.readyScaled, {}));
                }
                continue;
            }
            if (subscriber.ready) {
                // Let go of, so that bringing it up to date redoes only what changed since.
                subscriber.outrun = true;
                subscriber.ready = {};
                subscriber.readyScaled.reset();
            }
            grab = true;
        }
        if (grab && self->running_) {
            self->tick();
        }
    });
}

void X11DisplayCapture::leave(std::shared_ptr<X11DisplayCapture> self, const X11DisplayStream* stream) {
    if (!self) {
        return;
    }
    // Held across the post: the task may run, and take the capture with it, before post returns.
    const std::shared_ptr<SerialQueue> queue = self->queue_;
    queue->post([self = std::move(self), stream]() mutable {
        self->remove(stream);
        // The last owner may be this task: the capture then goes here, on its own queue.
        self.reset();
    });
}

void X11DisplayCapture::add(Subscriber subscriber) {
    const auto tell = [](const Subscriber& to, std::error_code error) {
        if (auto queue = to.queue.lock()) {
            queue->post([stream = to.stream, error] {
                if (auto self = stream.lock()) {
                    self->started(error);
                }
            });
        }
    };
    if (!running_) {
        if (std::error_code error = begin()) {
            tell(subscriber, error);
            return;
        }
    }
    tell(subscriber, {});
    subscriber.owed = true;
    subscriber.pacer.restart(SerialQueue::Clock::now());
    subscribers_.push_back(std::move(subscriber));
    findTwins();
    tick();
}

void X11DisplayCapture::remove(const X11DisplayStream* stream) {
    std::erase_if(subscribers_, [stream](const Subscriber& subscriber) { return subscriber.id == stream; });
    findTwins();
    if (subscribers_.empty()) {
        releaseResources();
    }
}

std::error_code X11DisplayCapture::begin() {
    if (isWaylandSession()) {
        return CaptureError::userDeclined;
    }
    connection_ = X11Connection::open(display_.empty() ? nullptr : display_.c_str());
    if (!connection_) {
        return CaptureError::failedToStart;
    }
    xcb_connection_t* c = connection_->get();
    damage_ = std::make_unique<X11Damage>(*connection_);
    if (connection_->hasExtension(&xcb_xfixes_id)) {
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 2, 0), nullptr));
        if (version && version->major_version >= 2) {
            region_ = xcb_generate_id(c);
            xcb_xfixes_create_region(c, region_, 0, nullptr);
        }
    }
    if (connection_->hasExtension(&xcb_randr_id)) {
        randrEvent_ = xcb_get_extension_data(c, &xcb_randr_id)->first_event;
        xcb_randr_select_input(c, connection_->root(),
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
    grabber_ = std::make_unique<ImageGrabber>(*connection_);
    // A big change is converted and scaled in two bands where there are cores to spare: the
    // picture reaches the encoder sooner. More bands save a millisecond in motion, but beside a
    // CPU hog each helper that wakes late holds the picture up, and a small change costs more.
    workers_ = std::make_unique<BandWorkers>(usableCores() >= 8 ? 1 : 0);
    excluded_ = std::make_unique<ExcludedWindows>(*connection_, excludedApplications_);
    excluded_->watchRoot();
    excluded_->refresh();
    if (damage_->available()) {
        damage_->watch(connection_->root());
    }
    events_ = std::make_unique<X11EventWatch>(queue_->context(), *connection_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
    xcb_flush(c);
    running_ = true;
    whole_ = true;
    monitor_ = {};
    const auto now = SerialQueue::Clock::now();
    // The monitor is read at the first tick: one that went away between listing and capture ends
    // the stream once it has started.
    monitorsDirty_ = true;
    nextMonitorCheck_ = now + monitorCheckInterval;
    return {};
}

void X11DisplayCapture::Subscriber::refill(SerialQueue::Clock::time_point now) {
    pacer.refill(now, double(fps));
}

bool X11DisplayCapture::Subscriber::due() const {
    return waiting() && pacer.ready();
}

void X11DisplayCapture::findTwins() {
    for (Subscriber& subscriber : subscribers_) {
        subscriber.twinned =
            std::count_if(subscribers_.begin(), subscribers_.end(), [&](const Subscriber& other) {
                return other.format == subscriber.format && other.width == subscriber.width &&
                       other.height == subscriber.height;
            }) > 1;
    }
}

void X11DisplayCapture::owePicture() {
    for (Subscriber& subscriber : subscribers_) {
        subscriber.owed = true;
    }
}

void X11DisplayCapture::scheduleTick() {
    if (!running_) {
        return;
    }
    // Replies read during the look may have brought events into xcb's own queue, where the socket
    // no longer shows them.
    drainEvents();
    const auto now = SerialQueue::Clock::now();
    auto wake = std::max(now, nextMonitorCheck_);
    if (excludedDirty_ || monitorsDirty_) {
        wake = now;
    } else if (std::any_of(subscribers_.begin(), subscribers_.end(),
                           [](const Subscriber& subscriber) { return subscriber.waiting(); })) {
        // The first stream whose allowance lets a picture go wakes the grab; one whose consumer
        // hasn't asked, and has a picture ready or is outrun, wakes it when it asks.
        auto soonest = SerialQueue::Clock::duration::max();
        for (Subscriber& subscriber : subscribers_) {
            if (subscriber.waiting()) {
                subscriber.refill(now);
                soonest = std::min(soonest, subscriber.pacer.untilReady(double(subscriber.fps)));
            }
        }
        wake = now + soonest;
    }
    xcb_flush(connection_->get());
    events_->arm();
    tickHandle_.cancel();
    tickHandle_ = queue_->postAfter(wake - now, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
}

void X11DisplayCapture::tick() {
    if (!running_) {
        return;
    }
    if (xcb_connection_has_error(connection_->get())) {
        finish(CaptureError::connectionInterrupted);
        return;
    }
    drainEvents();
    if (excludedDirty_) {
        excludedDirty_ = false;
        const std::vector<ScreenRect> before = excluded_->rects();
        excluded_->refresh();
        if (excluded_->rects() != before) {
            // What was painted over for a window that moved must be read again.
            whole_ = true;
            owePicture();
        }
    }
    if (monitorsDirty_ || SerialQueue::Clock::now() >= nextMonitorCheck_) {
        monitorsDirty_ = false;
        nextMonitorCheck_ = SerialQueue::Clock::now() + monitorCheckInterval;
        if (!refreshMonitor()) {
            finish(CaptureError::noCaptureSource);
            return;
        }
    }
    const auto now = SerialQueue::Clock::now();
    for (Subscriber& subscriber : subscribers_) {
        subscriber.refill(now);
    }
    if (std::any_of(subscribers_.begin(), subscribers_.end(),
                    [](const Subscriber& subscriber) { return subscriber.due(); })) {
        // A stream whose allowance is spent stays owed and has the picture its allowance lets go
        // next. Damage that arrives while the grab runs is owed to the next picture: with delta
        // rectangles the server reports a repaint of the same area only once.
        for (Subscriber& subscriber : subscribers_) {
            subscriber.receives = subscriber.due();
            if (subscriber.receives) {
                subscriber.pacer.take();
                subscriber.owed = false;
            }
        }
        const auto grabStart = SerialQueue::Clock::now();
        if (grab()) {
            grabs_.fetch_add(1, std::memory_order_relaxed);
            StageLog::record("grab", grabStart, SerialQueue::Clock::now());
            handOut();
        } else {
            for (Subscriber& subscriber : subscribers_) {
                subscriber.owed = subscriber.owed || subscriber.receives;
                subscriber.receives = false;
            }
        }
    }
    scheduleTick();
}

void X11DisplayCapture::drainEvents() {
    xcb_connection_t* c = connection_->get();
    const PixelRect watched = PixelRect::of(monitor_);
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if (damage_->isNotice(*event)) {
            // Damage on another monitor changes nothing of this one.
            if (!watched.intersected(damage_->freshArea(*event)).empty()) {
                owePicture();
            }
            continue;
        }
        const std::uint8_t type = event->response_type & 0x7F;
        if (randrEvent_ && (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                            type == randrEvent_ + XCB_RANDR_NOTIFY)) {
            monitorsDirty_ = true;
            continue;
        }
        if (ExcludedWindows::changesWindows(*event)) {
            excludedDirty_ = true;
        }
    }
}

bool X11DisplayCapture::refreshMonitor() {
    for (const RandRMonitor& monitor : RandRMonitors::list(*connection_)) {
        if (monitor.name == record_.displayID) {
            if (monitor.frame != monitor_) {
                monitor_ = monitor.frame;
                whole_ = true;
                owePicture();
            }
            return true;
        }
    }
    return false;
}

bool X11DisplayCapture::grab() {
    xcb_connection_t* c = connection_->get();
    const PixelRect monitor = PixelRect::of(monitor_);
    if (monitor.empty()) {
        return false;
    }
    if (!framePool_ || framePool_->width() != monitor.width || framePool_->height() != monitor.height) {
        framePool_ = grabber_->makePool(monitor.width, monitor.height, 1);
        frame_ = {};
        whole_ = true;
    }
    if (!frame_) {
        frame_ = framePool_->acquire();
        whole_ = true;
    }
    // Anything drawn from here on counts toward the next picture; what was drawn before is in the
    // region, which says where to read.
    const bool partial = !whole_ && region_ && damage_->watching();
    if (damage_->watching()) {
        damage_->subtract(partial ? region_ : XCB_NONE);
    }
    bool read = false;
    std::optional<std::vector<PixelRect>> changed;  // none: anywhere
    if (partial) {
        Reply<xcb_xfixes_fetch_region_reply_t> fetched(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
        std::vector<xcb_rectangle_t> rects;
        long area = 0;
        if (fetched) {
            const xcb_rectangle_t* all = xcb_xfixes_fetch_region_rectangles(fetched.get());
            const int count = xcb_xfixes_fetch_region_rectangles_length(fetched.get());
            for (int i = 0; i < count; ++i) {
                const PixelRect inside =
                    monitor.intersected({all[i].x, all[i].y, all[i].width, all[i].height});
                if (!inside.empty()) {
                    rects.push_back({static_cast<std::int16_t>(inside.x), static_cast<std::int16_t>(inside.y),
                                     static_cast<std::uint16_t>(inside.width),
                                     static_cast<std::uint16_t>(inside.height)});
                    area += inside.area();
                }
            }
        }
        if (fetched) {
            changed.emplace();
            for (const xcb_rectangle_t& rect : rects) {
                changed->push_back({rect.x - monitor.x, rect.y - monitor.y, rect.width, rect.height});
            }
        }
        if (fetched && rects.empty()) {
            read = true;  // nothing of this monitor changed: the frame is up to date
        } else if (fetched && rects.size() <= partialRectLimit &&
                   area * partialAreaDivisor <= monitor.area()) {
            if (auto views = grabber_->grabRects(connection_->root(), rects)) {
                for (std::size_t i = 0; i < rects.size(); ++i) {
                    const ImageView& view = (*views)[i];
                    libyuv::ARGBCopy(view.data, view.stride,
                                     frame_.plane(0) +
                                         std::ptrdiff_t(rects[i].y - monitor.y) * frame_.stride(0) +
                                         std::ptrdiff_t(rects[i].x - monitor.x) * 4,
                                     frame_.stride(0), view.width, view.height);
                }
                read = true;
            }
        }
    }
    if (!read) {
        bool partly = false;
        if (!grabWhole(partly)) {
            // The damage is gone with this attempt: only a whole read makes the frame true again.
            whole_ = true;
            return false;
        }
        if (partly) {
            changed.reset();
        }
    }
    whole_ = false;
    // A window mapped after the last look but before the grab was read has its notice queued ahead
    // of the image's reply: look again, so not even one picture shows it.
    drainEvents();
    if (excludedDirty_) {
        excluded_->refresh(true);  // and again at the next tick, without the old ones
        changed.reset();           // what is painted out now may lie anywhere
    }
    changes_.add(std::move(changed));
    excluded_->paint(frame_, monitor_);
    return true;
}

bool X11DisplayCapture::grabWhole(bool& partly) {
    const xcb_screen_t* screen = connection_->screen();
    const PixelRect monitor = PixelRect::of(monitor_);
    const PixelRect inside = monitor.intersected({0, 0, screen->width_in_pixels, screen->height_in_pixels});
    if (inside == monitor &&
        grabber_->grabInto(frame_, connection_->root(), monitor.x, monitor.y, screen->width_in_pixels)) {
        return true;
    }
    partly = inside != monitor;
    if (partly) {
        // Part of the monitor lies outside the screen: it shows the black background.
        libyuv::ARGBRect(frame_.plane(0), frame_.stride(0), 0, 0, frame_.width(), frame_.height(),
                         opaqueBlack);
    }
    if (inside.empty()) {
        return true;
    }
    auto image = grabber_->grab(connection_->root(), inside.x, inside.y, inside.width, inside.height);
    if (!image) {
        return false;
    }
    libyuv::ARGBCopy(image->data, image->stride,
                     frame_.plane(0) + std::ptrdiff_t(inside.y - monitor.y) * frame_.stride(0) +
                         std::ptrdiff_t(inside.x - monitor.x) * 4,
                     frame_.stride(0), inside.width, inside.height);
    return true;
}

void X11DisplayCapture::handOut() {
    const auto wanted = [&](PixelFormat format) {
        return std::any_of(subscribers_.begin(), subscribers_.end(), [format](const Subscriber& subscriber) {
            return subscriber.receives && subscriber.format == format;
        });
    };
    const int width = frame_.width(), height = frame_.height();
    // Streams of one size and format scale once between them, into a pool they share.
    std::vector<std::shared_ptr<PixelBufferPool>> pools;
    for (const Subscriber& subscriber : subscribers_) {
        if (!subscriber.receives || (subscriber.width == width && subscriber.height == height)) {
            continue;
        }
        const auto matches = [&](const std::shared_ptr<PixelBufferPool>& pool) {
            return pool->format() == subscriber.format && pool->width() == subscriber.width &&
                   pool->height() == subscriber.height;
        };
        if (std::any_of(pools.begin(), pools.end(), matches)) {
            continue;
        }
        auto kept = std::find_if(scaledPools_.begin(), scaledPools_.end(), matches);
        pools.push_back(
            kept != scaledPools_.end()
                ? *kept
                : PixelBufferPool::make(subscriber.format, subscriber.width, subscriber.height, scaledKept));
    }
    if (!pools.empty()) {
        scaledPools_ = pools;
    }
    PixelBuffer bgra, i420;
    if (wanted(PixelFormat::bgra)) {
        bgra = bgraSnapshots_.take(frame_, changes_, *workers_);
    }
    if (wanted(PixelFormat::i420)) {
        i420 = i420Snapshots_.take(frame_, changes_, *workers_);
    }
    // I420 sizes that scale in bands are made here, each from the rows that changed since the
    // kept picture it reuses.
    std::vector<PixelBuffer> made;
    for (const auto& pool : pools) {
        if (pool->format() != PixelFormat::i420) {
            continue;
        }
        auto kept = std::find_if(scaledSnapshots_.begin(), scaledSnapshots_.end(), [&](const auto& item) {
            return item->width() == pool->width() && item->height() == pool->height();
        });
        if (kept == scaledSnapshots_.end()) {
            const auto scaler = BandScaler::between(width, height, pool->width(), pool->height());
            if (!scaler) {
                continue;
            }
            kept = scaledSnapshots_.insert(scaledSnapshots_.end(),
                                           std::make_unique<ScaledSnapshots>(*scaler, scaledKept));
        }
        made.push_back((*kept)->take(i420, changes_, *workers_));
    }
    // Sizes no stream shows any longer go; the scaler's kept pictures are per monitor size too.
    std::erase_if(scaledSnapshots_, [&](const auto& item) {
        const bool shown = std::any_of(subscribers_.begin(), subscribers_.end(), [&](const Subscriber& s) {
            return s.format == PixelFormat::i420 && s.width == item->width() && s.height == item->height();
        });
        return !shown || item->fromWidth() != width || item->fromHeight() != height;
    });
    const auto scaled = std::make_shared<ScaledPictures>(std::move(pools), std::move(made));
    // Each stream has a holder of its own: one at the monitor's size counts only its own
    // consumer's copies as held, however many streams show the same picture.
    for (Subscriber& subscriber : subscribers_) {
        if (!subscriber.receives) {
            continue;
        }
        subscriber.receives = false;
        PixelBuffer picture = (subscriber.format == PixelFormat::i420 ? i420 : bgra).separateHolder();
        if (subscriber.handedWhenAsked() && !subscriber.asked) {
            subscriber.ready = std::move(picture);
            subscriber.readyScaled = scaled;
            continue;
        }
        subscriber.asked = false;
        subscriber.ready = {};
        subscriber.readyScaled.reset();
        offer(subscriber, std::move(picture), scaled);
    }
}

void X11DisplayCapture::offer(const Subscriber& to, PixelBuffer picture,
                              std::shared_ptr<ScaledPictures> scaled) {
    if (auto queue = to.queue.lock()) {
        queue->post([stream = to.stream, picture = std::move(picture), scaled = std::move(scaled)]() mutable {
            if (auto self = stream.lock()) {
                self->offer(std::move(picture), std::move(scaled));
            }
        });
    }
}

void X11DisplayCapture::finish(std::error_code error) {
    for (const Subscriber& subscriber : subscribers_) {
        if (auto queue = subscriber.queue.lock()) {
            queue->post([stream = subscriber.stream, error] {
                if (auto self = stream.lock()) {
                    self->ended(error);
                }
            });
        }
    }
    subscribers_.clear();
    releaseResources();
}

void X11DisplayCapture::releaseResources() {
    running_ = false;
    tickHandle_.cancel();
    events_.reset();
    frame_ = {};
    framePool_.reset();
    bgraSnapshots_.clear();
    i420Snapshots_.clear();
    workers_.reset();
    scaledPools_.clear();
    scaledSnapshots_.clear();
    grabber_.reset();
    excluded_.reset();
    if (connection_) {
        xcb_connection_t* c = connection_->get();
        damage_.reset();
        if (region_) {
            xcb_xfixes_destroy_region(c, region_);
        }
        xcb_flush(c);
        connection_.reset();
    }
    region_ = 0;
    randrEvent_ = 0;
}

}  // namespace Pravio::X11
