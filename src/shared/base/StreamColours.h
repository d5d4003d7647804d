#pragma once

#include <array>
#include <cstdint>

namespace Pravio {

// The colours of every video stream: the screen's sRGB pixels as full-range BT.601 Y'CbCr 4:2:0,
// each chroma sample made from the mean of its 2×2 block, every value rounded to the nearest level
// both ways, so that a flat colour comes back within one level. (The library conversions at hand
// are up to five levels out on the way there and back.) The encoders write the same description
// into each stream, so any decoder that reads it, a browser's included, converts back alike.
struct StreamColours {
    // As the streams' video usability information says it.
    static constexpr int colourPrimaries = 1;           // BT.709's, which sRGB shares
    static constexpr int transferCharacteristics = 13;  // sRGB (IEC 61966-2-1)
    static constexpr int matrixCoefficients = 6;        // BT.601 (SMPTE 170M)
    static constexpr bool fullRange = true;

    // B, G, R and a fourth byte that is not read (libyuv's "ARGB") to I420. An odd last column or
    // row takes its chroma from the pixels it has.
    static void toI420(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride,
                       std::uint8_t* u, int uStride, std::uint8_t* v, int vStride, int width, int height);
    // Full-range I420 to opaque B, G, R, A; the first row is the first of a chroma row's two.
    static void toBGRA(const std::uint8_t* y, int yStride, const std::uint8_t* u, int uStride,
                       const std::uint8_t* v, int vStride, std::uint8_t* bgra, int bgraStride, int width,
                       int height);

    // One colour each way, as the conversions above make it: Y, Cb, Cr of a flat R, G, B, and back.
    static std::array<std::uint8_t, 3> ycbcrOf(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    static std::array<std::uint8_t, 3> rgbOf(std::uint8_t y, std::uint8_t cb, std::uint8_t cr);
};

}  // namespace Pravio
