/*
 * Picks one of two ways to shrink an I420 picture and works out which output pixels a source
 * change touches. Exact three-quarter and half sizes go to the library in groups of eight; for the
 * rest the constructor builds tables of taps, by row and by column, for luma and for chroma.
 * outputRect searches those tables to turn a changed source rectangle into an output one, and
 * scale redraws it from the same tables, so the two agree. Nothing changes after construction and
 * scratch rows are local to a call, so threads can share one scaler for separate bands.
 */
#include "host/x11/BandScaler.h"

#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_row.h>

#include <algorithm>
#include <cstdint>

#include "host/x11/FourFifthsColumns.h"

namespace Pravio::X11 {
namespace {

// Output rows blended into one scratch block before they are filtered across: small enough to stay
// in the cache.
constexpr int blendedRows = 16;

// The chroma size of a luma extent, rounded up so that an odd last row or column keeps a chroma
// sample: 7 gives 4.
int half(int size) {
    return (size + 1) / 2;
}

}  // namespace

std::optional<BandScaler> BandScaler::between(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    if (fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0 || toWidth > fromWidth ||
        toHeight > fromHeight || (toWidth == fromWidth && toHeight == fromHeight)) {
        return std::nullopt;
    }
    // The ratio is compared by cross-multiplying, without rounding: 1920×1080 to 1440×810 is 3/4,
    // as 1440·4 = 1920·3 and 810·4 = 1080·3. A source of 1366×768 goes by taps at any size, since
    // 1366 is no multiple of 8.
    if (fromWidth % groupSize == 0 && fromHeight % groupSize == 0) {
        for (const auto& [numerator, denominator] : {std::pair{3, 4}, std::pair{1, 2}}) {
            if (toWidth * denominator == fromWidth * numerator &&
                toHeight * denominator == fromHeight * numerator) {
                return BandScaler(fromWidth, fromHeight, toWidth, toHeight, numerator, denominator);
            }
        }
    }
    return BandScaler(fromWidth, fromHeight, toWidth, toHeight, 0, 1);
}

BandScaler::BandScaler(int fromWidth, int fromHeight, int toWidth, int toHeight, int numerator,
                       int denominator)
    : fromWidth_(fromWidth),
      fromHeight_(fromHeight),
      toWidth_(toWidth),
      toHeight_(toHeight),
      numerator_(numerator),
      denominator_(denominator) {
    // With a library ratio the tables stay empty, so code must check grouped() before it indexes
    // them.
    if (!grouped()) {
        lumaRows_ = rowTaps(fromHeight, toHeight);
        chromaRows_ = rowTaps(half(fromHeight), half(toHeight));
        lumaColumns_ = across(fromWidth, toWidth);
        chromaColumns_ = across(half(fromWidth), half(toWidth));
    }
}

// Steps through the source in 16.16 and splits each position into a row and a weight in 256ths.
// From 10 rows to 8 the step is 81920 (1.25) and the first position 8192 (0.125), which is row 0
// with weight 32; the next is 1.375, row 1 with weight 96.
std::vector<BandScaler::Tap> BandScaler::rowTaps(int from, int to) {
    // Sixteen bits of fraction; each output row samples the source at its centre, half a row up.
    const std::int64_t step = (std::int64_t(from) << 16) / to;
    const std::int64_t last = std::int64_t(from - 1) << 16;
    std::vector<Tap> taps(static_cast<std::size_t>(to));
    std::int64_t at = step / 2 - 32768;
    for (Tap& tap : taps) {
        // A position held at the last source row has no fraction, so `next` stays false and no row
        // past the picture is read.
        const std::int64_t clamped = std::clamp<std::int64_t>(at, 0, last);
        tap.at = static_cast<int>(clamped >> 16);
        tap.weight = static_cast<int>((clamped >> 8) & 255);
        tap.next = tap.weight > 0;
        at += step;
    }
    return taps;
}

BandScaler::Across BandScaler::across(int from, int to) {
    Across across;
    std::vector<Tap>& taps = across.taps;
    taps.resize(static_cast<std::size_t>(to));
    if (from == to) {
        for (int column = 0; column < to; ++column) {
            taps[std::size_t(column)].at = column;
        }
        return across;
    }
    // The taps stay zero here, so code that meets `whole` must take the full width instead of
    // looking at them. Chroma can get here while luma does not: 17 to 6 halves to 9 and 3.
    if (to * 3 == from) {
        across.whole = true;
        return across;
    }
    // The library's own start, step and row filter for a row filtered across alone, so that a
    // whole row comes out as its scale of the row would.
    int y = 0, dy = 0;
    libyuv::ScaleSlope(from, 1, to, 1, libyuv::kFilterLinear, &across.start, &y, &across.step, &dy);
    // From 32768 columns on, a 16.16 position no longer fits a signed 32-bit int, so the row
    // filter that counts in 64 bits is needed.
    across.filter = from >= 32768 ? libyuv::ScaleFilterCols64_C : libyuv::ScaleFilterCols_C;
#ifdef HAS_SCALEFILTERCOLS_SSSE3
    if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) && from < 32768) {
        across.filter = libyuv::ScaleFilterCols_SSSE3;
        // The same samples, many at a time: a screen shown at 80 % passes here whole in motion.
        if (to * 5 == from * 4 && hasFourFifthsColumns()) {
            across.filter = filterFourFifthsColumns;
        }
    }
