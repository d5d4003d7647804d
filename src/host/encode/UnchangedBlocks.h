#pragma once

#include <cstdint>
#include <vector>

#include "host/base/PixelBuffer.h"

namespace Pravio {

// Which 16 × 16 blocks of an I420 picture (the encoders' macroblocks, with their 8 × 8 of each
// chroma plane) hold exactly the samples of the same blocks of another picture of its size.
class UnchangedBlocks {
public:
    static constexpr int side = 16;

    // One flag per block, row by row, blocks at the right and bottom edges partial: `flag` where
    // every sample of the block in all three planes is as in `before`, 0 elsewhere. All 0 when the
    // two are not I420 pictures of one size.
    static std::vector<std::uint8_t> compare(const PixelBuffer& before, const PixelBuffer& after,
                                             std::uint8_t flag);
    // The share of blocks not flagged unchanged in `flags`, as compare gives them: 1 when none.
    static double changedShare(const std::vector<std::uint8_t>& flags);
};

}  // namespace Pravio
