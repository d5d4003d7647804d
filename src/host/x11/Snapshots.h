#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/x11/FrameChanges.h"
#include "shared/base/BandWorkers.h"

namespace Pravio::X11 {

// The pictures of a monitor in one format that the capture hands its streams, kept for reuse. Each
// remembers which reading of the frame it shows, so that reusing one redoes only the places that
// changed since: while a user types, a picture costs the converting of a few small rectangles
// rather than of the monitor. Larger changes are converted in bands on the workers.
//
// A kept picture is reused only once nobody else holds it; the capture hands each stream a holder of
// its own (PixelBuffer::separateHolder), so each counts only its own consumer's copies as held.
class Snapshots {
public:
    Snapshots(PixelFormat format, std::size_t kept);

    PixelFormat format() const { return format_; }
    // A picture of `frame` (the monitor as read, BGRA with undefined padding bytes) as of its newest
    // reading.
    PixelBuffer take(const PixelBuffer& frame, const FrameChanges& changes, BandWorkers& workers);
    void clear() { kept_.clear(); }

private:
    struct Kept {
        PixelBuffer picture;
        std::uint64_t shows = 0;  // the reading of the frame it shows
    };
    void redo(const PixelBuffer& frame, const PixelBuffer& into, std::span<const PixelRect> places,
              BandWorkers& workers) const;
    void convert(const PixelBuffer& frame, const PixelBuffer& into, PixelRect place) const;

    const PixelFormat format_;
    const std::size_t keep_;
    std::vector<Kept> kept_;
};

}  // namespace Pravio::X11
