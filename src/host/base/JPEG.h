#pragma once

#include <optional>

#include "host/base/PixelBuffer.h"
#include "shared/base/Bytes.h"

namespace Pravio {

// One baseline JPEG of the whole picture (BGRA or I420), or nothing when encoding fails.
// `quality` runs from 0 (smallest) to 1 (best), as thumbnails ask for it (0.62); values outside
// are clamped. Alpha is dropped: premultiplied pixels keep their colour over black.
std::optional<Bytes> jpegData(const PixelBuffer& image, double quality);

}  // namespace Pravio
