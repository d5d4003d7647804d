#pragma once

#include <cstddef>
#include <optional>

#include "host/base/PixelBuffer.h"
#include "shared/base/Bytes.h"

namespace Pravio {

// A PNG (8-bit RGBA, no extra chunks) of a premultiplied BGRA picture, as cairo draws them; the
// colours are un-premultiplied on the way. Nothing for an I420 or empty buffer or when encoding fails.
std::optional<Bytes> pngData(const PixelBuffer& image);

// A PNG of straight (not premultiplied) RGBA rows, as cursor images arrive from the X server after
// conversion. `stride` is the distance between rows in bytes, at least width × 4.
std::optional<Bytes> pngDataFromRGBA(ByteView rgba, int width, int height, std::size_t stride);

}  // namespace Pravio
