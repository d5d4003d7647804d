#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "shared/base/StreamColours.h"

namespace Pravio {
namespace {

// Every flat colour (red at every level, green and blue at every fifth) goes to I420 and back, as
// 2×2 blocks of a picture wide enough for the vector code, within one level in each channel; greys
// come back exact.
TEST(StreamColours, FlatColoursRoundTripWithinOneLevel) {
    constexpr int columns = 52 * 52;  // green × blue steps, one 2×2 block each
    const int width = columns * 2, height = 2;
    std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4), back(bgra.size());
    std::vector<std::uint8_t> y(std::size_t(width) * height), u(columns), v(columns);
    int worst = 0;
    for (int red = 0; red < 256; ++red) {
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; ++x) {
                const int block = x / 2;
                std::uint8_t* pixel = &bgra[(std::size_t(row) * width + x) * 4];
                pixel[0] = std::uint8_t(block % 52 * 5);
                pixel[1] = std::uint8_t(block / 52 * 5);
                pixel[2] = std::uint8_t(red);
                pixel[3] = 0;  // padding, never read
            }
        }
        StreamColours::toI420(bgra.data(), width * 4, y.data(), width, u.data(), columns, v.data(), columns,
                              width, height);
        StreamColours::toBGRA(y.data(), width, u.data(), columns, v.data(), columns, back.data(), width * 4,
                              width, height);
        for (std::size_t at = 0; at < bgra.size(); at += 4) {
            for (int channel = 0; channel < 3; ++channel) {
                worst = std::max(worst, std::abs(back[at + channel] - bgra[at + channel]));
            }
            ASSERT_EQ(back[at + 3], 0xFF);
        }
    }
    EXPECT_LE(worst, 1);
    for (int grey = 0; grey < 256; ++grey) {
        const auto g = static_cast<std::uint8_t>(grey);
        const auto ycbcr = StreamColours::ycbcrOf(g, g, g);
        EXPECT_EQ(ycbcr, (std::array<std::uint8_t, 3>{g, 128, 128}));
        EXPECT_EQ(StreamColours::rgbOf(ycbcr[0], ycbcr[1], ycbcr[2]), (std::array<std::uint8_t, 3>{g, g, g}));
    }
    // Full range: black and white are the ends of the scale.
    EXPECT_EQ(StreamColours::ycbcrOf(255, 255, 255)[0], 255);
    EXPECT_EQ(StreamColours::ycbcrOf(0, 0, 255), (std::array<std::uint8_t, 3>{29, 255, 107}));
}

// Any size, any content: a picture converted whole gives what its pieces two columns wide (which
// never reach the vector code) give, odd last columns and rows included.
TEST(StreamColours, APictureConvertsAsItsPiecesDo) {
    std::mt19937 random(7);
    for (const auto& [width, height] :
         {std::pair{37, 5}, std::pair{64, 4}, std::pair{1, 1}, std::pair{17, 3}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const int chroma = (width + 1) / 2, chromaRows = (height + 1) / 2;
        std::vector<std::uint8_t> bgra(std::size_t(width) * height * 4);
        for (auto& byte : bgra) {
            byte = static_cast<std::uint8_t>(random());
        }
        std::vector<std::uint8_t> y(std::size_t(width) * height), u(std::size_t(chroma) * chromaRows),
            v(u.size());
        auto y2 = y, u2 = u, v2 = v;
        StreamColours::toI420(bgra.data(), width * 4, y.data(), width, u.data(), chroma, v.data(), chroma,
                              width, height);
        for (int x = 0; x < width; x += 2) {
            StreamColours::toI420(bgra.data() + x * 4, width * 4, y2.data() + x, width, u2.data() + x / 2,
                                  chroma, v2.data() + x / 2, chroma, std::min(2, width - x), height);
        }
        EXPECT_EQ(y, y2);
        EXPECT_EQ(u, u2);
        EXPECT_EQ(v, v2);
        std::vector<std::uint8_t> whole(bgra.size()), pieces(bgra.size());
        StreamColours::toBGRA(y.data(), width, u.data(), chroma, v.data(), chroma, whole.data(), width * 4,
                              width, height);
        for (int x = 0; x < width; x += 2) {
            StreamColours::toBGRA(y.data() + x, width, u.data() + x / 2, chroma, v.data() + x / 2, chroma,
                                  pieces.data() + x * 4, width * 4, std::min(2, width - x), height);
        }
        EXPECT_EQ(whole, pieces);
    }
}

}  // namespace
}  // namespace Pravio
