/*
 * Polls a cursor source on a reads queue and carries only the changes to the main queue. Each tick
 * reads the pointer position; some ticks also read the cursor image, which is hashed and, when the
 * hash is new, rendered to a base64 PNG. What a tick finds goes through Reads::tell, which posts a
 * closure that calls shapeRead or pointRead on the main queue; these store the latest value and
 * call the owner's callback while the watch is running. Both make functions set the weak reference
 * to the watch before anyone can call start, since nothing told would arrive without it.
 */
#include "host/control/CursorWatch.h"

#include <cairo.h>
#include <glib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "host/base/CairoHandles.h"
#include "host/base/GLibHandles.h"
#include "host/base/PNG.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/base/RepeatingTimer.h"
#include "shared/base/SerialQueue.h"

namespace Pravio {
namespace {

// A side of 32 points becomes 96 pixels in the PNG, while the size and hot spot reported with it
// stay in points.
constexpr double pixelsPerPoint = 3;
constexpr double smallestMove = 0.25;

// FNV-1a, 64 bits: stable and cheap; the key is only compared within one run.
class Digest {
public:
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            // The hash relies on unsigned multiplication wrapping modulo 2^64. The xor must come
            // before the multiplication, or this would be plain FNV-1.
            value_ = (value_ ^ bytes[i]) * 0x100000001b3ull;
        }
    }
    void add(double number) { add(&number, sizeof number); }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace

std::string cursorKey(const CursorImage& cursor) {
    Digest digest;
    digest.add(cursor.hotX);
    digest.add(cursor.hotY);
    digest.add(cursor.width);
    digest.add(cursor.height);
    const PixelBuffer& pixels = cursor.pixels;
    if (pixels && pixels.format() == PixelFormat::bgra) {
        // Row by row, because the stride may be larger than four bytes per pixel, and padding that
        // differs between two equal images would give them different keys.
        for (int y = 0; y < pixels.height(); ++y) {
            digest.add(pixels.plane(0) + static_cast<std::size_t>(y) * pixels.stride(0),
                       static_cast<std::size_t>(pixels.width()) * 4);
        }
    }
    return std::to_string(digest.value());
}

std::optional<CursorShape> makeCursorShape(const CursorImage& cursor) {
    const double w = cursor.width;
    const double h = cursor.height;
    // Written as negated comparisons so that a NaN size is refused too: any comparison with NaN is
    // false.
    if (!(w > 0) || !(h > 0) || !cursor.pixels || cursor.pixels.format() != PixelFormat::bgra) {
        return std::nullopt;
    }
    // Bounds the canvas at 1024 * 3 = 3072 pixels a side, and keeps an infinite size from reaching
    // the conversion to int.
    if (w > maxCursorSide || h > maxCursorSide) {
        return std::nullopt;
    }
    const int width = static_cast<int>(w * pixelsPerPoint);
    const int height = static_cast<int>(h * pixelsPerPoint);
    // The conversion truncates, so a positive size can still end at zero: 0.3 points give 0.9,
    // hence 0 pixels.
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    PixelBuffer canvas = PixelBuffer::make(PixelFormat::bgra, width, height);
    {
        CairoSurface target = surfaceOver(canvas);
        CairoSurface image = surfaceOver(cursor.pixels);
        if (!target || !image) {
            return std::nullopt;
        }
        CairoContext cr(cairo_create(target.get()));
        // The bitmap fills the cursor's rectangle, whatever its own pixel density.
        cairo_scale(cr.get(), width / static_cast<double>(cursor.pixels.width()),
                    height / static_cast<double>(cursor.pixels.height()));
        // Set after the scale, because cairo ties a source to the user space in force when it is
        // set. A 48-pixel bitmap of a 24-point cursor is thus enlarged by 72 / 48 = 1.5.
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
        cairo_paint(cr.get());
        // The context goes first because it holds a reference to the target. Finishing then
        // completes pending drawing into the canvas, so the status read below covers that step as
        // well.
        cr.reset();
        cairo_surface_finish(target.get());
        if (cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) {
            return std::nullopt;
        }
    }
    const auto png = pngData(canvas);
    if (!png || png->empty()) {
        return std::nullopt;
    }
    GText text(g_base64_encode(png->data(), png->size()));
    return CursorShape{.png = text.get(), .width = w, .height = h, .hotX = cursor.hotX, .hotY = cursor.hotY};
}

// What the ticks keep, touched on the reads queue only (`watch` is set before the first post,
// `watchGone` under its lock).
struct CursorWatch::Reads : std::enable_shared_from_this<Reads> {
    // The timer gets the queue to which start, stop and the position reset are posted, so on a
    // serial queue a tick can't overlap them.
    Reads(Executor& queue, Executor& main, std::shared_ptr<CursorSource> source)
        : main(main), source(std::move(source)), timer(queue, interval) {}

