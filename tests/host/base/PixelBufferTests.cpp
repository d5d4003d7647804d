#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/base/PixelBufferPool.h"

namespace Pravio {
namespace {

TEST(PixelBuffer, PlanesOfI420RoundUp) {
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

// Memory handed in from outside is used as the picture's planes, released once when the pool lets
// it go (beyond keepFree, or after the pool itself is gone), and replaced by the pool's own memory
// when the provider has none.
TEST(PixelBufferPool, ExternalMemoryIsUsedAndReleasedOnce) {
    struct Block {
        std::unique_ptr<std::uint8_t, void (*)(void*)> bytes{nullptr, std::free};
        int releases = 0;
    };
    std::vector<std::unique_ptr<Block>> blocks;
    bool provide = true;
    auto pool = PixelBufferPool::make(
        PixelFormat::bgra, 20, 10, 1,
        [&](std::size_t bytes) -> std::optional<PixelBufferPool::ExternalMemory> {
            if (!provide) {
                return std::nullopt;
            }
            auto& block = blocks.emplace_back(std::make_unique<Block>());
            block->bytes.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes)));
            std::memset(block->bytes.get(), 0xCD, bytes);
            return PixelBufferPool::ExternalMemory{block->bytes.get(),
                                                   [raw = block.get()] { ++raw->releases; }};
        });
    PixelBuffer kept;
    {
        PixelBuffer first = pool->acquire();
        PixelBuffer second = pool->acquireForOverwrite();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(first.plane(0), blocks[0]->bytes.get());
        EXPECT_EQ(second.plane(0), blocks[1]->bytes.get());
        EXPECT_EQ(second.plane(0)[0], 0);  // new memory starts zeroed, whoever provides it
        EXPECT_EQ(first.plane(0)[first.stride(0) * first.height() - 1], 0);
        kept = second;
    }
    EXPECT_EQ(blocks[0]->releases, 0);  // kept free for the next picture
    EXPECT_EQ(pool->acquire().plane(0), blocks[0]->bytes.get());

    provide = false;
    {
        const PixelBuffer recycled = pool->acquire();  // the free one
        const PixelBuffer own = pool->acquire();
        EXPECT_EQ(blocks.size(), 2u);
        EXPECT_NE(own.plane(0), blocks[0]->bytes.get());
        EXPECT_NE(own.plane(0), blocks[1]->bytes.get());
    }
    pool.reset();
    EXPECT_EQ(blocks[0]->releases, 1);
    EXPECT_EQ(blocks[1]->releases, 0);
    kept = PixelBuffer();
    EXPECT_EQ(blocks[1]->releases, 1);
}

}  // namespace
}  // namespace Pravio
