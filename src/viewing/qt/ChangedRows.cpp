#include "viewing/qt/ChangedRows.h"

#include <algorithm>
#include <cstring>

namespace Pravio {

ChangedRows::Band ChangedRows::Band::joined(Band other) const {
    if (empty()) {
        return other;
    }
    if (other.empty()) {
        return *this;
    }
    return {std::min(top, other.top), std::max(bottom, other.bottom)};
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
        band = {top * 2, bottom * 2};
    } else {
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
