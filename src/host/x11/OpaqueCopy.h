#pragma once

#include <cstddef>
#include <cstdint>

namespace Pravio::X11 {

// One pass that copies and sets alpha: the padding byte of a 24-bit visual is undefined, and a
// 32-bit window's premultiplied pixels shown over black are opaque.
inline void copyOpaque(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
                       int destinationStride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        // Rows start 4-byte aligned in both the shared segment and the pool's buffers; a plain
        // loop over whole pixels is what the compiler vectorises.
        const auto* __restrict from =
            reinterpret_cast<const std::uint32_t*>(source + std::ptrdiff_t(y) * sourceStride);
        auto* __restrict to =
            reinterpret_cast<std::uint32_t*>(destination + std::ptrdiff_t(y) * destinationStride);
        for (int x = 0; x < width; ++x) {
            to[x] = from[x] | 0xFF000000u;
        }
    }
}

}  // namespace Pravio::X11
