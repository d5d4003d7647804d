#pragma once

#include <cstdint>
#include <span>

namespace Pravio {

// One way of making StreamColours' two conversions, written for one kind of processor; every path
// gives exactly what the plain one gives, byte for byte, so a picture converts alike on any machine.
// StreamColours runs the fastest that this machine has; the others are here for the tests and the
// benchmark to hold against it.
struct StreamColourPath {
    using ToI420 = void (*)(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride,
                            std::uint8_t* u, int uStride, std::uint8_t* v, int vStride, int width,
                            int height);
    using ToBGRA = void (*)(const std::uint8_t* y, int yStride, const std::uint8_t* u, int uStride,
                            const std::uint8_t* v, int vStride, std::uint8_t* bgra, int bgraStride, int width,
                            int height);

    const char* name;
    ToI420 toI420;
    ToBGRA toBGRA;

    // The plain path first, then each that this processor runs, the fastest last.
    static std::span<const StreamColourPath> available();
};

}  // namespace Pravio