#endif
    std::int64_t x = across.start;
    for (Tap& tap : taps) {
        // The column after is read even where its weight is nothing.
        tap.at = static_cast<int>(x >> 16);
        tap.next = true;
        x += across.step;
    }
    return across;
}

// Finds a half-open output range by two binary searches: the first tap whose last source line is
// at or after `first`, then the first that starts at or after `end`. With 10 rows going to 8,
// source row 4 alone gives {3, 4}: output row 3 blends rows 3 and 4, and output row 4 starts at
// row 5.
std::pair<int, int> BandScaler::reached(const std::vector<Tap>& taps, int first, int end) {
    // Both ends of the taps climb with the output row or column.
    const auto begin =
        std::partition_point(taps.begin(), taps.end(), [&](const Tap& tap) { return tap.last() < first; });
    const auto past = std::partition_point(begin, taps.end(), [&](const Tap& tap) { return tap.at < end; });
    return {static_cast<int>(begin - taps.begin()), static_cast<int>(past - taps.begin())};
}

std::pair<int, int> BandScaler::outputSpan(int first, int end, int from, int to, int step,
                                           const std::vector<Tap>& luma,
                                           const std::vector<Tap>& chroma) const {
    int outFirst, outEnd;
    if (grouped()) {
        // The change is widened to whole groups of eight before the ratio is applied, which makes
        // the division exact: at 3/4, source row 10 lies in 8 to 16 and gives output 6 to 12.
        outFirst = first / groupSize * groupSize * numerator_ / denominator_;
        outEnd = std::min(from, (end + groupSize - 1) / groupSize * groupSize) * numerator_ / denominator_;
    } else {
        // Luma and chroma reach differently, so both are asked and the span covers both. For
        // source row 4 of 10 going to 8, luma gives 3 to 4 and chroma 1 to 3, which is 2 to 6 in
        // luma rows.
        const auto [lumaFirst, lumaEnd] = reached(luma, first, end);
        const auto [chromaFirst, chromaEnd] = reached(chroma, first / 2, half(end));
        outFirst = std::min(lumaFirst, 2 * chromaFirst);
        outEnd = std::max(lumaEnd, 2 * chromaEnd);
    }
    // Rounded outward to the steps scale() requires; the far edge may fall short of a whole step,
    // so it is held at `to`.
    outFirst = outFirst / step * step;
    outEnd = std::min(to, (outEnd + step - 1) / step * step);
    return outFirst < outEnd ? std::pair{outFirst, outEnd} : std::pair{0, 0};
}

PixelRect BandScaler::outputRect(PixelRect changed) const {
    changed = changed.intersected({0, 0, fromWidth_, fromHeight_});
    if (changed.empty()) {
        return {};
    }
    const auto [top, bottom] = outputSpan(changed.y, changed.y + changed.height, fromHeight_, toHeight_,
                                          rowStep(), lumaRows_, chromaRows_);
    auto [left, right] = outputSpan(changed.x, changed.x + changed.width, fromWidth_, toWidth_, columnStep(),
                                    lumaColumns_.taps, chromaColumns_.taps);
    // The columns found above mean nothing for a plane whose taps are all zero, and its rows are
    // scaled only whole, so a change anywhere in a row redraws the full row.
    if (lumaColumns_.whole || chromaColumns_.whole) {
        left = 0, right = toWidth_;
    }
    return PixelRect{left, top, right - left, bottom - top}.intersected({0, 0, toWidth_, toHeight_});
}

