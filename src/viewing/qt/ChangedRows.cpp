#include "viewing/qt/ChangedRows.h"

#include <algorithm>
#include <cstring>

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
    width_ = 0;
    height_ = 0;
}

ChangedRows::Band ChangedRows::compare(const std::array<const std::uint8_t*, 3>& planes,
                                       const std::array<int, 3>& strides, int width, int height) {
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const bool comparable = width == width_ && height == height_;
    // A pair of picture rows and the chroma row they share count as one.
    const auto differs = [&](int pair) {
        for (int plane = 0; plane < 3; ++plane) {
            const int first = plane == 0 ? pair * 2 : pair;
            const int last = plane == 0 ? std::min(pair * 2 + 1, height - 1) : pair;
            const int rowWidth = plane == 0 ? width : chromaWidth;
            for (int row = first; row <= last; ++row) {
                if (std::memcmp(planes[plane] + static_cast<std::ptrdiff_t>(row) * strides[plane],
                                kept_[plane].data() + static_cast<std::size_t>(row) * rowWidth,
                                static_cast<std::size_t>(rowWidth)) != 0) {
                    return true;
                }
            }
        }
        return false;
    };
    Band band{0, height + (height & 1)};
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
                for (int row = first; row <= last; ++row) {
                    const auto [from, to] = differingSpan(
                        planes[plane] + static_cast<std::ptrdiff_t>(row) * strides[plane],
                        kept_[plane].data() + static_cast<std::size_t>(row) * rowWidth, rowWidth);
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
    } else {
        band.right = width;
        width_ = width;
        height_ = height;
        kept_[0].resize(static_cast<std::size_t>(width) * height);
        kept_[1].resize(static_cast<std::size_t>(chromaWidth) * chromaHeight);
        kept_[2].resize(static_cast<std::size_t>(chromaWidth) * chromaHeight);
    }
    // Only what changed is copied into the kept picture.
    const int firstPair = band.top / 2;
    const int endPair = std::min(band.bottom / 2, chromaHeight);
    for (int plane = 0; plane < 3; ++plane) {
        const int first = plane == 0 ? firstPair * 2 : firstPair;
        const int end = plane == 0 ? std::min(endPair * 2, height) : endPair;
        const int rowWidth = plane == 0 ? width : chromaWidth;
        for (int row = first; row < end; ++row) {
            std::memcpy(kept_[plane].data() + static_cast<std::size_t>(row) * rowWidth,
                        planes[plane] + static_cast<std::ptrdiff_t>(row) * strides[plane],
                        static_cast<std::size_t>(rowWidth));
        }
    }
    band.bottom = std::min(band.bottom, height);
    return band;
}

}  // namespace Pravio
