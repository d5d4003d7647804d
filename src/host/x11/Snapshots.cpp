#include "host/x11/Snapshots.h"

#include <algorithm>
#include <atomic>

#include "host/x11/OpaqueCopy.h"
#include "shared/base/StreamColours.h"

namespace Pravio::X11 {
namespace {

// Changes smaller than this share of the picture are converted on the calling thread: waking the
// workers would cost more than the work.
constexpr long inlineAreaDivisor = 16;

// I420 keeps one chroma sample per two rows and columns: a place is widened to even edges, so the
// samples it touches are recomputed from all four of their pixels.
PixelRect evenEdges(PixelRect place, int width, int height) {
    const int left = place.x & ~1;
    const int top = place.y & ~1;
    const int right = std::min(width, (place.x + place.width + 1) & ~1);
    const int bottom = std::min(height, (place.y + place.height + 1) & ~1);
    return {left, top, right - left, bottom - top};
}

}  // namespace

Snapshots::Snapshots(PixelFormat format, std::size_t kept) : format_(format), keep_(kept) {}

PixelBuffer Snapshots::take(const PixelBuffer& frame, const FrameChanges& changes, BandWorkers& workers) {
    const int width = frame.width(), height = frame.height();
    const PixelRect whole{0, 0, width, height};
    if (!kept_.empty() &&
        (kept_.front().picture.width() != width || kept_.front().picture.height() != height)) {
        kept_.clear();
    }
    for (Kept& kept : kept_) {
        if (kept.picture.useCount() != 1) {
            continue;
        }
        // The count is read relaxed; this orders the last holder's reads of the pixels, which came
        // before its release of them, ahead of the writes below.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (kept.shows != changes.newest()) {
            const auto places = changes.since(kept.shows, whole.area());
            redo(frame, kept.picture, places ? std::span<const PixelRect>(*places) : std::span(&whole, 1),
                 workers);
            kept.shows = changes.newest();
        }
        return kept.picture;
    }
    // Every kept picture is still held: a new one, kept too while there is room.
    PixelBuffer picture = PixelBuffer::make(format_, width, height);
    redo(frame, picture, std::span(&whole, 1), workers);
    if (kept_.size() < keep_) {
        kept_.push_back({picture, changes.newest()});
    }
    return picture;
}

void Snapshots::redo(const PixelBuffer& frame, const PixelBuffer& into, std::span<const PixelRect> places,
                     BandWorkers& workers) const {
    const int width = frame.width(), height = frame.height();
    std::vector<PixelRect> aligned;
    long area = 0;
    for (PixelRect place : places) {
        place = place.intersected({0, 0, width, height});
        if (format_ == PixelFormat::i420) {
            place = evenEdges(place, width, height);
        }
        if (!place.empty()) {
            aligned.push_back(place);
            area += place.area();
        }
    }
    if (area * inlineAreaDivisor < long(width) * height || workers.bands() == 1) {
        for (const PixelRect& place : aligned) {
            convert(frame, into, place);
        }
        return;
    }
    // Bands of whole row pairs, so that no chroma row is shared by two of them.
    const int bands = workers.bands();
    const int rows = (height + bands * 2 - 1) / (bands * 2) * 2;
    workers.run([&](int band) {
        const PixelRect stripe{0, band * rows, width, std::max(0, std::min(rows, height - band * rows))};
        for (const PixelRect& place : aligned) {
            if (const PixelRect part = place.intersected(stripe); !part.empty()) {
                convert(frame, into, part);
            }
        }
    });
}

void Snapshots::convert(const PixelBuffer& frame, const PixelBuffer& into, PixelRect place) const {
    const std::uint8_t* from =
        frame.plane(0) + std::ptrdiff_t(place.y) * frame.stride(0) + std::ptrdiff_t(place.x) * 4;
    if (format_ == PixelFormat::bgra) {
        copyOpaque(from, frame.stride(0),
                   into.plane(0) + std::ptrdiff_t(place.y) * into.stride(0) + std::ptrdiff_t(place.x) * 4,
                   into.stride(0), place.width, place.height);
        return;
    }
    // The padding byte is not read.
    const auto at = [&](int plane, int x, int y) {
        return into.plane(plane) + std::ptrdiff_t(y) * into.stride(plane) + x;
    };
    StreamColours::toI420(from, frame.stride(0), at(0, place.x, place.y), into.stride(0),
                          at(1, place.x / 2, place.y / 2), into.stride(1), at(2, place.x / 2, place.y / 2),
                          into.stride(2), place.width, place.height);
}

}  // namespace Pravio::X11
