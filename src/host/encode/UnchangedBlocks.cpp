/*
 * Compares two I420 pictures block by block and reports which blocks kept every sample. Each band
 * of 16 luma rows is first compared row by row in all three planes; at the first differing row the
 * band is gone through again, block by block, to find the columns that changed. The resulting
 * flags can then be reduced to a share of changed blocks. No state is kept between calls.
 */
#include "host/encode/UnchangedBlocks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Pravio {

namespace {

const std::uint8_t* row(const PixelBuffer& picture, int plane, int y) {
    return picture.plane(plane) + std::ptrdiff_t(y) * picture.stride(plane);
}

// Marks in `differs` each block of `bytes` bytes across one row (the last one partial) where the
// two rows differ. A whole block is compared at a size known here, which the compiler does in a
// few instructions rather than a call.
template <int bytes>
void markDiffering(const std::uint8_t* a, const std::uint8_t* b, int rowBytes, std::uint8_t* differs) {
    const int whole = rowBytes / bytes;
    for (int block = 0; block < whole; ++block) {
        // Or-ed in, so a difference found in an earlier row or plane stays marked.
        differs[block] |= std::memcmp(a + block * bytes, b + block * bytes, bytes) != 0 ? 1 : 0;
    }
    if (const int rest = rowBytes - whole * bytes; rest > 0) {
        differs[whole] |= std::memcmp(a + whole * bytes, b + whole * bytes, std::size_t(rest)) != 0 ? 1 : 0;
    }
}

}  // namespace

std::vector<std::uint8_t> UnchangedBlocks::compare(const PixelBuffer& before, const PixelBuffer& after,
                                                   std::uint8_t flag) {
    // Without a picture there is no size to lay out blocks for; changedShare reads the empty
    // result as all changed.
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
    // Rounded up like the columns, so chroma blocks of 8 land on the same indices: width 35 gives
    // 3 columns, and 18 chroma samples make two whole blocks and a rest of 2 in block 2.
    const int chromaWidth = (width + 1) / 2;
    std::vector<std::uint8_t> differs(std::size_t(columns), 0);
    for (int band = 0; band < rows; ++band) {
        const int top = band * side, bottom = std::min(height, top + side);
        // For height 35 the last band has luma rows 32 to 34 and chroma rows 16 and 17.
        const int chromaTop = top / 2, chromaBottom = std::min(after.planeHeight(1), (bottom + 1) / 2);
        // Most bands of a still screen are the same all along: a comparison per row says so.
        bool bandSame = true;
        for (int y = top; bandSame && y < bottom; ++y) {
            bandSame = std::memcmp(row(before, 0, y), row(after, 0, y), std::size_t(width)) == 0;
        }
        for (int plane = 1; bandSame && plane < 3; ++plane) {
            for (int y = chromaTop; bandSame && y < chromaBottom; ++y) {
                bandSame =
                    std::memcmp(row(before, plane, y), row(after, plane, y), std::size_t(chromaWidth)) == 0;
            }
        }
        std::uint8_t* out = flags.data() + std::size_t(band) * std::size_t(columns);
        if (bandSame) {
            std::fill(out, out + columns, flag);
            continue;
        }
        // Shared by all bands and only ever added to, so the marks of the band before must go
        // first.
        std::fill(differs.begin(), differs.end(), 0);
        for (int y = top; y < bottom; ++y) {
            markDiffering<side>(row(before, 0, y), row(after, 0, y), width, differs.data());
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = chromaTop; y < chromaBottom; ++y) {
                markDiffering<side / 2>(row(before, plane, y), row(after, plane, y), chromaWidth,
                                        differs.data());
            }
        }
        for (int column = 0; column < columns; ++column) {
            out[column] = differs[std::size_t(column)] != 0 ? 0 : flag;
        }
    }
    return flags;
}

double UnchangedBlocks::changedShare(const std::vector<std::uint8_t>& flags) {
    if (flags.empty()) {
        return 1;
    }
    // Any nonzero flag counts as unchanged: 90 of 120 flagged gives 0.25.
    const auto same = std::count_if(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
    return 1 - double(same) / double(flags.size());
}

}  // namespace Pravio
