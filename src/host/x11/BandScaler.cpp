#include "host/x11/BandScaler.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstdint>

namespace Pravio::X11 {
namespace {

// Output rows blended into one scratch block before they are filtered across: small enough to stay
// in the cache.
constexpr int blendedRows = 16;

int half(int size) {
    return (size + 1) / 2;
}

}  // namespace

std::optional<BandScaler> BandScaler::between(int fromWidth, int fromHeight, int toWidth, int toHeight) {
    if (fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0 || toWidth > fromWidth ||
        toHeight > fromHeight || (toWidth == fromWidth && toHeight == fromHeight)) {
        return std::nullopt;
    }
    if (fromWidth % groupRows == 0 && fromHeight % groupRows == 0) {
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
    if (!grouped()) {
        lumaTaps_ = taps(fromHeight, toHeight);
        chromaTaps_ = taps(half(fromHeight), half(toHeight));
    }
}

std::vector<BandScaler::Tap> BandScaler::taps(int from, int to) {
    // Sixteen bits of fraction; each output row samples the source at its centre, half a row up.
    const std::int64_t step = (std::int64_t(from) << 16) / to;
    const std::int64_t last = std::int64_t(from - 1) << 16;
    std::vector<Tap> taps(static_cast<std::size_t>(to));
    std::int64_t at = step / 2 - 32768;
    for (Tap& tap : taps) {
        const std::int64_t clamped = std::clamp<std::int64_t>(at, 0, last);
        tap.row = static_cast<int>(clamped >> 16);
        tap.weight = static_cast<int>((clamped >> 8) & 255);
        at += step;
    }
    return taps;
}

std::pair<int, int> BandScaler::reached(const std::vector<Tap>& taps, int top, int bottom) {
    // Both ends of the taps climb with the output row.
    const auto first =
        std::partition_point(taps.begin(), taps.end(), [&](const Tap& tap) { return tap.last() < top; });
    const auto end =
        std::partition_point(first, taps.end(), [&](const Tap& tap) { return tap.row < bottom; });
    return {static_cast<int>(first - taps.begin()), static_cast<int>(end - taps.begin())};
}

std::pair<int, int> BandScaler::outputRows(int top, int bottom) const {
    top = std::max(top, 0);
    bottom = std::min(bottom, fromHeight_);
    if (bottom <= top) {
        return {0, 0};
    }
    int first, end;
    if (grouped()) {
        first = top / groupRows * groupRows * numerator_ / denominator_;
        end = std::min(fromHeight_, (bottom + groupRows - 1) / groupRows * groupRows) * numerator_ /
              denominator_;
    } else {
        const auto [lumaFirst, lumaEnd] = reached(lumaTaps_, top, bottom);
        const auto [chromaFirst, chromaEnd] = reached(chromaTaps_, top / 2, half(bottom));
        first = std::min(lumaFirst, 2 * chromaFirst);
        end = std::max(lumaEnd, 2 * chromaEnd);
    }
    const int step = rowStep();
    first = first / step * step;
    end = std::min(toHeight_, (end + step - 1) / step * step);
    return first < end ? std::pair{first, end} : std::pair{0, 0};
}

void BandScaler::scale(const PixelBuffer& from, const PixelBuffer& into, int top, int bottom) const {
    bottom = std::min(bottom, toHeight_);
    if (bottom <= top) {
        return;
    }
    if (grouped()) {
        const int sourceTop = top * denominator_ / numerator_;
        const int sourceBottom = std::min(fromHeight_, bottom * denominator_ / numerator_);
        const auto at = [](const PixelBuffer& picture, int plane, int row) {
            return picture.plane(plane) + std::ptrdiff_t(plane ? row / 2 : row) * picture.stride(plane);
        };
        libyuv::I420Scale(at(from, 0, sourceTop), from.stride(0), at(from, 1, sourceTop), from.stride(1),
                          at(from, 2, sourceTop), from.stride(2), fromWidth_, sourceBottom - sourceTop,
                          at(into, 0, top), into.stride(0), at(into, 1, top), into.stride(1),
                          at(into, 2, top), into.stride(2), toWidth_, bottom - top, libyuv::kFilterBilinear);
        return;
    }
    scalePlane(from.plane(0), from.stride(0), fromWidth_, into.plane(0), into.stride(0), toWidth_, lumaTaps_,
               top, bottom);
    for (int plane = 1; plane < 3; ++plane) {
        scalePlane(from.plane(plane), from.stride(plane), half(fromWidth_), into.plane(plane),
                   into.stride(plane), half(toWidth_), chromaTaps_, top / 2, half(bottom));
    }
}

void BandScaler::scalePlane(const std::uint8_t* from, int fromStride, int fromWidth, std::uint8_t* into,
                            int intoStride, int intoWidth, const std::vector<Tap>& taps, int top,
                            int bottom) const {
    std::vector<std::uint8_t> blended(static_cast<std::size_t>(fromWidth) * blendedRows);
    for (int row = top; row < bottom; row += blendedRows) {
        const int rows = std::min(blendedRows, bottom - row);
        for (int i = 0; i < rows; ++i) {
            const Tap& tap = taps[static_cast<std::size_t>(row + i)];
            const std::uint8_t* upper = from + std::ptrdiff_t(tap.row) * fromStride;
            libyuv::InterpolatePlane(upper, 0, tap.weight ? upper + fromStride : upper, 0,
                                     blended.data() + std::ptrdiff_t(i) * fromWidth, 0, fromWidth, 1,
                                     tap.weight);
        }
        // The rows as they are, filtered across only.
        libyuv::ScalePlane(blended.data(), fromWidth, fromWidth, rows,
                           into + std::ptrdiff_t(row) * intoStride, intoStride, intoWidth, rows,
                           libyuv::kFilterBilinear);
    }
}

}  // namespace Pravio::X11
