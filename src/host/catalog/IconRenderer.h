#pragma once

#include <filesystem>
#include <optional>

#include "host/base/PixelBuffer.h"

namespace Pravio {

// Draws a PNG or SVG icon file into a fresh size × size BGRA buffer (premultiplied alpha, as
// cairo draws), scaled to fit and centred. None when the file is missing, too large or broken.
// Any thread.
std::optional<PixelBuffer> renderIcon(const std::filesystem::path& file, int size);

// Largest icon file we read, and the largest picture we decode from one.
inline constexpr std::uintmax_t maxIconFileSize = 16u << 20;
inline constexpr int maxIconPixels = 4096;

}  // namespace Pravio
