/*
 * Holds one picture's pixels in a single block, with a stride, row count and offset for each of up
 * to three planes.
 */
#pragma once

#include <array>
#include <cstdlib>
#include <memory>

#include "host/PixelBuffer.h"

namespace Pravio {

// std::free fits only memory from the C allocation functions, never from new.
struct AlignedFree {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

struct PixelBuffer::Storage {
    PixelFormat format;
    int width;
    int height;
    std::array<int, 3> strides{};
    std::array<int, 3> heights{};
    std::array<std::size_t, 3> offsets{};
    std::size_t size = 0;
    std::unique_ptr<std::uint8_t, AlignedFree> bytes;

    Storage(PixelFormat format, int width, int height);
    void zero();
};

}  // namespace Pravio
