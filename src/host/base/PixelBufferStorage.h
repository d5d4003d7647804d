#pragma once

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>

#include "host/base/PixelBuffer.h"

namespace Pravio {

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
    std::unique_ptr<std::uint8_t, AlignedFree> bytes;  // ours, unless the memory is someone else's
    std::uint8_t* external = nullptr;
    std::function<void()> releaseExternal;

    // Computes the layout only; `size` is then what the memory must hold.
    Storage(PixelFormat format, int width, int height, bool allocate = true);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    std::uint8_t* data() const { return external ? external : bytes.get(); }
    void zero();
};

}  // namespace Pravio
