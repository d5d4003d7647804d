#include "viewing/qt/ChangedRows.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Pravio {

namespace {

// Where two runs of bytes first and last differ, as [first, last + 1); {n, n} where they don't.
// Whole chunks are compared first, so long equal stretches cost a memcmp, not a loop.
std::pair<int, int> differingSpan(const std::uint8_t* a, const std::uint8_t* b, int n) {
    constexpr int chunk = 64;
    int first = 0;
    while (first + chunk <= n && std::memcmp(a + first, b + first, chunk) == 0) {
        first += chunk;
    }
    while (first < n && a[first] == b[first]) {
        ++first;
    }
    if (first == n) {
        return {n, n};
    }
    int end = n;
    while (end - chunk > first && std::memcmp(a + end - chunk, b + end - chunk, chunk) == 0) {
        end -= chunk;
    }
    while (end > first && a[end - 1] == b[end - 1]) {
        --end;
    }
    return {first, end};
}

}  // namespace

ChangedRows::Band ChangedRows::Band::joined(Band other) const {
    if (empty()) {
        return other;
    }
    if (other.empty()) {
        return *this;
    }
    return {std::min(top, other.top), std::max(bottom, other.bottom), std::min(left, other.left),
            std::max(right, other.right)};
}

void ChangedRows::forget() {
    kept_ = {};
}

ChangedRows::Band ChangedRows::compare(Picture picture) {
    const int width = picture.width;
    const int height = picture.height;
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const auto& kept = kept_;
    const bool comparable = kept.owner && width == kept.width && height == kept.height;
    const auto row = [](const Picture& of, int plane, int row) {
        return of.planes[plane] + static_cast<std::ptrdiff_t>(row) * of.strides[plane];
    };
    // A pair of picture rows and the chroma row they share count as one.
    const auto differs = [&](int pair) {
        for (int plane = 0; plane < 3; ++plane) {
            const int first = plane == 0 ? pair * 2 : pair;
            const int last = plane == 0 ? std::min(pair * 2 + 1, height - 1) : pair;
            const int rowWidth = plane == 0 ? width : chromaWidth;
            for (int y = first; y <= last; ++y) {
                if (std::memcmp(row(picture, plane, y), row(kept, plane, y),
                                static_cast<std::size_t>(rowWidth)) != 0) {
                    return true;
                }
            }
        }
        return false;
    };
    Band band{0, height + (height & 1), 0, width};
    if (comparable) {
        int top = 0;
        while (top < chromaHeight && !differs(top)) {
            ++top;
        }
        int bottom = chromaHeight;
        while (bottom > top && !differs(bottom - 1)) {
            --bottom;
        }
        band = {top * 2, bottom * 2, width, 0};
        // Within those rows, the columns from the first to the last that differ in any plane; a
        // chroma sample stands for the two picture columns it covers.
        for (int pair = top; pair < bottom && (band.left > 0 || band.right < width); ++pair) {
            for (int plane = 0; plane < 3; ++plane) {
                const int first = plane == 0 ? pair * 2 : pair;
                const int last = plane == 0 ? std::min(pair * 2 + 1, height - 1) : pair;
                const int rowWidth = plane == 0 ? width : chromaWidth;
                for (int y = first; y <= last; ++y) {
                    const auto [from, to] =
                        differingSpan(row(picture, plane, y), row(kept, plane, y), rowWidth);
                    if (from < to) {
                        band.left = std::min(band.left, plane == 0 ? from : from * 2);
                        band.right = std::max(band.right, plane == 0 ? to : to * 2);
                    }
                }
            }
        }
        band.left &= ~1;
        band.right = std::min(width, (band.right + 1) & ~1);
        if (band.empty()) {
            band.left = band.right = 0;
        }
    }
    kept_ = std::move(picture);
    band.bottom = std::min(band.bottom, height);
    return band;
}

}  // namespace Pravio
