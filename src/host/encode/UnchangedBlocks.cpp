#include "host/encode/UnchangedBlocks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Pravio {

namespace {

bool sameBytes(const PixelBuffer& a, const PixelBuffer& b, int plane, int x, int y, int bytes) {
    const std::ptrdiff_t offsetA = std::ptrdiff_t(y) * a.stride(plane) + x;
    const std::ptrdiff_t offsetB = std::ptrdiff_t(y) * b.stride(plane) + x;
    return std::memcmp(a.plane(plane) + offsetA, b.plane(plane) + offsetB, std::size_t(bytes)) == 0;
}

}  // namespace

std::vector<std::uint8_t> UnchangedBlocks::compare(const PixelBuffer& before, const PixelBuffer& after,
                                                   std::uint8_t flag) {
    if (!after) {
        return {};
    }
    const int width = after.width(), height = after.height();
    const int columns = (width + side - 1) / side, rows = (height + side - 1) / side;
    std::vector<std::uint8_t> flags(std::size_t(columns) * std::size_t(rows), 0);
    if (!before || before.format() != PixelFormat::i420 || after.format() != PixelFormat::i420 ||
        before.width() != width || before.height() != height) {
        return flags;
    }
    const int chromaWidth = (width + 1) / 2;
    for (int row = 0; row < rows; ++row) {
        const int top = row * side, bottom = std::min(height, top + side);
        const int chromaTop = top / 2, chromaBottom = std::min(after.planeHeight(1), (bottom + 1) / 2);
        // Most bands of a still screen are the same all along: a comparison per row says so.
        bool bandSame = true;
        for (int y = top; bandSame && y < bottom; ++y) {
            bandSame = sameBytes(before, after, 0, 0, y, width);
        }
        for (int plane = 1; bandSame && plane < 3; ++plane) {
            for (int y = chromaTop; bandSame && y < chromaBottom; ++y) {
                bandSame = sameBytes(before, after, plane, 0, y, chromaWidth);
            }
        }
        std::uint8_t* band = flags.data() + std::size_t(row) * std::size_t(columns);
        if (bandSame) {
            std::fill(band, band + columns, flag);
            continue;
        }
        for (int column = 0; column < columns; ++column) {
            const int left = column * side, right = std::min(width, left + side);
            const int chromaLeft = left / 2, chromaRight = std::min(chromaWidth, (right + 1) / 2);
            bool same = true;
            for (int y = top; same && y < bottom; ++y) {
                same = sameBytes(before, after, 0, left, y, right - left);
            }
            for (int plane = 1; same && plane < 3; ++plane) {
                for (int y = chromaTop; same && y < chromaBottom; ++y) {
                    same = sameBytes(before, after, plane, chromaLeft, y, chromaRight - chromaLeft);
                }
            }
            band[column] = same ? flag : 0;
        }
    }
    return flags;
}

}  // namespace Pravio
