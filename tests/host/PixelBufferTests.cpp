/*
 * Pins down the memory rules of PixelBuffer and its pool: plane sizes, 64-byte alignment, the
 * initial contents, and storage that is shared by copies and reused after the last one goes. The
 * pool tests use inner scopes to decide when a buffer or the pool itself is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "host/PixelBufferPool.h"

namespace Pravio {
namespace {

TEST(PixelBuffer, PlanesOfI420RoundUp) {
    // Halved sizes round up: 101 × 51 luma gives 51 × 26 chroma, so the odd last column and row
    // still have colour.
    const PixelBuffer buffer = PixelBuffer::make(PixelFormat::i420, 101, 51);
    EXPECT_EQ(buffer.planeCount(), 3);
    EXPECT_EQ(buffer.planeHeight(0), 51);
    EXPECT_EQ(buffer.planeHeight(1), 26);
    EXPECT_GE(buffer.stride(1), 51);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.plane(i)) % 64, 0u);
        EXPECT_EQ(buffer.stride(i) % 64, 0);
    }
    // Empty video is black, not green.
    EXPECT_EQ(buffer.plane(0)[0], 0);
    EXPECT_EQ(buffer.plane(1)[0], 128);
    EXPECT_EQ(buffer.plane(2)[25], 128);
}

TEST(PixelBufferPool, RecycledBuffersNeverShowAnEarlierPicture) {
    auto pool = PixelBufferPool::make(PixelFormat::bgra, 64, 32);
    std::uint8_t* first;
    {
        // Leaving this scope drops the only reference, which lets the next acquire() get the same
        // storage.
        PixelBuffer buffer = pool->acquire();
        first = buffer.plane(0);
        std::memset(buffer.plane(0), 0xAB, buffer.stride(0) * buffer.height());
    }
    const PixelBuffer again = pool->acquire();
    EXPECT_EQ(again.plane(0), first);  // the same storage came back
    for (int i = 0; i < again.stride(0) * again.height(); ++i) {
        ASSERT_EQ(again.plane(0)[i], 0) << i;
    }
}

TEST(PixelBufferPool, BuffersOutliveTheirPool) {
    PixelBuffer survivor;
    {
        auto pool = PixelBufferPool::make(PixelFormat::i420, 16, 16);
        survivor = pool->acquire();
        PixelBuffer copy = survivor;
        EXPECT_EQ(survivor.useCount(), 2);
    }
    EXPECT_EQ(survivor.width(), 16);
    survivor.plane(2)[0] = 1;
}

}  // namespace
}  // namespace Pravio
