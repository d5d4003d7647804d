#include <gtest/gtest.h>

#include <cstring>

#include "host/encode/UnchangedBlocks.h"

namespace Pravio {
namespace {

PixelBuffer picture(int width, int height) {
    PixelBuffer p = PixelBuffer::make(PixelFormat::i420, width, height);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < p.planeHeight(plane); ++y) {
            for (int x = 0; x < p.stride(plane); ++x) {
                p.plane(plane)[y * p.stride(plane) + x] = std::uint8_t(x * 3 + y * 5 + plane);
            }
        }
    }
    return p;
}

PixelBuffer copyOf(const PixelBuffer& p) {
    PixelBuffer c = PixelBuffer::make(p.format(), p.width(), p.height());
    for (int plane = 0; plane < p.planeCount(); ++plane) {
        std::memcpy(c.plane(plane), p.plane(plane), std::size_t(p.stride(plane)) * p.planeHeight(plane));
    }
    return c;
}

struct Touch {
    const char* name;
    int plane, x, y;  // the sample changed, or plane -1 for none
    int block;        // the block it falls in, counted row by row
};

// 40 × 36: three columns and three rows of blocks, the last of each partial.
TEST(UnchangedBlocks, MarksEveryBlockButThoseWithAChangedSample) {
    constexpr int width = 40, height = 36, flag = 0x01;
    const Touch touches[] = {
        {"nothing", -1, 0, 0, -1},
        {"luma, first block", 0, 0, 0, 0},
        {"luma, last of a row", 0, 15, 3, 0},
        {"luma, second column", 0, 16, 3, 1},
        {"luma, partial corner", 0, 39, 35, 8},
        {"blue chroma", 1, 9, 2, 1},
        {"red chroma, partial row", 2, 3, 17, 6},
    };
    const PixelBuffer before = picture(width, height);
    for (const Touch& touch : touches) {
        SCOPED_TRACE(touch.name);
        PixelBuffer after = copyOf(before);
        if (touch.plane >= 0) {
            after.plane(touch.plane)[touch.y * after.stride(touch.plane) + touch.x] ^= 0x80;
        }
        const auto flags = UnchangedBlocks::compare(before, after, flag);
        ASSERT_EQ(flags.size(), 9u);
        for (int block = 0; block < 9; ++block) {
            EXPECT_EQ(flags[std::size_t(block)], block == touch.block ? 0 : flag) << "block " << block;
        }
    }
    // Padding past the picture's rows is no part of it.
    PixelBuffer padded = copyOf(before);
    padded.plane(0)[width] ^= 0x80;
    EXPECT_EQ(UnchangedBlocks::compare(before, padded, flag), std::vector<std::uint8_t>(9, flag));
}

// Nothing is known unchanged against a picture of another size or form, or none at all.
TEST(UnchangedBlocks, MarksNoneAgainstAnotherKindOfPicture) {
    const PixelBuffer after = picture(32, 32);
    const std::vector<std::uint8_t> none(4, 0);
    EXPECT_EQ(UnchangedBlocks::compare(PixelBuffer(), after, 1), none);
    EXPECT_EQ(UnchangedBlocks::compare(picture(48, 32), after, 1), none);
    EXPECT_EQ(UnchangedBlocks::compare(PixelBuffer::make(PixelFormat::bgra, 32, 32), after, 1), none);
}

}  // namespace
}  // namespace Pravio
