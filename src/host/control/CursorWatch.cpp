#include "host/control/CursorWatch.h"

#include <cairo.h>
#include <glib.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "host/base/CairoHandles.h"
#include "host/base/GLibHandles.h"
#include "host/base/PNG.h"
#include "shared/base/Log.h"

namespace Pravio {
namespace {

constexpr double pixelsPerPoint = 3;
constexpr double smallestMove = 0.25;

// FNV-1a, 64 bits: stable and cheap; the key is only compared within one run.
class Digest {
public:
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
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
    if (!(w > 0) || !(h > 0) || !cursor.pixels || cursor.pixels.format() != PixelFormat::bgra) {
        return std::nullopt;
    }
    if (w > maxCursorSide || h > maxCursorSide) {
        return std::nullopt;
    }
    const int width = static_cast<int>(w * pixelsPerPoint);
    const int height = static_cast<int>(h * pixelsPerPoint);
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
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
        cairo_paint(cr.get());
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

std::shared_ptr<CursorWatch> CursorWatch::make(Executor& main, std::shared_ptr<CursorSource> source) {
    return std::make_shared<CursorWatch>(main, std::move(source));
}

CursorWatch::CursorWatch(Executor& main, std::shared_ptr<CursorSource> source)
    : source_(std::move(source)), timer_(main, interval) {}

void CursorWatch::start() {
    if (timer_.isRunning()) {
        return;
    }
    // A callback may drop the owner's last reference; stay alive until the first tick ends.
    const auto self = shared_from_this();
    timer_.start(self, [](CursorWatch& watch) { watch.tick(); });
    tick();
}

void CursorWatch::stop() {
    timer_.stop();
    lastPoint_ = {-1, -1};
}

ScreenPoint CursorWatch::pointerLocation() {
    return source_->pointerLocation().value_or(ScreenPoint{});
}

void CursorWatch::tick() {
    ticks_ += 1;
    if (ticks_ % 3 == 1) {
        captureShape();
    }
    // A display that can't be asked reports nothing rather than a jump to the corner.
    const auto point = source_->pointerLocation();
    if (!point) {
        return;
    }
    if (std::abs(point->x - lastPoint_.x) > smallestMove ||
        std::abs(point->y - lastPoint_.y) > smallestMove) {
        lastPoint_ = *point;
        if (onTick) {
            onTick(*point);
        }
    }
}

void CursorWatch::captureShape() {
    const auto cursor = source_->currentCursor();
    if (!cursor) {
        return;
    }
    std::string key = cursorKey(*cursor);
    if (key == lastShapeKey_) {
        return;
    }
    auto rendered = makeCursorShape(*cursor);
    if (!rendered) {
        // Tried again on the next capture; said once per cursor, not twenty times a second.
        if (key != lastFailedKey_) {
            char size[64];
            std::snprintf(size, sizeof size, "%g x %g", cursor->width, cursor->height);
            log(std::string("Cursor: can't render a ") + size + " cursor");
            lastFailedKey_ = key;
        }
        return;
    }
    lastShapeKey_ = std::move(key);
    if (shape_ && *shape_ == *rendered) {
        return;
    }
    shape_ = std::move(*rendered);
    if (onShape) {
        onShape(*shape_);
    }
}

}  // namespace Pravio