void BandScaler::scale(const PixelBuffer& from, const PixelBuffer& into, PixelRect part) const {
    part = part.intersected({0, 0, toWidth_, toHeight_});
    if (part.empty()) {
        return;
    }
    if (grouped()) {
        // Mapping the part back to source pixels is exact only because its edges lie at steps: at
        // 3/4, column 48 comes from column 64. Both are even, so the chroma offsets halve exactly
        // too.
        const int left = part.x * denominator_ / numerator_, top = part.y * denominator_ / numerator_;
        const int right = std::min(fromWidth_, (part.x + part.width) * denominator_ / numerator_);
        const int bottom = std::min(fromHeight_, (part.y + part.height) * denominator_ / numerator_);
        const auto at = [](const PixelBuffer& picture, int plane, int x, int y) {
            return picture.plane(plane) + std::ptrdiff_t(plane ? y / 2 : y) * picture.stride(plane) +
                   (plane ? x / 2 : x);
        };
        libyuv::I420Scale(at(from, 0, left, top), from.stride(0), at(from, 1, left, top), from.stride(1),
                          at(from, 2, left, top), from.stride(2), right - left, bottom - top,
                          at(into, 0, part.x, part.y), into.stride(0), at(into, 1, part.x, part.y),
                          into.stride(1), at(into, 2, part.x, part.y), into.stride(2), part.width,
                          part.height, libyuv::kFilterBilinear);
        return;
    }
    scalePlane(from.plane(0), from.stride(0), fromWidth_, into.plane(0), into.stride(0), toWidth_, lumaRows_,
               lumaColumns_, part);
    const int right = part.x + part.width, bottom = part.y + part.height;
    // Inner edges are even, so neighbouring parts meet in the chroma planes without overlap.
    // Rounding up matters only at an odd far edge: columns 2 to 7 give chroma columns 1 to 4.
    const PixelRect chroma{part.x / 2, part.y / 2, half(right) - part.x / 2, half(bottom) - part.y / 2};
    for (int plane = 1; plane < 3; ++plane) {
        scalePlane(from.plane(plane), from.stride(plane), half(fromWidth_), into.plane(plane),
                   into.stride(plane), half(toWidth_), chromaRows_, chromaColumns_, chroma);
    }
}

// Blends rows first, then filters the blended rows across, reading just the source columns the
// part needs. As the blended rows begin at `left`, the filter's start is shifted to match: with a
// step of 1.25 from 0.125, output column 2 samples 2.625, so `left` is 2 and the start 0.625.
void BandScaler::scalePlane(const std::uint8_t* from, int fromStride, int fromWidth, std::uint8_t* into,
                            int intoStride, int intoWidth, const std::vector<Tap>& rows, const Across& across,
                            PixelRect part) const {
    if (across.whole) {
        part.x = 0, part.width = intoWidth;
    }
    const int right = part.x + part.width;
    // The source columns the output columns read.
    const int left = across.whole ? 0 : across.taps[std::size_t(part.x)].at;
    const int width =
        across.whole ? fromWidth : std::min(fromWidth, across.taps[std::size_t(right - 1)].last() + 1) - left;
    const auto blend = [&](int row, std::uint8_t* line) {
        const Tap& tap = rows[static_cast<std::size_t>(row)];
        const std::uint8_t* upper = from + std::ptrdiff_t(tap.at) * fromStride + left;
        // Both source pointers are the same when no next row is wanted, so the last row is never
        // blended with memory after it.
        libyuv::InterpolatePlane(upper, 0, tap.next ? upper + fromStride : upper, 0, line, 0, width, 1,
                                 tap.weight);
    };
    if (!across.filter && !across.whole) {
        // The columns as they are: blended straight into place.
        for (int row = part.y; row < part.y + part.height; ++row) {
            blend(row, into + std::ptrdiff_t(row) * intoStride + part.x);
        }
        return;
    }
    std::vector<std::uint8_t> blended(static_cast<std::size_t>(width) * blendedRows);
    // Where the first output column samples the blended columns, in 16.16.
    const int start =
        static_cast<int>(across.start + std::int64_t(part.x) * across.step - (std::int64_t(left) << 16));
    for (int row = part.y; row < part.y + part.height; row += blendedRows) {
        const int count = std::min(blendedRows, part.y + part.height - row);
        for (int i = 0; i < count; ++i) {
            blend(row + i, blended.data() + std::ptrdiff_t(i) * width);
        }
        // Here `width` is the full source width and the height stays at `count`, so the library
        // only shrinks each row to a third.
        if (across.whole) {
            // The rows as they are, scaled across only.
            libyuv::ScalePlane(blended.data(), width, width, count, into + std::ptrdiff_t(row) * intoStride,
                               intoStride, intoWidth, count, libyuv::kFilterBilinear);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            across.filter(into + std::ptrdiff_t(row + i) * intoStride + part.x,
                          blended.data() + std::ptrdiff_t(i) * width, part.width, start, across.step);
        }
    }
}

}  // namespace Pravio::X11