    void start();
    void stop();
    void tick();
    void captureShape();
    // Hands a change to the watch on the main queue, while the watch lives.
    void tell(std::function<void(CursorWatch&)> change);

    Executor& main;  // alive while the watch is, which is all `tell` needs
    std::shared_ptr<CursorSource> source;
    RepeatingTimer timer;
    std::weak_ptr<CursorWatch> watch;
    std::string lastShapeKey;
    std::string lastFailedKey;  // a cursor we couldn't render, logged once
    std::optional<CursorShape> shape;
    // The last position told. Resetting it to (-1, -1) makes a pointer resting at, say, (300, 200)
    // count as moved.
    ScreenPoint lastPoint{-1, -1};
    // Whether the last read gave a position, so that losing the pointer is told once and not at
    // each failed tick.
    bool pointKnown = false;
    // Atomic because CursorWatch::ticks reads it from other threads while the reads queue counts.
    std::atomic<std::int64_t> ticks{0};

    std::mutex postLock;
    bool watchGone = false;  // guarded by postLock
};

void CursorWatch::Reads::start() {
    if (timer.isRunning()) {
        return;
    }
    timer.start(shared_from_this(), [](Reads& reads) { reads.tick(); });
    tick();
}

void CursorWatch::Reads::stop() {
    timer.stop();
    lastPoint = {-1, -1};
}

void CursorWatch::Reads::tell(std::function<void(CursorWatch&)> change) {
    // Held over both the check and the post: the watch's destructor takes the same lock, so `main`
    // is not used once the destructor has set watchGone.
    const std::lock_guard guard(postLock);
    if (watchGone) {
        return;
    }
    main.post([watch = watch, change = std::move(change)] {
        // Locked only on the main queue, so a change for a watch that died meanwhile is dropped,
        // and a living one can't be destroyed halfway through its callback.
        if (auto strong = watch.lock()) {
            change(*strong);
        }
    });
}

void CursorWatch::Reads::tick() {
    // fetch_add returns the count before this tick, so ticks 1, 4, 7 and so on capture the image:
    // the first one after creation, then twenty a second at 60 Hz.
    if ((ticks.fetch_add(1) + 1) % 3 == 1) {
        captureShape();
    }
    // A display that can't be asked reports nothing rather than a jump to the corner.
    const auto point = source->pointerLocation();
    if (!point) {
        if (pointKnown) {
            pointKnown = false;
            tell([](CursorWatch& w) { w.pointRead(std::nullopt); });
        }
        return;
    }
    pointKnown = true;
    // Each axis is compared with the last position told, not the last one read, so slow drift adds
    // up: steps of 0.1 are told at the third, at 0.3.
    if (std::abs(point->x - lastPoint.x) > smallestMove || std::abs(point->y - lastPoint.y) > smallestMove) {
        lastPoint = *point;
        tell([at = *point](CursorWatch& w) { w.pointRead(at); });
    }
}

void CursorWatch::Reads::captureShape() {
    const auto cursor = source->currentCursor();
    if (!cursor) {
        return;
    }
    // Computed before rendering, so an unchanged cursor costs one hash and no scaling or PNG
    // encoding.
    std::string key = cursorKey(*cursor);
    if (key == lastShapeKey) {
        return;
    }
    auto rendered = makeCursorShape(*cursor);
    if (!rendered) {
        // Tried again on the next capture; said once per cursor, not twenty times a second.
        if (key != lastFailedKey) {
            char size[64];
            std::snprintf(size, sizeof size, "%g x %g", cursor->width, cursor->height);
            log(std::string("Cursor: can't render a ") + size + " cursor");
            lastFailedKey = key;
        }
        return;
    }
    // Stored only after a successful render, but before the comparison below: different bitmaps
    // can render alike, and the next capture should then stop at the key.
    lastShapeKey = std::move(key);
    if (shape && *shape == *rendered) {
        return;
    }
    shape = std::move(*rendered);
    // The closure carries its own copy, since the reads queue may replace `shape` before the main
    // queue runs it.
    tell([told = *shape](CursorWatch& w) { w.shapeRead(told); });
}

std::shared_ptr<CursorWatch> CursorWatch::make(Executor& main, std::shared_ptr<CursorSource> source) {
    auto queue = std::make_shared<SerialQueue>("pravio.cursor");
    // Taken before the pointer is moved on the next line; the queue object itself stays where it
    // is.
    Executor& reads = *queue;
    auto watch = std::make_shared<CursorWatch>(main, std::move(queue), reads, std::move(source));
    // Can't be done in the constructor: a weak reference needs the shared pointer that make_shared
    // returns.
    watch->reads_->watch = watch;
    return watch;
}

std::shared_ptr<CursorWatch> CursorWatch::make(Executor& main, Executor& reads,
                                               std::shared_ptr<CursorSource> source) {
    auto watch = std::make_shared<CursorWatch>(main, nullptr, reads, std::move(source));
    watch->reads_->watch = watch;
    return watch;
}

CursorWatch::CursorWatch(Executor& main, std::shared_ptr<SerialQueue> ownQueue, Executor& reads,
                         std::shared_ptr<CursorSource> source)
    : main_(main),
      ownQueue_(std::move(ownQueue)),
      readsQueue_(reads),
      reads_(std::make_shared<Reads>(reads, main, std::move(source))) {}

CursorWatch::~CursorWatch() {
    {
        // Waits for a `tell` that is just posting; later ones return early.
        const std::lock_guard guard(reads_->postLock);
        reads_->watchGone = true;
    }
    // The timer is stopped and let go on its own queue; so is the queue when it is the watch's.
    readsQueue_.post([reads = std::move(reads_), queue = std::move(ownQueue_)]() mutable {
        reads->timer.stop();
        // Released before the queue, because its timer was built with a reference to that queue.
        reads.reset();
        queue.reset();
    });
}

void CursorWatch::start() {
    PRAVIO_DCHECK_ON(main_);
    if (running_) {
        return;
    }
    running_ = true;
    readsQueue_.post([reads = reads_] { reads->start(); });
}

void CursorWatch::stop() {
    PRAVIO_DCHECK_ON(main_);
    // Takes effect at once, while the timer stops only when the reads queue gets there. Changes
    // that arrive while this is false are stored without a callback.
    running_ = false;
    readsQueue_.post([reads = reads_] { reads->stop(); });
}

void CursorWatch::reportPositionOnNextTick() {
    readsQueue_.post([reads = reads_] { reads->lastPoint = {-1, -1}; });
}

std::int64_t CursorWatch::ticks() const {
    return reads_->ticks.load();
}

void CursorWatch::shapeRead(const CursorShape& shape) {
    // Kept even while stopped: the greeting after a restart shows the cursor as it is.
    shape_ = shape;
    if (running_ && onShape) {
        onShape(*shape_);
    }
}

void CursorWatch::pointRead(std::optional<ScreenPoint> point) {
    point_ = point;
    // A lost pointer clears the stored position but calls nobody, as onTick can only take a
    // position.
    if (running_ && point && onTick) {
        onTick(*point);
    }
}

}  // namespace Pravio
