#pragma once

#include <optional>

#include "host/base/PixelBuffer.h"

namespace Pravio::X11 {

// Scales an I420 picture to three quarters or half of its size in bands of rows, each band alone
// giving the same pixels as the whole picture scaled at once: at these ratios every output row and
// column comes from a group of source rows and columns of its own. So a band can be scaled the
// moment it is converted, while its rows are still in the cache, and on the thread that converted it.
class BandScaler {
public:
    // None unless `to` is 3/4 or 1/2 of `from` both ways and `from` a multiple of eight both ways
    // (whole groups for the chroma planes too).
    static std::optional<BandScaler> between(int fromWidth, int fromHeight, int toWidth, int toHeight);

    // Bands start at multiples of this many source rows.
    static constexpr int groupRows = 8;

    // Scales source rows [top, top + rows) of `from` into the rows of `into` they make.
    void scale(const PixelBuffer& from, const PixelBuffer& into, int top, int rows) const;

private:
    BandScaler(int numerator, int denominator) : numerator_(numerator), denominator_(denominator) {}
    int outputRow(int sourceRow) const { return sourceRow * numerator_ / denominator_; }

    int numerator_;
    int denominator_;
};

}  // namespace Pravio::X11
