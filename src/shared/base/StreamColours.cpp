/*
 * Sends whole pictures to the fastest conversion path this processor runs, and single colours
 * through the plain path as a picture of one pixel. It holds no colour arithmetic of its own.
 */
#include "shared/base/StreamColours.h"

#include "shared/base/StreamColourPath.h"

namespace Pravio {
namespace {

const StreamColourPath& fastest() {
    // Chosen once, on the first call. The reference points into the span's storage, so that
    // storage must last as long as the program converts pictures.
    static const StreamColourPath& path = StreamColourPath::available().back();
    return path;
}

const StreamColourPath& plain() {
    return StreamColourPath::available().front();
}

}  // namespace

void StreamColours::toI420(const std::uint8_t* bgra, int bgraStride, std::uint8_t* y, int yStride,
                           std::uint8_t* u, int uStride, std::uint8_t* v, int vStride, int width,
                           int height) {
    fastest().toI420(bgra, bgraStride, y, yStride, u, uStride, v, vStride, width, height);
}

void StreamColours::toBGRA(const std::uint8_t* y, int yStride, const std::uint8_t* u, int uStride,
                           const std::uint8_t* v, int vStride, std::uint8_t* bgra, int bgraStride, int width,
                           int height) {
    fastest().toBGRA(y, yStride, u, uStride, v, vStride, bgra, bgraStride, width, height);
}

std::array<std::uint8_t, 3> StreamColours::ycbcrOf(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::uint8_t pixel[4] = {b, g, r, 0xFF};
    std::array<std::uint8_t, 3> result{};
    // One pixel is an odd last column and row at once, so its chroma comes from it alone.
    plain().toI420(pixel, 4, &result[0], 1, &result[1], 1, &result[2], 1, 1, 1);
    return result;
}

std::array<std::uint8_t, 3> StreamColours::rgbOf(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    std::uint8_t pixel[4];
    plain().toBGRA(&y, 1, &cb, 1, &cr, 1, pixel, 4, 1, 1);
    // The pixel is in B, G, R, A order, so it is read backwards and the alpha dropped.
    return {pixel[2], pixel[1], pixel[0]};
}

}  // namespace Pravio
