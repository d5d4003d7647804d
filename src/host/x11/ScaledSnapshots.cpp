#include "host/x11/ScaledSnapshots.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Pravio::X11 {
namespace {

// Changes smaller than this share of the picture are scaled on the calling thread: waking the
// workers would cost more than the work.
constexpr long inlineAreaDivisor = 8;

// Overlapping rectangles become the one that holds them both, so no part is scaled twice.
std::vector<PixelRect> merged(std::vector<PixelRect> parts) {
    for (std::size_t i = 0; i < parts.size();) {
        const auto overlapping =
            std::find_if(parts.begin() + std::ptrdiff_t(i) + 1, parts.end(),
                         [&](const PixelRect& part) { return !part.intersected(parts[i]).empty(); });
        if (overlapping == parts.end()) {
            ++i;
            continue;
        }
        const PixelRect a = parts[i], b = *overlapping;
        const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
        parts[i] = {left, top, std::max(a.x + a.width, b.x + b.width) - left,
                    std::max(a.y + a.height, b.y + b.height) - top};
        parts.erase(overlapping);
        i = 0;  // the larger one may overlap one already passed
    }
    return parts;
}

}  // namespace

ScaledSnapshots::ScaledSnapshots(BandScaler scaler, std::size_t kept) : scaler_(scaler), keep_(kept) {}

PixelBuffer ScaledSnapshots::take(const PixelBuffer& from, const FrameChanges& changes,
                                  BandWorkers& workers) {
    const long area = long(scaler_.fromWidth()) * scaler_.fromHeight();
    for (Kept& kept : kept_) {
        if (kept.picture.useCount() != 1) {
            continue;
        }
        // Orders the last holder's reads of the pixels, before its release, ahead of the writes below.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (kept.shows != changes.newest()) {
            const auto places = changes.since(kept.shows, area);
            redo(from, kept.picture, places ? &*places : nullptr, workers);
            kept.shows = changes.newest();
        }
        return kept.picture;
    }
    // Every kept picture is still held: a new one, kept too while there is room.
    PixelBuffer picture = PixelBuffer::make(PixelFormat::i420, width(), height());
    redo(from, picture, nullptr, workers);
    if (kept_.size() < keep_) {
        kept_.push_back({picture, changes.newest()});
    }
    return picture;
}

void ScaledSnapshots::redo(const PixelBuffer& from, const PixelBuffer& into,
                           const std::vector<PixelRect>* places, BandWorkers& workers) const {
    std::vector<PixelRect> parts;
    if (places) {
        for (const PixelRect& place : *places) {
            if (const PixelRect part = scaler_.outputRect(place); !part.empty()) {
                parts.push_back(part);
            }
        }
        parts = merged(std::move(parts));
    } else {
        parts.push_back({0, 0, width(), height()});
    }
    long area = 0;
    for (const PixelRect& part : parts) {
        area += part.area();
    }
    if (area == 0) {
        return;
    }
    if (area * inlineAreaDivisor < long(width()) * height() || workers.bands() == 1) {
        for (const PixelRect& part : parts) {
            scaler_.scale(from, into, part);
        }
        return;
    }
    // Bands of whole steps of output rows; each scales the parts that fall in it.
    const int step = scaler_.rowStep();
    const int bands = workers.bands();
    const int perBand = (height() + bands * step - 1) / (bands * step) * step;
    workers.run([&](int band) {
        const PixelRect stripe{0, band * perBand, width(), perBand};
        for (const PixelRect& part : parts) {
            scaler_.scale(from, into, part.intersected(stripe));
        }
    });
}

}  // namespace Pravio::X11
