#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/x11/PixelRect.h"

namespace Pravio::X11 {

// Scales an I420 picture down to a smaller size, any rectangle of the output at a time, each giving
// the same pixels as the whole picture scaled at once: every output row and column is made from
// source rows and columns fixed by the two sizes alone. So a picture can be scaled in bands on
// several threads, and a kept scaled picture brought up to date by scaling again only the part of
// it a change reaches.
//
// At three quarters and half the library's own kernels are used, which make each group of output
// rows and columns from a group of source ones of its own; at any other ratio each output row is
// blended from the two source rows around its centre and then filtered across, as a bilinear scale
// of the whole picture does.
class BandScaler {
public:
    // None unless `to` is no larger than `from` either way and not the same size.
    static std::optional<BandScaler> between(int fromWidth, int fromHeight, int toWidth, int toHeight);

    int fromWidth() const { return fromWidth_; }
    int fromHeight() const { return fromHeight_; }
    int toWidth() const { return toWidth_; }
    int toHeight() const { return toHeight_; }
    // The edges of the rectangles scaled lie at multiples of these (or at the right or bottom edge).
    int rowStep() const { return grouped() ? groupSize * numerator_ / denominator_ : 2; }
    int columnStep() const { return numerator_ == 3 ? 2 * runOf34 : rowStep(); }

    // The output rectangle made in part from the source rectangle `changed`, widened to whole
    // steps; empty when nothing.
    PixelRect outputRect(PixelRect changed) const;
    // Scales the rectangle `part` of `into` from `from`; its edges at steps or at the far edges.
    void scale(const PixelBuffer& from, const PixelBuffer& into, PixelRect part) const;

private:
    // Source rows and columns per group of the library's kernels: whole groups for the chroma
    // planes too.
    static constexpr int groupSize = 8;
    // The library's kernels for three quarters make runs of this many output samples of a row,
    // and its plain code, which rounds otherwise, makes the rest: parts start at whole runs of
    // the chroma planes from the left, so each sample comes from the kernel it comes from in a
    // whole row.
    static constexpr int runOf34 = 24;

    // Where one output row or column of a plane comes from: source row or column `at` and, when
    // `next` is set, the one after it.
    struct Tap {
        int at = 0;
        int weight = 0;  // of the row below, in 256ths
        bool next = false;
        int last() const { return next ? at + 1 : at; }
    };
    // How one plane's output columns come from its source columns: taken as they are when the two
    // widths are the same, else filtered between the two columns around each output column's
    // centre; at a third of the width the library samples columns alone, and only whole rows are
    // scaled.
    using FilterColumns = void (*)(std::uint8_t* into, const std::uint8_t* from, int width, int x, int dx);
    struct Across {
        FilterColumns filter = nullptr;  // none: copied or `whole`
        bool whole = false;
        int start = 0;  // 16.16 source position of output column 0
        int step = 0;
        std::vector<Tap> taps;
    };

    BandScaler(int fromWidth, int fromHeight, int toWidth, int toHeight, int numerator, int denominator);
    bool grouped() const { return numerator_ > 0; }
    static std::vector<Tap> rowTaps(int from, int to);
    static Across across(int from, int to);
    // The output rows or columns of one plane whose taps reach [first, end) of it.
    static std::pair<int, int> reached(const std::vector<Tap>& taps, int first, int end);
    // The output span, in whole steps, reached from the source span [first, end) of a luma extent
    // `from` scaled to `to`, given the taps of both planes.
    std::pair<int, int> outputSpan(int first, int end, int from, int to, int step,
                                   const std::vector<Tap>& luma, const std::vector<Tap>& chroma) const;
    void scalePlane(const std::uint8_t* from, int fromStride, int fromWidth, std::uint8_t* into,
                    int intoStride, int intoWidth, const std::vector<Tap>& rows, const Across& across,
                    PixelRect part) const;

    int fromWidth_, fromHeight_, toWidth_, toHeight_;
    int numerator_ = 0;  // of the library's ratio; 0 for any other
    int denominator_ = 1;
    std::vector<Tap> lumaRows_;
    std::vector<Tap> chromaRows_;
    Across lumaColumns_;
    Across chromaColumns_;
};

}  // namespace Pravio::X11
