#pragma once

#include <cstdint>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/x11/BandScaler.h"
#include "host/x11/FrameChanges.h"
#include "shared/base/BandWorkers.h"

namespace Pravio::X11 {

// The I420 pictures of one smaller size that the capture scales from its pictures at the monitor's
// size, kept for reuse. Each remembers which reading of the frame it shows, so that reusing one
// scales again only the output rectangles a change since then reaches: a small change costs the
// scaling of its own area rather than of the picture or of whole rows. Larger changes are scaled in bands on
// the workers.
//
// As with Snapshots, a kept picture is reused only once nobody else holds it.
class ScaledSnapshots {
public:
    ScaledSnapshots(BandScaler scaler, std::size_t kept);

    int fromWidth() const { return scaler_.fromWidth(); }
    int fromHeight() const { return scaler_.fromHeight(); }
    int width() const { return scaler_.toWidth(); }
    int height() const { return scaler_.toHeight(); }
    // A picture scaled from `from`, the monitor's I420 picture as of the newest reading of `changes`.
    PixelBuffer take(const PixelBuffer& from, const FrameChanges& changes, BandWorkers& workers);

private:
    struct Kept {
        PixelBuffer picture;
        std::uint64_t shows = 0;  // the reading of the frame it shows
    };
    // `places`: where the frame changed, in the monitor's pixels; none: everywhere.
    void redo(const PixelBuffer& from, const PixelBuffer& into, const std::vector<PixelRect>* places,
              BandWorkers& workers) const;

    const BandScaler scaler_;
    const std::size_t keep_;
    std::vector<Kept> kept_;
};

}  // namespace Pravio::X11
