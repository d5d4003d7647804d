#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/base/StreamColourPath.h"

namespace Pravio {
namespace {

// A picture of random bytes whose rows are `padding` bytes longer than its pixels; the padding is
// random too, and must come through every conversion untouched.
std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Each path this processor runs gives the plain path's bytes, both ways, over random pictures of
// sizes around and between the vector blocks' widths, odd ones included, with rows longer than
// their pixels.
TEST(StreamColourPath, EveryPathGivesThePlainPathsBytes) {
    const auto paths = StreamColourPath::available();
    ASSERT_FALSE(paths.empty());
    const StreamColourPath& plain = paths.front();
    std::mt19937 random(11);
    const std::vector<std::pair<int, int>> sizes = {{1, 1},  {2, 2},  {3, 1},  {15, 3},  {16, 2},  {17, 5},
                                                    {31, 4}, {32, 1}, {33, 3}, {47, 2},  {63, 7},  {64, 4},
                                                    {65, 3}, {95, 6}, {97, 1}, {130, 5}, {257, 3}, {1923, 4}};
    for (const auto& path : paths) {
        for (const auto& [width, height] : sizes) {
            SCOPED_TRACE(std::string(path.name) + " " + std::to_string(width) + "x" + std::to_string(height));
            const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
            const int bgraStride = width * 4 + 4 + static_cast<int>(random() % 3) * 4;
            const int yStride = width + 1 + static_cast<int>(random() % 5);
            const int uStride = chromaWidth + 3, vStride = chromaWidth + 2;
            const auto bgra = randomBytes(random, std::size_t(bgraStride) * height);
            auto y = randomBytes(random, std::size_t(yStride) * height);
            auto u = randomBytes(random, std::size_t(uStride) * chromaHeight);
            auto v = randomBytes(random, std::size_t(vStride) * chromaHeight);
            auto yPlain = y, uPlain = u, vPlain = v;
            plain.toI420(bgra.data(), bgraStride, yPlain.data(), yStride, uPlain.data(), uStride,
                         vPlain.data(), vStride, width, height);
            path.toI420(bgra.data(), bgraStride, y.data(), yStride, u.data(), uStride, v.data(), vStride,
                        width, height);
            ASSERT_EQ(y, yPlain);
            ASSERT_EQ(u, uPlain);
            ASSERT_EQ(v, vPlain);

            // Back from random planes, so that every chroma sample and every luma level meet.
            y = randomBytes(random, y.size());
            u = randomBytes(random, u.size());
            v = randomBytes(random, v.size());
            auto back = randomBytes(random, bgra.size());
            auto backPlain = back;
            plain.toBGRA(y.data(), yStride, u.data(), uStride, v.data(), vStride, backPlain.data(),
                         bgraStride, width, height);
            path.toBGRA(y.data(), yStride, u.data(), uStride, v.data(), vStride, back.data(), bgraStride,
                        width, height);
            ASSERT_EQ(back, backPlain);
        }
    }
}

}  // namespace
}  // namespace Pravio
