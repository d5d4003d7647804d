#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "host/base/PixelBuffer.h"

namespace Pravio::X11 {

// Scales an I420 picture down to a smaller size, any rows of the output at a time, each run of rows
// giving the same pixels as the whole picture scaled at once: every output row is made from source
// rows fixed by the two sizes alone. So a picture can be scaled in bands on several threads, and a
// kept scaled picture brought up to date by scaling again only the rows a change reaches.
//
// At three quarters and half the library's own kernels are used, which make each group of output
// rows from a group of source rows of its own; at any other ratio each output row is blended
// from the two source rows around its centre and then filtered across, as a bilinear scale of
// the whole picture does.
class BandScaler {
public:
    // None unless `to` is no larger than `from` either way and not the same size.
    static std::optional<BandScaler> between(int fromWidth, int fromHeight, int toWidth, int toHeight);

    int fromWidth() const { return fromWidth_; }
    int fromHeight() const { return fromHeight_; }
    int toWidth() const { return toWidth_; }
    int toHeight() const { return toHeight_; }
    // Runs of output rows start at multiples of this (or end at the bottom).
    int rowStep() const { return grouped() ? groupRows * numerator_ / denominator_ : 2; }

    // The output rows [first, second) made in part from source rows [top, bottom), widened to
    // whole steps; empty when nothing.
    std::pair<int, int> outputRows(int top, int bottom) const;
    // Scales output rows [top, bottom) of `into` from `from`; both edges at steps or the bottom.
    void scale(const PixelBuffer& from, const PixelBuffer& into, int top, int bottom) const;

private:
    // Source rows per group of the library's kernels: whole groups for the chroma planes too.
    static constexpr int groupRows = 8;

    // Where one output row of a plane comes from: `row` and, when `weight` > 0, the row below,
    // that much of it in 256ths.
    struct Tap {
        int row = 0;
        int weight = 0;
        int last() const { return weight ? row + 1 : row; }
    };

    BandScaler(int fromWidth, int fromHeight, int toWidth, int toHeight, int numerator, int denominator);
    bool grouped() const { return numerator_ > 0; }
    static std::vector<Tap> taps(int from, int to);
    // The output rows of one plane whose taps reach rows [top, bottom) of it.
    static std::pair<int, int> reached(const std::vector<Tap>& taps, int top, int bottom);
    void scalePlane(const std::uint8_t* from, int fromStride, int fromWidth, std::uint8_t* into,
                    int intoStride, int intoWidth, const std::vector<Tap>& taps, int top, int bottom) const;

    int fromWidth_, fromHeight_, toWidth_, toHeight_;
    int numerator_ = 0;  // of the library's ratio; 0 for any other
    int denominator_ = 1;
    std::vector<Tap> lumaTaps_;
    std::vector<Tap> chromaTaps_;
};

}  // namespace Pravio::X11
